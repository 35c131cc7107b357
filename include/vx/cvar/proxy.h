// placeholder
#pragma once

#include "vx/cvar/value_inline.h"
