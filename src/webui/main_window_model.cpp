#include "webui/main_window_model.h"
