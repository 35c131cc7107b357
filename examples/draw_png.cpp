// draw_png: a drawing on the 2D surface, written to a PNG file: a filled background, a dashed frame,
// a circle, a rectangle, a path and a line of text. The program checks a few pixels of the result.
//
//   build/release/examples/draw_png drawing.png
#include <cstdint>
#include <iostream>
#include <vector>

#include "support/WritePNG.h"
#include "vx/CDraw.h"

namespace {

constexpr unsigned long kWidth = 240, kHeight = 160;

// The pixel at (x, y) as {red, green, blue, alpha}.
std::vector<int> pixel(const unsigned char* rgba, unsigned long x, unsigned long y) {
    const unsigned char* p = rgba + (y * kWidth + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: draw_png out.png\n";
        return 2;
    }
    try {
        vx::CDraw draw(kWidth, kHeight, nullptr); // the surface owns its buffer
        draw.setFillColor({1, 1, 1, 1});
        draw.fillRect({0, 0}, {double(kWidth), double(kHeight)});

        draw.setStrokeColor({0.2, 0.2, 0.2, 1});
        draw.setLineWidth(2);
        // Dashes apply to segments and paths, not to the outlines of shapes: the frame is a path.
        draw.setDash({6, 4}, 0);
        draw.beginPath();
        draw.moveTo({8, 8});
        draw.lineTo({kWidth - 8.0, 8});
        draw.lineTo({kWidth - 8.0, kHeight - 8.0});
        draw.lineTo({8, kHeight - 8.0});
        draw.closePath();
        draw.strokePath();
        draw.clearDash();

        draw.setFillColor({0.9, 0.1, 0.1, 1});
        draw.fillCircle({60, 70}, 30);

        draw.setFillColor({0.1, 0.3, 0.9, 1});
        draw.fillRect({140, 70}, {60, 30});
        // Paths are stroked (the surface has no polygon fill).
        draw.beginPath();
        draw.moveTo({120, 60});
        draw.lineTo({220, 60});
        draw.lineTo({170, 20});
        draw.closePath();
        draw.strokePath();

        draw.setFillColor({0, 0, 0, 1});
        draw.setFont("Helvetica", 14);
        draw.text("Tessarin", {20, 120}, {200, 24}, {0, 0});
        draw.render();

        const unsigned char* rgba = draw.buffer();
        const bool ok = pixel(rgba, 60, 70) == std::vector<int>{230, 26, 26, 255} &&  // the circle's centre
                        pixel(rgba, 170, 85) == std::vector<int>{26, 76, 230, 255} && // inside the rectangle
                        pixel(rgba, 170, 45) == std::vector<int>{255, 255, 255, 255} && // inside the triangle
                        pixel(rgba, 10, 8) == std::vector<int>{51, 51, 51, 255} &&      // a dash of the frame
                        pixel(rgba, 16, 8) == std::vector<int>{255, 255, 255, 255};     // the gap after it
        example::writePNG(argv[1], kWidth, kHeight, rgba);
        std::cout << "draw_png: wrote " << argv[1] << " (" << kWidth << " x " << kHeight << ")"
                  << (ok ? "" : ", but the pixels are not the expected ones") << "\n";
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "draw_png: " << e.what() << "\n";
        return 1;
    }
}
