#include "data/json_tree.h"
