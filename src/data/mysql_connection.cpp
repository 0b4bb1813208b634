#include "data/mysql_connection.h"
