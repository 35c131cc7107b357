#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "image/Decoders.h"

namespace vx::rk {
namespace {

bool ok(const heif_error& error) {
    return error.code == heif_error_Ok;
}

// An ICC profile ("prof" or "rICC"); a colour description by code points (nclx) is not a profile.
void readProfile(heif_image_handle* handle, ColourDescription& colour) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return;
    std::vector<uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle));
    if (!icc.empty() && ok(heif_image_handle_get_raw_color_profile(handle, icc.data())))
        colour.icc = std::move(icc);
}

// What the library holds of the image's size while it decodes, at most: the codec's picture and the
// library's copy of it, each as three full planes (no subsampling) of one or two bytes a sample with
// the alpha plane likewise, and the interleaved RGBA image it converts them into (from more than 8
// bits through one of 16-bit samples). The planes have the coded size, which a crop may make larger
// than the image.
uint64_t libraryBytes(heif_image_handle* handle, uint64_t width, uint64_t height) {
    const int bits = std::max(heif_image_handle_get_luma_bits_per_pixel(handle),
                              heif_image_handle_get_chroma_bits_per_pixel(handle));
    const uint64_t coded = uint64_t(std::max(heif_image_handle_get_ispe_width(handle), 0)) *
                           uint64_t(std::max(heif_image_handle_get_ispe_height(handle), 0));
    const uint64_t pixels = std::max(width * height, coded), sample = bits > 8 ? 2 : 1;
    const uint64_t planes = pixels * sample * (3 + (heif_image_handle_has_alpha_channel(handle) ? 1 : 0));
    return 2 * planes + pixels * 4 * (bits > 8 ? 3 : 1);
}

} // namespace

bool isHEIF(ImageBytes bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0 &&
           heif_check_filetype(bytes.data(), int(std::min<size_t>(bytes.size(), INT_MAX))) ==
               heif_filetype_yes_supported;
}

bool decodeHEIF(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out) {
    out = {};
    // Given back once the library's objects below are gone.
    HeldCharge library(budget);
    const std::unique_ptr<heif_context, Release<heif_context_free>> context(heif_context_alloc());
    if (!context) return false;
    if (!ok(heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr)))
        return false;
    heif_image_handle* primary = nullptr;
    if (!ok(heif_context_get_primary_image_handle(context.get(), &primary))) return false;
    const std::unique_ptr<heif_image_handle, Release<heif_image_handle_release>> handle(primary);
    // The size the file declares for the primary image.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || !reservePixels(uint32_t(width), uint32_t(height), budget)) return false;
    library.add(libraryBytes(handle.get(), uint64_t(width), uint64_t(height)));
    readProfile(handle.get(), out.colour);
    const std::unique_ptr<heif_decoding_options, Release<heif_decoding_options_free>> options(
        heif_decoding_options_alloc());
    if (!options) return false;
    heif_image* decoded = nullptr;
    if (!ok(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                              options.get()))) {
        out = {};
        return false;
    }
    const std::unique_ptr<heif_image, Release<heif_image_release>> image(decoded);
    // Rotation may swap the sides and cropping shrink them: the pixels never pass what was reserved.
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int decodedWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || decodedWidth <= 0 || decodedHeight <= 0 || stride < decodedWidth * 4 ||
        uint64_t(decodedWidth) * uint64_t(decodedHeight) > uint64_t(width) * uint64_t(height)) {
        out = {};
        return false;
    }
    const size_t rowBytes = size_t(decodedWidth) * 4;
    out.image.pixels.resize(rowBytes * size_t(decodedHeight));
    for (size_t y = 0; y < size_t(decodedHeight); ++y)
        std::memcpy(out.image.pixels.data() + y * rowBytes, plane + y * size_t(stride), rowBytes);
    if (heif_image_is_premultiplied_alpha(image.get())) unpremultiply(out.image.pixels);
    out.image.width = uint32_t(decodedWidth);
    out.image.height = uint32_t(decodedHeight);
    return true;
}

} // namespace vx::rk
