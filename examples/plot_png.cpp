// plot_png: a chart from a plot specification, with one data column given by the program, written to
// a PNG file. The specification is KVON text: the picture's size, the data, the aesthetic mapping and
// the layers.
//
//   build/release/examples/plot_png plot.png
#include <cmath>
#include <cstdint>
#include <iostream>

#include "support/WritePNG.h"
#include "vx/CPlot.h"
#include "vx/KXParser.h"

namespace {

const char* const kSpec = R"({
  width: 320, height: 200,
  data: {x: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]},
  aes: {x: x, y: y},
  layers: [{geom: "line"}, {geom: "point", size: 6}]
})";

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: plot_png out.png\n";
        return 2;
    }
    try {
        vx::KVONParser reader;
        const vx::cvar spec = reader.parse(kSpec, false);
        vx::CPlot plot(spec);
        vx::CVector<double> y;
        for (int i = 0; i < 10; ++i)
            y.push_back(std::sin(i * 0.6));
        plot.setData("y", y);
        plot.plot();
        const uint32_t width = 320, height = 200;
        const uint8_t* rgba = plot.buffer();
        // Some pixel away from the white background: the marks were drawn.
        size_t marked = 0;
        for (size_t i = 0; i < size_t(width) * height * 4; i += 4)
            marked += rgba[i] != 255 || rgba[i + 1] != 255 || rgba[i + 2] != 255;
        example::writePNG(argv[1], width, height, rgba);
        std::cout << "plot_png: wrote " << argv[1] << " (" << width << " x " << height << ")\n";
        return marked > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "plot_png: " << e.what() << "\n";
        return 1;
    }
}
