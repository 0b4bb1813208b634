#include "update/zip_extract.h"
