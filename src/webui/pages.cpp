#include "webui/pages.h"
