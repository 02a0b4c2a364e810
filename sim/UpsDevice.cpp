#include "UpsDevice.h"
