// vx::cvar, the one dynamic value of the system, with its strings, symbols, function nodes and containers.
#pragma once

#include "vx/CBuffer.h"
#include "vx/CError.h"
#include "vx/cstr.h"
// Each part uses the ones above it.
// clang-format off
#include "vx/cvar/containers.h"
#include "vx/cvar/murmur.h"
#include "vx/cvar/value.h"
#include "vx/cvar/value_inline.h"
#include "vx/cvar/globals.h"
#include "vx/cvar/proxy.h"
#include "vx/cvar/iterators.h"
#include "vx/cvar/text.h"
#include "vx/cvar/hashing.h"
#include "vx/cvar/encoding.h"
#include "vx/cvar/wrap.h"
// clang-format on
