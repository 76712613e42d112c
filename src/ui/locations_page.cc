#include "ui/locations_page.h"
