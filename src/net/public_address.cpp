#include "net/public_address.h"
