#include "com/tx.h"
