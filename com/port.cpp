#include "com/port.h"
