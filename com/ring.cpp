#include "com/ring.h"
