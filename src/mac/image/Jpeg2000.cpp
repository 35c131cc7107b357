#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/Decoders.h"

namespace vx::rk {
namespace {

constexpr uint8_t cJP2Signature[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t cCodestreamSignature[] = {0xFF, 0x4F, 0xFF, 0x51}; // SOC, then SIZ

OPJ_SIZE_T readFromMemory(void* out, OPJ_SIZE_T count, void* data) {
    const size_t n = static_cast<MemoryReader*>(data)->read(out, count);
    return n ? n : OPJ_SIZE_T(-1); // the end of the stream
}

OPJ_OFF_T skipInMemory(OPJ_OFF_T count, void* data) {
    auto* reader = static_cast<MemoryReader*>(data);
    const uint64_t left = reader->bytes.size() - reader->offset;
    if (count < 0) return -1;
    const uint64_t n = std::min(uint64_t(count), left);
    reader->offset += n;
    return OPJ_OFF_T(n);
}

OPJ_BOOL seekInMemory(OPJ_OFF_T offset, void* data) {
    auto* reader = static_cast<MemoryReader*>(data);
    if (offset < 0 || uint64_t(offset) > reader->bytes.size()) return OPJ_FALSE;
    reader->offset = uint64_t(offset);
    return OPJ_TRUE;
}

void quiet(const char*, void*) {}

uint8_t clampByte(double v) {
    return uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
}

// One to four components of grey or RGB (or sYCC), whose planes in the library (32 bits a sample)
// stay within the decode limit too.
bool componentsFit(const opj_image_t& image) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t& c = image.comps[i];
        if (c.w == 0 || c.h == 0 || c.prec == 0 || c.prec > 31) return false;
        total += uint64_t(c.w) * c.h * 4;
        if (total > cMaxDecodedImageBytes) return false;
    }
    return image.numcomps >= 1 && image.numcomps <= 4 && image.color_space != OPJ_CLRSPC_CMYK &&
           image.color_space != OPJ_CLRSPC_EYCC;
}

// A code block's records in the library with its segments, at most (about 1.6 KiB, and the blocks cut
// by the edges of subbands and precincts).
constexpr uint64_t cCodeBlockBytes = 3072;

// The library's planes of 32-bit samples, each component's for the whole image and, when the image is
// cut into tiles, each component's for the tile being decoded too; and the records of the code blocks.
uint64_t planeBytes(const opj_image_t& image, opj_codec_t* codec) {
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < image.numcomps; ++i)
        bytes += uint64_t(image.comps[i].w) * image.comps[i].h * 4;
    opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
    if (!info) return bytes;
    for (uint32_t i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t& c = image.comps[i];
        if (uint64_t(info->tw) * info->th > 1) {
            const uint32_t dx = std::max(c.dx, 1u), dy = std::max(c.dy, 1u);
            bytes += std::min<uint64_t>((uint64_t(info->tdx) + dx - 1) / dx, c.w) *
                     std::min<uint64_t>((uint64_t(info->tdy) + dy - 1) / dy, c.h) * 4;
        }
        const opj_tccp_info_t* coding = info->m_default_tile_info.tccp_info;
        const uint32_t wide = coding && i < info->nbcomps ? std::clamp(coding[i].cblkw, 2u, 10u) : 2;
        const uint32_t high = coding && i < info->nbcomps ? std::clamp(coding[i].cblkh, 2u, 10u) : 2;
        bytes += ((uint64_t(c.w) + (1u << wide) - 1) >> wide) * ((uint64_t(c.h) + (1u << high) - 1) >> high) *
                 cCodeBlockBytes;
    }
    opj_destroy_cstr_info(&info);
    return bytes;
}

// One component into one channel of the RGBA pixels, reduced to 8 bits; a subsampled component is
// repeated over the grid cells it covers.
void componentToChannel(const opj_image_comp_t& c, uint32_t width, uint32_t height, uint8_t* pixels,
                        size_t channel) {
    const int64_t offset = c.sgnd ? int64_t(1) << (c.prec - 1) : 0, top = (int64_t(1) << c.prec) - 1;
    const int shift = c.prec > 8 ? int(c.prec) - 8 : 0;
    const uint32_t dx = std::max(c.dx, 1u), dy = std::max(c.dy, 1u);
    for (uint32_t y = 0; y < height; ++y) {
        const OPJ_INT32* row = c.data + size_t(std::min(y / dy, c.h - 1)) * c.w;
        uint8_t* out = pixels + size_t(y) * width * 4 + channel;
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            const int64_t v = std::clamp<int64_t>(
                row[dx == 1 ? std::min(x, c.w - 1) : std::min(x / dx, c.w - 1)] + offset, 0, top);
            *out = uint8_t(c.prec >= 8 ? v >> shift : (v * 255 + top / 2) / top);
        }
    }
}

// The components as RGBA: grey, grey with alpha, RGB (or sYCC), RGB with alpha.
void toRGBA(const opj_image_t& image, uint32_t width, uint32_t height, std::vector<uint8_t>& pixels) {
    const uint32_t n = image.numcomps;
    const bool colour = n >= 3, alpha = n == 2 || n == 4;
    for (uint32_t i = 0; i < n; ++i)
        componentToChannel(image.comps[i], width, height, pixels.data(), alpha && i == n - 1 ? 3 : i);
    const bool ycc = colour && image.color_space == OPJ_CLRSPC_SYCC;
    for (uint8_t* out = pixels.data(); out != pixels.data() + pixels.size(); out += 4) {
        if (!colour) out[1] = out[2] = out[0];
        if (!alpha) out[3] = 255;
        if (ycc) {
            const double luma = out[0], cb = out[1] - 128.0, cr = out[2] - 128.0;
            out[0] = clampByte(luma + 1.402 * cr);
            out[1] = clampByte(luma - 0.344136 * cb - 0.714136 * cr);
            out[2] = clampByte(luma + 1.772 * cb);
        }
    }
}

} // namespace

bool isJPEG2000(ImageBytes bytes) {
    return (bytes.size() >= sizeof cJP2Signature &&
            std::memcmp(bytes.data(), cJP2Signature, sizeof cJP2Signature) == 0) ||
           (bytes.size() >= sizeof cCodestreamSignature &&
            std::memcmp(bytes.data(), cCodestreamSignature, sizeof cCodestreamSignature) == 0);
}

bool decodeJPEG2000(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out) {
    out = {};
    // Given back once the library's objects below are gone.
    HeldCharge planes(budget);
    const bool jp2 = bytes.size() >= sizeof cJP2Signature && bytes[3] == 0x0C;
    const std::unique_ptr<opj_codec_t, Release<opj_destroy_codec>> codec(
        opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) return false;
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_error_handler(codec.get(), quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return false;
    // A codestream cut short is bad data, not an image with its last tiles missing.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
    const std::unique_ptr<opj_stream_t, Release<opj_stream_destroy>> stream(
        opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream) return false;
    MemoryReader reader{bytes};
    opj_stream_set_user_data(stream.get(), &reader, nullptr);
    opj_stream_set_user_data_length(stream.get(), bytes.size());
    opj_stream_set_read_function(stream.get(), readFromMemory);
    opj_stream_set_skip_function(stream.get(), skipInMemory);
    opj_stream_set_seek_function(stream.get(), seekInMemory);
    opj_image_t* header = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &header)) return false;
    const std::unique_ptr<opj_image_t, Release<opj_image_destroy>> image(header);
    if (image->x1 <= image->x0 || image->y1 <= image->y0 || !componentsFit(*image)) return false;
    const uint32_t width = image->x1 - image->x0, height = image->y1 - image->y0;
    if (!reservePixels(width, height, budget)) return false;
    planes.add(planeBytes(*image, codec.get()));
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return false;
    for (uint32_t i = 0; i < image->numcomps; ++i)
        if (!image->comps[i].data) return false;
    if (!componentsFit(*image)) return false;
    if (image->icc_profile_buf && image->icc_profile_len)
        out.colour.icc.assign(image->icc_profile_buf, image->icc_profile_buf + image->icc_profile_len);
    out.image.pixels.resize(size_t(width) * height * 4);
    toRGBA(*image, width, height, out.image.pixels);
    out.image.width = width;
    out.image.height = height;
    return true;
}

} // namespace vx::rk
