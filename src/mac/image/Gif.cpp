/*
 * Decodes the first image of a GIF held in memory into RGBA8 pixels. decodeGIF gives giflib a
 * MemoryReader and walks the records in file order: skipExtension passes over extensions and
 * carries the transparent index forward, and the first image descriptor goes to readFirstImage,
 * whose result ends the walk. Later frames are therefore never read.
 */
#include <gif_lib.h>

#include <cstring>
#include <memory>

#include "image/Decoders.h"

namespace vx::rk {
namespace {

// A short count tells giflib that the data has ended; a negative request is treated as zero.
int readFromMemory(GifFileType* gif, GifByteType* out, int count) {
    return int(static_cast<MemoryReader*>(gif->UserData)->read(out, size_t(std::max(count, 0))));
}

struct CloseGif {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Extensions are skipped, except that a graphic control block names the next image's transparent index.
bool skipExtension(GifFileType* gif, int& transparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock control;
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
            transparent = control.TransparentColor;
    }
    // The remaining sub-blocks must be read to the end, or the next record type would be taken
    // from the middle of this extension.
    while (block) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    }
    return true;
}

// The first image drawn on the logical screen, which is transparent where the image does not cover it.
bool readFirstImage(GifFileType* gif, int transparent, const DecodeBudget& budget, RGBAImage& image) {
    if (DGifGetImageDesc(gif) != GIF_OK) return false;
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || desc.Width <= 0 || desc.Height <= 0) return false;
    // A logical screen side of zero is replaced by the image's far edge, so Left = 10 with Width =
    // 20 gives 30.
    const uint32_t width = gif->SWidth > 0 ? uint32_t(gif->SWidth) : uint32_t(desc.Left + desc.Width);
    const uint32_t height = gif->SHeight > 0 ? uint32_t(gif->SHeight) : uint32_t(desc.Top + desc.Height);
    if (!reservePixels(width, height, budget)) return false;
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
    std::vector<GifPixelType> line(size_t(desc.Width));
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every
    // 2nd from 1.
    static constexpr int cStart[] = {0, 4, 2, 1}, cStep[] = {8, 8, 4, 2};
    // With 10 interlaced rows the passes deliver 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? cStart[pass] : 0, step = desc.Interlace ? cStep[pass] : 1;
        for (int row = start; row < desc.Height; row += step) {
            // Rows come from one sequential compressed stream, so a row below the screen is still
            // decoded before it is dropped.
            if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) return false;
            const int64_t y = int64_t(desc.Top) + row;
            if (y >= height) continue;
            for (int x = 0; x < desc.Width; ++x) {
                const int64_t px = int64_t(desc.Left) + x;
                const int index = line[size_t(x)];
                // Skipped pixels keep the zeros of the buffer, transparent black; the colour count
                // check keeps the lookup inside the map.
                if (px >= width || index == transparent || index >= map->ColorCount) continue;
                uint8_t* out = pixels.data() + (size_t(y) * width + size_t(px)) * 4;
                const GifColorType& c = map->Colors[index];
                out[0] = c.Red;
                out[1] = c.Green;
                out[2] = c.Blue;
                out[3] = 255;
            }
        }
    }
    image.width = width;
    image.height = height;
    image.pixels = std::move(pixels);
    return true;
}

} // namespace

bool isGIF(ImageBytes bytes) {
    return bytes.size() >= 6 &&
           (std::memcmp(bytes.data(), "GIF87a", 6) == 0 || std::memcmp(bytes.data(), "GIF89a", 6) == 0);
}

bool decodeGIF(ImageBytes bytes, const DecodeBudget& budget, DecodedImage& out) {
    out = {};
    MemoryReader reader{bytes};
    int error = 0;
    // The reader is declared before this handle because giflib reads through its address until the
    // file is closed.
    const std::unique_ptr<GifFileType, CloseGif> gif(DGifOpen(&reader, readFromMemory, &error));
    if (!gif) return false;
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return false;
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (readFirstImage(gif.get(), transparent, budget, out.image)) return true;
            out = {};
            return false;
        }
        // A terminator before any image ends here too, as a failure.
        if (record != EXTENSION_RECORD_TYPE || !skipExtension(gif.get(), transparent)) return false;
    }
}

} // namespace vx::rk
