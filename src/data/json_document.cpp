#include "data/json_document.h"
