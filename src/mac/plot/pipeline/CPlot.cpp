/*
 * Holds a parsed plot description and the last picture drawn from it. setData changes a column and
 * drops the picture, plot() builds the scene and renders it, and buffer() then hands out the
 * pixels.
 */
#include "vx/CPlot.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plot/model/Data.h"
#include "plot/model/Readers.h"
#include "plot/pipeline/Build.h"
#include "plot/pipeline/Plot2.h"

namespace vx {

class CPlot_ {
public:
    CPlot* owner;
    rk::PlotSpec spec;
    rk::detail::PlotMetalContext metal;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    CPlot_(CPlot* o, const cvar& s) : owner(o), spec(rk::detail::parsePlotSpec(s)) {}
};

CPlot::CPlot(const cvar& spec) : p_(new CPlot_(this, spec)) {}

CPlot::~CPlot() {
    delete p_;
}

void CPlot::setData(const cstr& name, const CVector<double>& values) {
    rk::detail::setNumericColumn(p_->spec.data, std::string(name.data(), name.size()),
                                 std::vector<double>(values.begin(), values.end()));
    p_->width = 0;
    p_->height = 0;
    // Swapping with an empty vector gives the memory back, which clear() would not. buffer()
    // returns null from here until plot() runs again.
    std::vector<uint8_t>().swap(p_->pixels);
}

void CPlot::plot() {
    rk::detail::PlotImage image;
    {
        // The scene goes to the renderer in batches as it is built; it never lies in memory whole.
        rk::detail::PlotRenderer renderer(p_->metal);
        // The renderer is the sink, so it must outlive the build and then receive the scene for
        // finish.
        const rk::detail::PlotScene scene = rk::detail::buildPlot(p_->spec, &renderer);
        image = renderer.finish(scene);
    }
    // Stored only once rendering is done, so an exception from the build leaves the earlier
    // picture and its size in place.
    p_->width = image.width;
    p_->height = image.height;
    p_->pixels = std::move(image.pixels);
}

// The pointer belongs to the plot and stays valid until the next plot() or setData() or the end of
// the object.
const uint8_t* CPlot::buffer() const {
    return p_->pixels.empty() ? nullptr : p_->pixels.data();
}

} // namespace vx
