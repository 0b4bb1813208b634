#include "data/regex_matcher.h"
