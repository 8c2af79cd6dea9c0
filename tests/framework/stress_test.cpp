#include "fwtest.h"
