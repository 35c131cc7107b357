// The field selection of row reads, traversals and index queries (`vx::CFields`).
#pragma once

#include "vx/CTable_.h"
