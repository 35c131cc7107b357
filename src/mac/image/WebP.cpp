#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "image/Decoders.h"

namespace vx::rk {
namespace {

// What the decoder allocates of the image's size beside the caller's pixels: a lossless image is
// decoded whole into 32-bit pixels (its backward references reach any earlier pixel); a lossy image's
// alpha goes into a plane of a byte a pixel, decoded as a lossless image of one byte or, at most, four
// bytes a pixel.
uint64_t libraryBytes(const WebPBitstreamFeatures& features) {
    const uint64_t pixels = uint64_t(features.width) * uint64_t(features.height);
    if (features.format == 2) return pixels * 4;
    return features.has_alpha ? pixels * 5 : 0;
}

// Decodes straight into `pixels` with rows of `stride` bytes, the decoder's own buffers charged first.
bool decodeInto(const uint8_t* data, size_t size, const DecodeBudget& budget, uint8_t* pixels, size_t bytes,
                size_t stride) {
    HeldCharge library(budget);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK ||
        config.input.width <= 0 || config.input.height <= 0)
        return false;
    library.add(libraryBytes(config.input));
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = int(stride);
    config.output.u.RGBA.size = bytes;
    const bool ok = WebPDecode(data, size, &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    return ok;
}

// The first frame of an animation on its canvas, which is transparent where the frame does not cover
// it; the first frame is a key frame, drawn without blending. It is decoded straight into the canvas,
// at its place, so only the canvas is held.
bool decodeFirstFrame(WebPDemuxer* demux, const DecodeBudget& budget, RGBAImage& image) {
    const uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux, 1, &frame)) return false;
    const std::unique_ptr<WebPIterator, Release<WebPDemuxReleaseIterator>> release(&frame);
    if (frame.width <= 0 || frame.height <= 0 || frame.x_offset < 0 || frame.y_offset < 0 ||
        uint64_t(frame.x_offset) + uint64_t(frame.width) > width ||
        uint64_t(frame.y_offset) + uint64_t(frame.height) > height || !reservePixels(width, height, budget))
        return false;
    const size_t stride = size_t(width) * 4,
                 at = size_t(frame.y_offset) * stride + size_t(frame.x_offset) * 4;
    image.pixels.resize(stride * height);
    if (!decodeInto(frame.fragment.bytes, frame.fragment.size, budget, image.pixels.data() + at,
                    image.pixels.size() - at, stride))
        return false;
    image.width = width;
    image.height = height;
    return true;
}

bool decodeStill(ImageBytes bytes, const WebPBitstreamFeatures& features, const DecodeBudget& budget,
                 RGBAImage& image) {
    if (features.width <= 0 || features.height <= 0 ||
        !reservePixels(uint32_t(features.width), uint32_t(features.height), budget))
        return false;
    const size_t stride = size_t(features.width) * 4;
    image.pixels.resize(stride * size_t(features.height));
    if (!decodeInto(bytes.data(), bytes.size(), budget, image.pixels.data(), image.pixels.size(), stride))
        return false;
    image.width = uint32_t(features.width);
    image.height = uint32_t(features.height);
    return true;
}

} // namespace

bool isWebP(ImageBytes bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

bool decodeWebP(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out) {
    out = {};
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return false;
    const WebPData data{bytes.data(), bytes.size()};
    const std::unique_ptr<WebPDemuxer, Release<WebPDemuxDelete>> demux(WebPDemux(&data));
    if (!demux) return false;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
        out.colour.icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    const bool ok = features.has_animation ? decodeFirstFrame(demux.get(), budget, out.image)
                                           : decodeStill(bytes, features, budget, out.image);
    if (!ok) out = {};
    return ok;
}

} // namespace vx::rk
