// A finished chart from a plot specification: named numeric data columns in, one RGBA8 picture out.
#pragma once

#include <cstdint>

#include "vx/cvar.h"

namespace vx {

class CPlot_;

class CPlot {
public:
    // Reads the specification (its complaints become diagnostics) and makes the device and queue.
    // Throws std::runtime_error when no device or queue can be made.
    explicit CPlot(const cvar& spec);
    ~CPlot();
    CPlot(const CPlot&) = delete;
    CPlot& operator=(const CPlot&) = delete;

    // Stores a numeric data column, replacing one of that name, and drops the last picture.
    void setData(const cstr& name, const CVector<double>& values);
    // Draws the picture from the current specification and data. Throws std::runtime_error; a failed
    // call leaves the earlier picture in place.
    void plot();
    // The last picture, width x height RGBA8 pixels, top row first; null when there is none. Valid
    // until the next plot(), setData() or the end of the object.
    const uint8_t* buffer() const;

private:
    CPlot_* p_;
};

} // namespace vx
