#include "catalogue/favourites.h"
