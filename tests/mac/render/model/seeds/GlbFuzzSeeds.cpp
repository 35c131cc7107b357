// Writes the seed corpora of the GLB and model JSON fuzz targets, made with the GLB builder:
// glb_fuzz_seeds <glb directory> <json directory>.
#include <cctype>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "images/TestImages.h"
#include "support/GlbBuilder.h"

namespace {

using vx::test::GltfBuilder;

// A stream creates or truncates the file but makes no directories, so both target directories must
// exist beforehand.
void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Each call adds the next accessor, and the JSON fragments in main() refer to them by these
// numbers. Inserting one in the middle renumbers the rest; even appending one moves the image's
// buffer view, which main() expects to be number 11.
GltfBuilder base() {
    GltfBuilder b;
    b.floats({0, 0, 0, 2, 0, 0, 0, 1, 0}, "VEC3", 3);                         // 0 positions
    b.floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);                         // 1 normals
    b.floats({0, 0, 1, 0, 0, 1}, "VEC2", 2);                                  // 2 texcoords
    b.values<uint16_t>({0, 1, 2}, 5123, "SCALAR", 3);                         // 3 indices
    // The weights below pair with these slots and sum to 1 for each vertex: the third one follows
    // joint 0 by 0.25 and joint 1 by 0.75.
    b.values<uint8_t>({0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, 5121, "VEC4", 3); // 4 joints
    b.floats({0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 0.25f, 0.75f, 0, 0}, "VEC4", 4);  // 5 weights
    b.floats({0, 1, 2}, "SCALAR", 1);                                         // 6 key times
    b.floats({0, 0, 0, 1, 0, 0, 0, 2, 0}, "VEC3", 3);                         // 7 VEC3 keys
    // Quaternions in x, y, z, w order: no turn, then 90 and 180 degrees about z, one for each key
    // time.
    b.floats({0, 0, 0, 1, 0, 0, 0.7071f, 0.7071f, 0, 0, 1, 0}, "VEC4", 4);    // 8 VEC4 keys
    std::vector<float> matrices;
    // Indices 0, 5, 10 and 15 are the diagonal, so this gives two identity matrices, one for each
    // joint of the skin in "nodes".
    for (int m = 0; m < 2; ++m)
        for (int i = 0; i < 16; ++i)
            matrices.push_back(i % 5 == 0 ? 1.0f : 0.0f);
    b.floats(matrices, "MAT4", 16);                    // 9 bind matrices
    // A cubic spline keeps an in-tangent, a value and an out-tangent per key, so three key times
    // take 9 vectors, or 27 floats.
    b.floats(std::vector<float>(27, 0.5f), "VEC3", 3); // 10 cubic VEC3
    return b;
}

// The cast keeps a char with its top bit set from reaching tolower as a negative number, which is
// undefined.
std::string lowercase(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: glb_fuzz_seeds <glb directory> <json directory>\n";
        return 2;
    }
    const std::string glb = argv[1], json = argv[2];
    // Bare members without enclosing braces, so a document can append more; each appended fragment
    // brings its own leading comma.
    const std::string mesh =
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2,"JOINTS_0":4,"WEIGHTS_0":5},"indices":3,"material":0}]}])";
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"triangle", R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}])"},
        {"material",
         mesh +
             R"(,"materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0.5,0.25,1],"baseColorTexture":{"index":0}},"alphaMode":"MASK","doubleSided":true,"emissiveFactor":[0.1,0.2,0.3]}],"textures":[{"source":0,"sampler":0}],"samplers":[{"wrapS":33071}],"images":[{"uri":"x.png"}])"},
        {"nodes",
         mesh +
             R"(,"nodes":[{"children":[1],"translation":[1,2,3]},{"mesh":0,"skin":0,"rotation":[0,0,0.7071,0.7071]},{"matrix":[2,0,0,0,0,2,0,0,0,0,2,0,1,1,1,1],"mesh":0}],"skins":[{"joints":[0,1],"inverseBindMatrices":9}],"scenes":[{"nodes":[0,2]}],"scene":0)"},
        {"animation",
         mesh +
             R"(,"nodes":[{"mesh":0},{"children":[0]}],"animations":[{"name":"a","samplers":[{"input":6,"output":7},{"input":6,"output":8,"interpolation":"STEP"},{"input":6,"output":10,"interpolation":"CUBICSPLINE"}],"channels":[{"sampler":0,"target":{"node":0,"path":"translation"}},{"sampler":1,"target":{"node":1,"path":"rotation"}},{"sampler":2,"target":{"node":1,"path":"scale"}},{"sampler":0,"target":{"node":0,"path":"weights"}}]}])"},
    };
    for (const auto& [name, members] : documents) {
        const GltfBuilder b = base();
        write(glb + "/" + name + ".glb", b.glb(members));
        const std::string text = b.json(members);
        write(json + "/" + name + ".json", std::vector<uint8_t>(text.begin(), text.end()));
    }
    GltfBuilder image = base();
    // The base has views 0 to 10, so the picture's view becomes 11, the number its JSON names.
    // Padding has to come before addBytes, whose result is the view's offset.
    image.data.align();
    const std::vector<uint8_t> png =
        vx::test::writeTestPNG(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{0, 1}}, {1, 2, 3, 4, 5, 6});
    image.view(image.data.addBytes(png), png.size());
    write(glb + "/image.glb", image.glb(mesh + R"(,"images":[{"bufferView":11}])"));
    // One small image of every format the loader decodes; files that declare far more pixels than
    // they carry; top-down BMPs; a profile of extreme colorants in each container that carries one.
    using namespace vx::test;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> images =
        pictureInEveryFormat(testPicture(8, 8, PictureKind::Alpha));
    // An odd width makes row padding matter: 17 pixels of 24 bits are 51 bytes, which BMP pads to
    // 52.
    const Picture picture = testPicture(17, 11, PictureKind::Alpha);
    const std::vector<uint8_t> extreme = extremeMatrixProfile();
    // A side of 1024 declares 1,048,576 pixels, 4 MiB as RGBA8. The names become file names, so
    // they must differ from those of the formats above.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> more = {
        {"bomb-webp-canvas", webpCanvasBomb(1024)},
        {"bomb-j2k", jpeg2000Bomb(1024, 3)},
        {"bomb-jpeg-size", jpegSizeBomb(1024)},
        {"bmp-top-down", pictureAsTopDownBMP(picture, false)},
        {"bmp-v4-top-down", pictureAsTopDownBMP(picture, true)},
        {"png-extreme-profile", pictureAsPNG(picture, extreme)},
        {"jpeg-extreme-profile", pictureAsJPEG(picture, extreme)},
        {"webp-extreme-profile", pictureAsWebP(picture, nullptr, extreme)},
        {"tiff-extreme-profile", pictureAsTIFF(picture, TIFFSamples::RGBA, extreme)},
    };
    images.insert(images.end(), more.begin(), more.end());
    // A fresh base for each picture keeps its view at number 11.
    for (const auto& [name, bytes] : images) {
        GltfBuilder b = base();
        b.data.align();
        b.view(b.data.addBytes(bytes), bytes.size());
        write(glb + "/image-" + lowercase(name) + ".glb", b.glb(mesh + R"(,"images":[{"bufferView":11}])"));
    }
    // Between them these cover signs and exponents, literals, unicode and short escapes, a
    // repeated key, empty containers and blanks around the value.
    const std::vector<std::string> texts = {"[1,-2.5e3,true,false,null,\"\\u00e9\\n\"]",
                                            "{\"a\":{\"b\":[[],{}]},\"a\":1}",
                                            "  {\"k\" : \"\\\"\\\\\\/\\b\\f\\r\\t\"}  "};
    for (size_t i = 0; i < texts.size(); ++i)
        write(json + "/text" + std::to_string(i) + ".json",
              std::vector<uint8_t>(texts[i].begin(), texts[i].end()));
    return 0;
}
