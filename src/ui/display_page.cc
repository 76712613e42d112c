#include "ui/display_page.h"
