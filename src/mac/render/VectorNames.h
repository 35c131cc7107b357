// The vector types and operations of the renderer's paths (raster, raytracing, CPU), by their short
// names in namespace vx.
#pragma once

#include "render/Program3D.h"
#include "render/model/VectorMath.h"

namespace vx {

using rk::cross;
using rk::dot;
using rk::double2;
using rk::double3;
using rk::double4;
using rk::length;
using rk::packed;
using rk::packedPair;
using rk::scaled;
using rk::sub;

} // namespace vx
