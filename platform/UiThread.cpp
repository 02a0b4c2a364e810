#include "UiThread.h"
