#include "account/login_codec.h"
