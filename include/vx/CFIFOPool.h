// The worker pool of the messaging layer: tasks without arguments, run first in, first out.
#pragma once

#include <functional>

#include "vx/CLQueue.h"
#include "vx/CThreadPool.h"

namespace vx {

template <class T> using CFIFOPool = CThreadPool<CLQueue<T>>;

} // namespace vx
