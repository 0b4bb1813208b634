#include "data/int_dictionary.h"
