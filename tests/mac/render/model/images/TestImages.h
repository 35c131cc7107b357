#pragma once
// Small pictures and the same pictures written in each image format by that format's own library, for
// the loader's tests, the fuzz seeds and the benchmark.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vx::test {

// Straight RGBA8 rows from the top; `deep` holds 16-bit samples (RGBA, this machine's order) when
// the picture has more than 8 bits, their high bytes being `rgba`.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> deep;
};

enum class PictureKind { Colour, Grey, Palette, Alpha, Deep };
// A smooth picture of the kind: RGB gradients, grey levels, eight colours with one transparent (for
// palettes), gradients with graded alpha, or 16-bit gradients whose low bytes differ from the high.
Picture testPicture(uint32_t width, uint32_t height, PictureKind kind, uint32_t seed = 0);

// The picture as PNG (RGBA, or 16-bit RGBA from `deep`), with an optional ICC profile.
std::vector<uint8_t> pictureAsPNG(const Picture& picture, const std::vector<uint8_t>& icc = {});

// GIF with a palette of the picture's colours (at most 256), alpha 0 as the transparent index; a
// second frame (`next`) makes it animated.
std::vector<uint8_t> pictureAsGIF(const Picture& picture, const Picture* next = nullptr);

enum class TIFFSamples { Grey, Palette, RGB, RGBA, RGB16 };
std::vector<uint8_t> pictureAsTIFF(const Picture& picture, TIFFSamples samples,
                                   const std::vector<uint8_t>& icc = {});

// Lossless WebP (exact colour under transparent pixels); a second frame makes it animated.
std::vector<uint8_t> pictureAsWebP(const Picture& picture, const Picture* next = nullptr,
                                   const std::vector<uint8_t>& icc = {});

// HEIF (HEVC) or AVIF (AV1) at the best quality, grey as a monochrome image, alpha as an alpha plane.
std::vector<uint8_t> pictureAsHEIF(const Picture& picture, bool avif, bool grey, bool alpha,
                                   const std::vector<uint8_t>& icc = {});

// Lossless JPEG 2000, a .jp2 file or a raw codestream, of `channels` components (1 grey, 3 RGB, 4
// RGBA) of 8 or, from `deep`, 16 bits.
std::vector<uint8_t> pictureAsJPEG2000(const Picture& picture, bool codestream, int channels,
                                       bool deep = false);

// BMP through stb_image_write: 1 (grey, written as 24-bit), 3 or 4 channels.
std::vector<uint8_t> pictureAsBMP(const Picture& picture, int channels);

// Top-down BMP (a negative height): 24-bit with a BITMAPINFOHEADER (alpha dropped), or 32-bit bit
// fields with alpha and a BITMAPV4 header.
std::vector<uint8_t> pictureAsTopDownBMP(const Picture& picture, bool v4);

// Bottom-up 24-bit BMP with the 12-byte core (OS/2 1.x) header: 16-bit width and height, alpha dropped.
std::vector<uint8_t> pictureAsCoreBMP(const Picture& picture);

// Baseline JPEG at the best quality, with an optional ICC profile in APP2.
std::vector<uint8_t> pictureAsJPEG(const Picture& picture, const std::vector<uint8_t>& icc = {});

// Progressive JPEG (the library's simple progression, YCbCr 4:2:0) at quality 95, written with libjpeg.
std::vector<uint8_t> pictureAsProgressiveJPEG(const Picture& picture);

// The picture in every format, named: PNG, JPEG, GIF (the palette picture of its size, as GIF has
// no graded alpha), TIFF, WebP, HEIF, AVIF, JP2, a JPEG 2000 codestream and BMP, with alpha where the
// format has it.
std::vector<std::pair<std::string, std::vector<uint8_t>>> pictureInEveryFormat(const Picture& picture);

// Adobe RGB (1998) as Little CMS builds it, saved as an ICC profile.
std::vector<uint8_t> adobeRGBProfile();

// Tiny files that declare a large image: an animated WebP of a side x side canvas with one 1 x 1 frame
// at (2, 4); a JPEG 2000 codestream of side x side, 8-bit components in one tile of empty packets; a
// 16 x 16 baseline JPEG whose frame header says side x side.
std::vector<uint8_t> webpCanvasBomb(uint32_t side);
std::vector<uint8_t> jpeg2000Bomb(uint32_t side, int components);
std::vector<uint8_t> jpegSizeBomb(uint32_t side);

// An RGB matrix-shaper profile whose colorants are at the ends of the XYZ encoding: red (32767, 32767,
// 32767), green (-32768, 32767, -32768), blue (32767, -32768, 32767); linear curves, D50 white.
std::vector<uint8_t> extremeMatrixProfile();

} // namespace vx::test
