// render_frame: one 3D frame of generated models (a box on a plane, a sphere beside it) lit from one
// direction, written to a PNG file. The program checks that the models cover the middle of the frame
// and that the corner shows the background.
//
//   build/release/examples/render_frame frame.png
#include <cstdint>
#include <iostream>

#include "support/WritePNG.h"
#include "vx/CRender.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: render_frame out.png\n";
        return 2;
    }
    try {
        const uint64_t width = 200, height = 150;
        vx::CRender render(width, height); // the renderer keeps its own buffer
        const uint64_t floor = render.plane({0.6, 0.6, 0.6, 1}, {8, 8});
        const uint64_t box = render.box({0.8, 0.3, 0.2, 1}, {1, 1, 1});
        const uint64_t ball = render.sphere({0.2, 0.4, 0.9, 1}, 0.6, 16, 24);
        render.setCamera({0, 2.5, 5});
        render.lookAt({0, 0.5, 0});
        render.setProjection(60, 0.1, 100);
        render.setLightDirection({-0.5, -1, -0.3});
        render.setLight(0.25, 0.75);
        render.draw(floor, {0, 0, 0});
        render.draw(box, {-0.8, 0.5, 0});
        render.draw(ball, {1, 0.6, 0});
        render.render();

        const uint8_t* rgba = render.buffer();
        auto at = [&](uint64_t x, uint64_t y) { return rgba + (y * width + x) * 4; };
        const uint8_t* middle = at(width / 2, height / 2);
        const uint8_t* corner = at(0, 0);
        const bool covered = middle[0] != corner[0] || middle[1] != corner[1] || middle[2] != corner[2];
        example::writePNG(argv[1], uint32_t(width), uint32_t(height), rgba);
        std::cout << "render_frame: wrote " << argv[1] << " (" << width << " x " << height << ")\n";
        return covered ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "render_frame: " << e.what() << "\n";
        return 1;
    }
}
