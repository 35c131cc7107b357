#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "image/Decoders.h"

namespace vx::rk {
namespace {

// The first frame of an animation, composed on its canvas as the file says. The canvas is reserved
// before the decoder allocates its own.
bool decodeFirstFrame(const WebPData& data, WebPDemuxer* demux, const ReservePixels& reserve,
                      RGBAImage& image) {
    const uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    if (!reservePixels(width, height, reserve)) return false;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return false;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const std::unique_ptr<WebPAnimDecoder, Release<WebPAnimDecoderDelete>> decoder(
        WebPAnimDecoderNew(&data, &options));
    if (!decoder) return false;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != width ||
        info.canvas_height != height)
        return false;
    image.pixels.resize(size_t(info.canvas_width) * info.canvas_height * 4);
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || !frame) return false;
    std::memcpy(image.pixels.data(), frame, image.pixels.size());
    image.width = info.canvas_width;
    image.height = info.canvas_height;
    return true;
}

bool decodeStill(ImageBytes bytes, const WebPBitstreamFeatures& features, const ReservePixels& reserve,
                 RGBAImage& image) {
    if (features.width <= 0 || features.height <= 0 ||
        !reservePixels(uint32_t(features.width), uint32_t(features.height), reserve))
        return false;
    const size_t stride = size_t(features.width) * 4;
    image.pixels.resize(stride * size_t(features.height));
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                            int(stride)))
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

bool decodeWebP(ImageBytes bytes, const ReservePixels& reserve, DecodedImage& out) {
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
    const bool ok = features.has_animation ? decodeFirstFrame(data, demux.get(), reserve, out.image)
                                           : decodeStill(bytes, features, reserve, out.image);
    if (!ok) out = {};
    return ok;
}

} // namespace vx::rk
