/*
 * Builds small synthetic pictures and encodes them in memory into image file formats, partly
 * through the format libraries and partly by writing header bytes by hand. testPicture makes a
 * Picture of RGBA bytes, with a parallel 16-bit copy for the Deep kind, and the encoders turn such
 * a Picture into a byte vector holding a whole file. Libraries that emit output in order append to
 * that vector through put, while the TIFF and JPEG 2000 writers, which move back to fill in
 * earlier fields, go through MemoryFile. Further builders produce tiny files whose headers declare
 * a chosen size, and ICC profiles that can be passed to the encoders taking one. Errors that are
 * detected end in an exception from failed.
 */
#include "TestImages.h"

#include <gif_lib.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <openjpeg.h>
#include <png.h>
#include <stb/stb_image_write.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "vx/cJPEG.h"

namespace vx::test {
namespace {

// Being noreturn, this may close a function that returns a value, as it does in jpegSizeBomb.
[[noreturn]] void failed(const std::string& what) {
    throw std::runtime_error("test image could not be written: " + what);
}

void put(std::vector<uint8_t>& out, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}

// A growable file in memory for the writers that seek.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t offset = 0;
    void write(const void* data, size_t n) {
        // Grows only when the write passes the end, so a write after seeking back replaces bytes
        // and keeps the rest: with 8 bytes and offset 4, writing 2 changes bytes 4 and 5 only. An
        // offset beyond the end leaves a gap that resize fills with zeros.
        if (offset + n > bytes.size()) bytes.resize(offset + n);
        std::memcpy(bytes.data() + offset, data, n);
        offset += n;
    }
};

} // namespace

// Each sample is computed from position, kind and seed alone, so equal arguments give equal
// pictures and a test can work out what a decoder should return. A second seed gives a different
// frame of the same size for animations.
Picture testPicture(uint32_t width, uint32_t height, PictureKind kind, uint32_t seed) {
    static constexpr uint8_t cColours[8][3] = {{200, 30, 40},   {20, 180, 60}, {30, 40, 210},  {240, 220, 10},
                                               {250, 250, 250}, {10, 10, 10},  {120, 60, 200}, {0, 0, 0}};
    // The last member, deep, stays empty except for PictureKind::Deep; pictureAsPNG takes its
    // being non-empty as the signal to write 16 bits.
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 4), {}};
    if (kind == PictureKind::Deep) p.deep.resize(p.rgba.size());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* o = p.rgba.data() + (size_t(y) * width + x) * 4;
            // Ramps from 0 to 255 across the width when seed is 0: at width 16, x = 15 gives 3825
            // / 15 = 255. The max keeps a picture one pixel wide from dividing by zero, and the
            // cast wraps whatever a larger seed pushes past 255.
            const uint8_t gx = uint8_t((x * 255 + seed * 37) / std::max(width - 1, 1u));
            const uint8_t gy = uint8_t((y * 255) / std::max(height - 1, 1u));
            switch (kind) {
            case PictureKind::Colour:
            case PictureKind::Deep: o[0] = gx, o[1] = gy, o[2] = uint8_t(128 + seed * 50), o[3] = 255; break;
            case PictureKind::Grey: o[0] = o[1] = o[2] = uint8_t((gx + gy) / 2), o[3] = 255; break;
            case PictureKind::Palette: {
                // Blocks of 4 x 4 pixels step through the eight colours along both axes. With seed
                // 0, pixel (9, 5) gives 2 + 1 = 3, the fourth colour, and 32 pixels in a row show
                // all eight.
                const uint32_t index = (x / 4 + y / 4 + seed) % 8;
                o[0] = cColours[index][0], o[1] = cColours[index][1], o[2] = cColours[index][2];
                // The last entry is the only transparent one. Its black differs from the
                // near-black before it, so encoders that look at RGB alone still find eight
                // colours.
                o[3] = index == 7 ? 0 : 255;
                break;
            }
            // Alpha falls from 255 to 128 as gx rises from 0 to 255, so pixels are partly
            // transparent but never fully so.
            case PictureKind::Alpha: o[0] = gx, o[1] = gy, o[2] = 90, o[3] = uint8_t(255 - gx / 2); break;
            }
            // The high byte repeats the 8-bit sample, so both versions of the picture agree when
            // reduced to 8 bits. The low byte varies with position and channel: at (1, 2), channel
            // 1, it is 7 + 26 + 29 = 62. A decoder that drops the low bytes therefore gives a
            // visibly different result.
            if (kind == PictureKind::Deep)
                for (int c = 0; c < 4; ++c)
                    p.deep[(size_t(y) * width + x) * 4 + c] =
                        uint16_t(o[c] << 8 | ((x * 7 + y * 13 + c * 29) & 0xFF));
        }
    return p;
}

std::vector<uint8_t> pictureAsPNG(const Picture& picture, const std::vector<uint8_t>& icc) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    const bool deep = !picture.deep.empty();
    std::vector<uint8_t> rows;
    for (size_t i = 0; i < picture.rgba.size(); ++i) {
        // PNG stores 16-bit samples with the high byte first, so the bytes are split by hand and
        // the machine's byte order doesn't matter.
        if (deep) rows.push_back(uint8_t(picture.deep[i] >> 8));
        rows.push_back(deep ? uint8_t(picture.deep[i]) : picture.rgba[i]);
    }
    const size_t rowBytes = size_t(picture.width) * 4 * (deep ? 2 : 1);
    std::vector<png_bytep> pointers;
    // The pointers are taken only once rows has reached its final size, as a later push_back could
    // move the buffer and leave them dangling.
    for (uint32_t y = 0; y < picture.height; ++y)
        pointers.push_back(rows.data() + y * rowBytes);
    // libpng reports an error by jumping back here with a non-zero result, not by returning a
    // code. The vectors are built before this point, so such a jump doesn't skip their
    // construction or destruction.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        failed("PNG");
    }
    // The lambda captures nothing, which lets it convert to the C function pointer; out travels as
    // libpng's I/O pointer instead.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            put(*static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p)), data, n);
        },
        nullptr);
    png_set_IHDR(png, info, picture.width, picture.height, deep ? 16 : 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The profile has to be attached before png_write_info, which writes the chunks that precede
    // the pixels.
    if (!icc.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, icc.data(), png_uint_32(icc.size()));
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Indexes the pixels of both frames against one colour table, which is written once as the global
// map. The next frame, if given, must have the same size as the first, because each frame is
// written with the first one's width and height.
std::vector<uint8_t> pictureAsGIF(const Picture& picture, const Picture* next) {
    std::map<uint32_t, int> indices;
    std::vector<GifColorType> colours;
    int transparent = NO_TRANSPARENT_COLOR;
    // Gives each new colour the next free index. Fully transparent pixels share one entry whatever
    // their RGB, and it is kept out of the map, so opaque black gets an index of its own: red,
    // clear, black become 0, 1, 2. Any alpha other than 0 counts as opaque.
    const auto indexOf = [&](const uint8_t* p) {
        if (p[3] == 0) {
            if (transparent == NO_TRANSPARENT_COLOR) {
                transparent = int(colours.size());
                colours.push_back({0, 0, 0});
            }
            return transparent;
        }
        const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        const auto [at, added] = indices.try_emplace(key, int(colours.size()));
        if (added) colours.push_back({p[0], p[1], p[2]});
        return at->second;
    };
    std::vector<std::vector<GifPixelType>> frames;
    for (const Picture* frame : {&picture, next}) {
        if (!frame) continue;
        std::vector<GifPixelType> indexed;
        for (size_t i = 0; i < frame->rgba.size(); i += 4)
            indexed.push_back(GifPixelType(indexOf(frame->rgba.data() + i)));
        frames.push_back(std::move(indexed));
    }
    // Indices above 255 have already been cut to a byte by now, so this check must come before any
    // frame is written.
    if (colours.size() > 256) failed("GIF of more than 256 colours");
    // A GIF colour table has a power of two entries, at least 2. Nine colours need 4 bits, and the
    // resize below pads the table to 16, since GifMakeMapObject reads that many.
    int bits = 1;
    while ((1 << bits) < int(colours.size()))
        ++bits;
    colours.resize(size_t(1) << bits, GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(
        &out,
        [](GifFileType* g, const GifByteType* data, int n) {
            put(*static_cast<std::vector<uint8_t>*>(g->UserData), data, size_t(n));
            return n;
        },
        &error);
    if (!gif) failed("GIF");
    // Graphics control extensions belong to GIF89a. The version goes into the file header, so it
    // is chosen before the screen descriptor is put.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, int(picture.width), int(picture.height), bits, 0, map) == GIF_OK;
    for (std::vector<GifPixelType>& frame : frames) {
        // The delay of 10 is in hundredths of a second. Each frame's block must be written before
        // its image descriptor, as it applies to the image that follows; without a transparent
        // colour it carries NO_TRANSPARENT_COLOR.
        GraphicsControlBlock control{DISPOSE_BACKGROUND, false, 10, transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
        ok = ok &&
             EGifPutImageDesc(gif, 0, 0, int(picture.width), int(picture.height), false, nullptr) == GIF_OK;
        for (uint32_t y = 0; ok && y < picture.height; ++y)
            ok = EGifPutLine(gif, frame.data() + size_t(y) * picture.width, int(picture.width)) == GIF_OK;
    }
    // Closing comes first in the condition so that the handle is released even when an earlier
    // write failed, while the earlier failure still counts.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    if (!ok) failed("GIF");
    return out;
}

// Writes the picture in one of several sample layouts. Grey stores the red channel alone, so it
// represents the picture fully only if its channels are equal; Palette ignores alpha and needs at
// most 256 distinct RGB colours, since an index is one byte.
std::vector<uint8_t> pictureAsTIFF(const Picture& picture, TIFFSamples samples,
                                   const std::vector<uint8_t>& icc) {
    MemoryFile file;
    TIFF* tiff = TIFFClientOpen(
        "memory", "w", &file,
        [](thandle_t h, void* d, tmsize_t n) -> tmsize_t {
            auto* f = static_cast<MemoryFile*>(h);
            // Clamps the read to what is left. With 8 bytes and offset 10 the inner min gives 8,
            // so 0 bytes are read and the unsigned subtraction can't wrap.
            const size_t k =
                std::min(size_t(n), size_t(f->bytes.size() - std::min<uint64_t>(f->offset, f->bytes.size())));
            if (k) std::memcpy(d, f->bytes.data() + f->offset, k);
            f->offset += k;
            return tmsize_t(k);
        },
        [](thandle_t h, void* d, tmsize_t n) -> tmsize_t {
            static_cast<MemoryFile*>(h)->write(d, size_t(n));
            return n;
        },
        [](thandle_t h, toff_t o, int whence) -> toff_t {
            auto* f = static_cast<MemoryFile*>(h);
            // Seeking past the end is allowed and doesn't grow the file; the next write does that.
            f->offset = (whence == SEEK_CUR ? f->offset : whence == SEEK_END ? f->bytes.size() : 0) + o;
            return f->offset;
        },
        [](thandle_t) { return 0; },
        [](thandle_t h) -> toff_t { return static_cast<MemoryFile*>(h)->bytes.size(); },
        [](thandle_t, void**, toff_t*) { return 0; }, [](thandle_t, void*, toff_t) {});
    if (!tiff) failed("TIFF");
    const uint32_t w = picture.width, h = picture.height;
    const bool grey = samples == TIFFSamples::Grey, palette = samples == TIFFSamples::Palette;
    const uint16_t count = grey || palette ? 1 : samples == TIFFSamples::RGBA ? 4 : 3;
    const uint16_t bits = samples == TIFFSamples::RGB16 ? 16 : 8;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
    // Samples per pixel and bits per sample are set early because libtiff consults them later: the
    // first when it accepts the extra samples, the second to know how many colour map entries to
    // copy.
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, count);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Four rows to a strip means that a picture taller than 4 rows is spread over several strips.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4u);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 grey      ? PHOTOMETRIC_MINISBLACK
                 : palette ? PHOTOMETRIC_PALETTE
                           : PHOTOMETRIC_RGB);
    if (count == 4) {
        // The picture's colours are not multiplied by alpha, and this tag tells readers so.
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!icc.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    std::map<uint32_t, uint8_t> indices;
    std::vector<uint16_t> map[3];
    if (palette) {
        for (size_t i = 0; i < picture.rgba.size(); i += 4) {
            const uint8_t* p = picture.rgba.data() + i;
            // The size is taken before the insertion, so the first colour gets index 0 and the
            // index matches the place where its channels are pushed into map.
            const auto [at, added] = indices.try_emplace(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2],
                                                         uint8_t(indices.size()));
            if (added)
                for (int c = 0; c < 3; ++c)
                    map[c].push_back(uint16_t(p[c] * 257));
        }
        for (std::vector<uint16_t>& m : map)
            m.resize(256, 0);
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    std::vector<uint8_t> line(size_t(w) * count * bits / 8);
    bool ok = true;
    for (uint32_t y = 0; ok && y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t at = (size_t(y) * w + x) * 4;
            const uint8_t* p = picture.rgba.data() + at;
            if (bits == 16) {
                for (int c = 0; c < 3; ++c) {
                    // Without deep data the 8-bit sample is widened by repeating its byte, so
                    // RGB16 works for every kind of picture.
                    const uint16_t v =
                        picture.deep.empty() ? uint16_t(p[c] * 257) : picture.deep[at + size_t(c)];
                    // The sample is stored in the machine's byte order, the order libtiff expects
                    // in a scanline buffer.
                    std::memcpy(line.data() + (size_t(x) * 3 + size_t(c)) * 2, &v, 2);
                }
            } else if (palette) {
                // The lookup can't miss, because the pass above entered every pixel's colour.
                line[x] = indices.at(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            } else {
                for (int c = 0; c < count; ++c)
                    line[size_t(x) * count + size_t(c)] = grey ? p[0] : p[c];
            }
        }
        ok = TIFFWriteScanline(tiff, line.data(), y, 0) == 1;
    }
    // Closing writes the remaining data and the directory through the callbacks, so file.bytes is
    // complete only after this.
    TIFFClose(tiff);
    if (!ok) failed("TIFF");
    return file.bytes;
}

namespace {

// Fills pic with its own copy of the pixels, which the caller must release with WebPPictureFree.
// use_argb is set before the import so that the pixels stay ARGB and aren't converted to YUV,
// which would lose precision.
void importPicture(const Picture& picture, WebPPicture& pic) {
    if (!WebPPictureInit(&pic)) failed("WebP");
    pic.use_argb = 1;
    pic.width = int(picture.width);
    pic.height = int(picture.height);
    if (!WebPPictureImportRGBA(&pic, picture.rgba.data(), int(picture.width) * 4)) failed("WebP");
}

WebPConfig losslessConfig() {
    WebPConfig config;
    if (!WebPConfigInit(&config)) failed("WebP");
    config.lossless = 1;
    // Keeps the RGB values beneath fully transparent pixels, which the encoder may otherwise
    // change to compress better.
    config.exact = 1;
    config.quality = 100;
    return config;
}

} // namespace

// Encodes a still picture, or an animation of two frames when next is given. Both paths leave the
// encoded file in image, so the profile step and the final release are shared.
std::vector<uint8_t> pictureAsWebP(const Picture& picture, const Picture* next,
                                   const std::vector<uint8_t>& icc) {
    WebPData image{};
    const WebPConfig config = losslessConfig();
    if (next) {
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options)) failed("WebP");
        WebPAnimEncoder* encoder = WebPAnimEncoderNew(int(picture.width), int(picture.height), &options);
        int timestamp = 0;
        for (const Picture* frame : {&picture, next}) {
            WebPPicture pic;
            importPicture(*frame, pic);
            const bool added = WebPAnimEncoderAdd(encoder, &pic, timestamp, &config);
            WebPPictureFree(&pic);
            if (!added) failed("WebP animation");
            timestamp += 100;
        }
        // The null frame ends the animation. Its timestamp of 200 gives the second frame, which
        // began at 100, its duration of 100 ms.
        if (!WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) ||
            !WebPAnimEncoderAssemble(encoder, &image))
            failed("WebP animation");
        WebPAnimEncoderDelete(encoder);
    } else {
        WebPPicture pic;
        importPicture(picture, pic);
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        pic.writer = WebPMemoryWrite;
        pic.custom_ptr = &writer;
        const bool encoded = WebPEncode(&config, &pic);
        WebPPictureFree(&pic);
        if (!encoded) failed("WebP");
        // The writer's buffer passes to image here and is released by the WebPDataClear at the
        // end, so the writer itself isn't cleared.
        image.bytes = writer.mem;
        image.size = writer.size;
    }
    std::vector<uint8_t> out(image.bytes, image.bytes + image.size);
    if (!icc.empty()) {
        // The 1 asks the mux to copy its input. The assembled file is a new allocation with the
        // ICCP chunk added, and it replaces what out held.
        WebPMux* mux = WebPMuxCreate(&image, 1);
        const WebPData profile{icc.data(), icc.size()};
        WebPData assembled{};
        if (!mux || WebPMuxSetChunk(mux, "ICCP", &profile, 1) != WEBP_MUX_OK ||
            WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK)
            failed("WebP profile");
        out.assign(assembled.bytes, assembled.bytes + assembled.size);
        WebPDataClear(&assembled);
        WebPMuxDelete(mux);
    }
    WebPDataClear(&image);
    return out;
}

std::vector<uint8_t> pictureAsHEIF(const Picture& picture, bool avif, bool grey, bool alpha,
                                   const std::vector<uint8_t>& icc) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, avif ? heif_compression_AV1 : heif_compression_HEVC,
                                            &encoder)
            .code)
        failed("HEIF encoder");
    // This is the top of the lossy scale and doesn't switch on lossless coding, so decoded samples
    // may differ slightly from the picture.
    heif_encoder_set_lossy_quality(encoder, 100);
    heif_image* image = nullptr;
    const int w = int(picture.width), h = int(picture.height);
    if (heif_image_create(w, h, grey ? heif_colorspace_monochrome : heif_colorspace_RGB,
                          grey    ? heif_chroma_monochrome
                          : alpha ? heif_chroma_interleaved_RGBA
                                  : heif_chroma_interleaved_RGB,
                          &image)
            .code)
        failed("HEIF image");
    // Colour samples sit interleaved in a single plane, whereas grey uses the luma plane, filled
    // below from the red channel.
    const heif_channel channel = grey ? heif_channel_Y : heif_channel_interleaved;
    heif_image_add_plane(image, channel, w, h, 8);
    if (grey && alpha) heif_image_add_plane(image, heif_channel_Alpha, w, h, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, channel, &stride);
    const int bytesPer = grey ? 1 : alpha ? 4 : 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < bytesPer; ++c)
                plane[y * stride + x * bytesPer + c] =
                    picture.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)];
    if (!icc.empty()) heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size());
    heif_image_handle* handle = nullptr;
    if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code) failed("HEIF encoding");
    // The handle refers to the encoded image inside the context; writing the file needs only the
    // context, so the handle can go now.
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    std::vector<uint8_t> out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* user) {
        put(*static_cast<std::vector<uint8_t>*>(user), data, size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    const heif_error written = heif_context_write(context, &writer, &out);
    heif_context_free(context);
    // Only the numeric code is read after the context is freed, not the message, which could point
    // into it.
    if (written.code) failed("HEIF writing");
    return out;
}

// Writes a bare codestream or a JP2 file, losslessly. channels takes the first 1 to 4 of RGBA, so
// 1 means red as grey, and deep requires a picture that has 16-bit data.
std::vector<uint8_t> pictureAsJPEG2000(const Picture& picture, bool codestream, int channels, bool deep) {
    const uint32_t w = picture.width, h = picture.height;
    std::vector<opj_image_cmptparm_t> parameters(static_cast<size_t>(channels));
    for (opj_image_cmptparm_t& p : parameters) {
        p = {};
        p.dx = p.dy = 1;
        p.w = w;
        p.h = h;
        p.prec = deep ? 16 : 8;
    }
    opj_image_t* image = opj_image_create(OPJ_UINT32(channels), parameters.data(),
                                          channels == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!image) failed("JPEG 2000 image");
    // The image area is set apart from the component sizes. With subsampling of 1 and an origin of
    // 0 both describe the same w x h.
    image->x1 = w;
    image->y1 = h;
    for (int c = 0; c < channels; ++c) {
        // Marks the fourth component as opacity, so that it isn't taken for another colour.
        if (c == 3) image->comps[c].alpha = 1;
        for (size_t i = 0; i < size_t(w) * h; ++i)
            image->comps[c].data[i] =
                deep ? picture.deep[i * 4 + size_t(c)] : picture.rgba[i * 4 + size_t(c)];
    }
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0; // lossless
    settings.cp_disto_alloc = 1;
    // Three resolutions mean two wavelet decompositions, each halving the width and height.
    settings.numresolution = 3;
    // The colour transform works on the first three components together, so it is left off when
    // there are fewer.
    settings.tcp_mct = channels >= 3 ? 1 : 0;
    opj_codec_t* codec = opj_create_compress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    MemoryFile file;
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    opj_stream_set_user_data(stream, &file, nullptr);
    opj_stream_set_write_function(stream, [](void* d, OPJ_SIZE_T n, void* u) -> OPJ_SIZE_T {
        static_cast<MemoryFile*>(u)->write(d, n);
        return n;
    });
    // Skipping moves the offset without writing. Together with the seek below it lets the JP2
    // writer return and fill in a box length once the codestream's size is known.
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* u) -> OPJ_OFF_T {
        static_cast<MemoryFile*>(u)->offset += uint64_t(n);
        return n;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T at, void* u) -> OPJ_BOOL {
        static_cast<MemoryFile*>(u)->offset = uint64_t(at);
        return OPJ_TRUE;
    });
    // The steps must run in this order, and the first failure stops the chain. The result is kept
    // until the three objects below are destroyed, so that failing frees them too.
    const bool ok = opj_setup_encoder(codec, &settings, image) && opj_start_compress(codec, image, stream) &&
                    opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok) failed("JPEG 2000");
    return file.bytes;
}

// Keeps the first channels samples of each pixel and leaves the row order, padding and BGR order
// to stb.
std::vector<uint8_t> pictureAsBMP(const Picture& picture, int channels) {
    std::vector<uint8_t> samples;
    for (size_t i = 0; i < picture.rgba.size(); i += 4)
        for (int c = 0; c < channels; ++c)
            samples.push_back(picture.rgba[i + size_t(c)]);
    std::vector<uint8_t> out;
    if (!stbi_write_bmp_to_func(
            [](void* u, void* d, int n) { put(*static_cast<std::vector<uint8_t>*>(u), d, size_t(n)); }, &out,
            int(picture.width), int(picture.height), channels, samples.data()))
        failed("BMP");
    return out;
}

std::vector<uint8_t> pictureAsJPEG(const Picture& picture, const std::vector<uint8_t>& icc) {
    std::vector<uint8_t> pixels = picture.rgba;
    size_t size = 0;
    unsigned char* jpeg = vx::cCreateJPEG(pixels.data(), picture.width, picture.height, 100, size);
    if (!jpeg) failed("JPEG");
    // After SOI, an APP2 segment: its length, "ICC_PROFILE" with its zero, part 1 of 1, the profile.
    const size_t segment = icc.empty() ? 0 : 2 + 2 + 12 + 2 + icc.size();
    std::vector<uint8_t> out(size + segment);
    std::memcpy(out.data(), jpeg, 2);
    if (segment) {
        uint8_t* at = out.data() + 2;
        // The length field counts itself but not the marker. A profile of 500 bytes gives a
        // segment of 518 and a length of 516, written as 2, 4. As the field has 16 bits and 16 of
        // the counted bytes are overhead, a profile can have at most 65519 bytes.
        at[0] = 0xFF, at[1] = 0xE2, at[2] = uint8_t((segment - 2) >> 8), at[3] = uint8_t(segment - 2);
        std::memcpy(at + 4, "ICC_PROFILE", 12);
        at[16] = 1, at[17] = 1;
        std::memcpy(at + 18, icc.data(), icc.size());
    }
    // The rest of the file follows the inserted segment; the first 2 bytes, SOI, were copied
    // above.
    std::memcpy(out.data() + 2 + segment, jpeg + 2, size - 2);
    std::free(jpeg);
    return out;
}

std::vector<uint8_t> pictureAsProgressiveJPEG(const Picture& picture) {
    jpeg_compress_struct codec{};
    jpeg_error_mgr errors{};
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors through it.
    codec.err = jpeg_std_error(&errors);
    jpeg_create_compress(&codec);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&codec, &out, &size);
    codec.image_width = picture.width;
    codec.image_height = picture.height;
    codec.input_components = 4;
    // An extension of libjpeg-turbo that accepts four bytes per pixel; the alpha byte isn't
    // stored.
    codec.in_color_space = JCS_EXT_RGBA;
    // The defaults depend on the input colour space, so that is set first. They also reset the
    // scan script, so the progression is chosen after them.
    jpeg_set_defaults(&codec);
    jpeg_set_quality(&codec, 95, TRUE);
    jpeg_simple_progression(&codec);
    jpeg_start_compress(&codec, TRUE);
    while (codec.next_scanline < codec.image_height) {
        // The cast only satisfies the library's non-const row type; the compressor reads the row.
        JSAMPROW row =
            const_cast<uint8_t*>(picture.rgba.data()) + size_t(codec.next_scanline) * picture.width * 4;
        jpeg_write_scanlines(&codec, &row, 1);
    }
    jpeg_finish_compress(&codec);
    jpeg_destroy_compress(&codec);
    // out and size get their final values in jpeg_finish_compress. The library allocated the
    // buffer but doesn't free it on destruction, hence the free below.
    std::vector<uint8_t> file(out, out + size);
    std::free(out);
    return file;
}

// Pairs a format name with a file of that format. The GIF holds a palette picture of the same size
// in place of p, which may have more colours than a GIF can take, so its pixels can't be compared
// with those of p.
std::vector<std::pair<std::string, std::vector<uint8_t>>> pictureInEveryFormat(const Picture& p) {
    Picture palette = testPicture(p.width, p.height, PictureKind::Palette);
    for (size_t i = 3; i < palette.rgba.size(); i += 4)
        palette.rgba[i] = 255;
    return {
        {"PNG", pictureAsPNG(p)},
        {"JPEG", pictureAsJPEG(p)},
        {"GIF", pictureAsGIF(palette)},
        {"TIFF", pictureAsTIFF(p, TIFFSamples::RGBA)},
        {"WebP", pictureAsWebP(p)},
        {"HEIF", pictureAsHEIF(p, false, false, true)},
        {"AVIF", pictureAsHEIF(p, true, false, true)},
        {"JP2", pictureAsJPEG2000(p, false, 4)},
        {"J2K", pictureAsJPEG2000(p, true, 4)},
        {"BMP", pictureAsBMP(p, 4)},
    };
}

namespace {

// Writes the lowest bytes of value, least significant first: 0x1234 in 2 bytes gives 34 12, where
// putBE gives 12 34. Higher bytes are dropped.
void putLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}
void putBE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A BMP's pixel rows, from the top or from the bottom: BGR, or BGRA with `alpha`, each padded to
// `rowBytes`.
void putBMPRows(std::vector<uint8_t>& out, const Picture& picture, uint32_t rowBytes, bool fromTop,
                bool alpha) {
    for (uint32_t row = 0; row < picture.height; ++row) {
        // Bottom-up files start with the last line: at height 3, rows 0, 1, 2 take y = 2, 1, 0.
        const uint32_t y = fromTop ? row : picture.height - 1 - row;
        const size_t start = out.size();
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.rgba.data() + (size_t(y) * picture.width + x) * 4;
            out.insert(out.end(), {p[2], p[1], p[0]});
            if (alpha) out.push_back(p[3]);
        }
        // Pads with zeros up to rowBytes, which must be no smaller than the row's pixel bytes or
        // resize would cut them off.
        out.resize(start + rowBytes);
    }
}

// Serialises a profile and closes it, so callers hand over the handle and must not use it again.
// The first save, with no buffer, only finds the size.
std::vector<uint8_t> savedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile, nullptr, &size)) failed("ICC profile");
    std::vector<uint8_t> out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

} // namespace

// Writes 24-bit pixels behind a 40-byte header or, with v4, 32-bit pixels with alpha behind a
// 108-byte one. The header is laid out field by field, so the order of the calls is the file
// format.
std::vector<uint8_t> pictureAsTopDownBMP(const Picture& picture, bool v4) {
    const uint32_t infoBytes = v4 ? 108 : 40, depth = v4 ? 32 : 24;
    // Rows are rounded up to a multiple of 4 bytes: a width of 5 at 24 bits is 15 bytes, stored as
    // 16. Pixels begin at byte 54, or at 122 with v4.
    const uint32_t rowBytes = (picture.width * depth / 8 + 3) / 4 * 4, dataAt = 14 + infoBytes;
    std::vector<uint8_t> out = {'B', 'M'};
    putLE(out, dataAt + rowBytes * picture.height, 4);
    putLE(out, 0, 4);
    putLE(out, dataAt, 4);
    putLE(out, infoBytes, 4);
    putLE(out, picture.width, 4);
    // A negative height marks the rows as running from the top, matching fromTop in the putBMPRows
    // call below; height 3 is stored as 0xFFFFFFFD.
    putLE(out, uint32_t(-int32_t(picture.height)), 4);
    putLE(out, 1, 2);
    putLE(out, depth, 2);
    putLE(out, v4 ? 3 : 0, 4); // bit fields, or none
    putLE(out, rowBytes * picture.height, 4);
    // The horizontal and vertical resolution in pixels per metre, about 72 per inch.
    putLE(out, 2835, 4);
    putLE(out, 2835, 4);
    putLE(out, 0, 4);
    putLE(out, 0, 4);
    if (v4) {
        // The masks come in the order red, green, blue, alpha. Read as little-endian 32-bit
        // values, they match the B, G, R, A bytes that putBMPRows writes.
        for (const uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
            putLE(out, mask, 4);
        putLE(out, 0x73524742, 4);        // "sRGB"
        // Completes the header: 40 + 16 for the masks + 4 for the colour space + 36 + 12 = 108
        // bytes.
        out.resize(out.size() + 36 + 12); // end points and gamma
    }
    putBMPRows(out, picture, rowBytes, true, v4);
    return out;
}

// Uses the old 12-byte header, whose width and height are 16-bit fields, so neither may exceed
// 65535. It has no negative heights, so the rows run from the bottom.
std::vector<uint8_t> pictureAsCoreBMP(const Picture& picture) {
    const uint32_t rowBytes = (picture.width * 3 + 3) / 4 * 4, dataAt = 14 + 12;
    std::vector<uint8_t> out = {'B', 'M'};
    putLE(out, dataAt + rowBytes * picture.height, 4);
    putLE(out, 0, 4);
    putLE(out, dataAt, 4);
    putLE(out, 12, 4);
    putLE(out, picture.width, 2);
    putLE(out, picture.height, 2);
    putLE(out, 1, 2);
    putLE(out, 24, 2);
    putBMPRows(out, picture, rowBytes, false, false);
    return out;
}

// Places a single pixel as the only frame of an animation whose canvas is side x side. The encoded
// pixel stays the same however large the canvas, so the file remains tiny.
std::vector<uint8_t> webpCanvasBomb(uint32_t side) {
    const Picture dot{1, 1, {200, 100, 50, 255}, {}};
    const std::vector<uint8_t> frame = pictureAsWebP(dot);
    WebPMux* mux = WebPMuxNew();
    WebPMuxFrameInfo info{};
    info.bitstream = {frame.data(), frame.size()};
    // WebP stores frame offsets halved, so they must be even. The pixel at (2, 4) must lie inside
    // the canvas, which needs a side of at least 5.
    info.x_offset = 2;
    info.y_offset = 4;
    info.duration = 100;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    info.blend_method = WEBP_MUX_NO_BLEND;
    const WebPMuxAnimParams animation{0, 0};
    WebPData assembled{};
    if (!mux || WebPMuxPushFrame(mux, &info, 1) != WEBP_MUX_OK ||
        WebPMuxSetAnimationParams(mux, &animation) != WEBP_MUX_OK ||
        WebPMuxSetCanvasSize(mux, int(side), int(side)) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK)
        failed("WebP canvas");
    std::vector<uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// Writes a JPEG 2000 codestream by hand that declares side x side pixels but carries no coded
// samples. Its length depends only on components: with three it is 90 bytes, whatever side is.
std::vector<uint8_t> jpeg2000Bomb(uint32_t side, int components) {
    const uint32_t n = uint32_t(components);
    std::vector<uint8_t> out = {0xFF, 0x4F, 0xFF, 0x51}; // SOC, SIZ
    // The segment length counts itself and 3 bytes per component, so three components give 47.
    putBE(out, 38 + 3 * n, 2);
    putBE(out, 0, 2);
    // The tile is as large as the image, so a single tile covers it and one tile part is enough.
    for (const uint32_t v : {side, side, 0u, 0u, side, side, 0u, 0u}) // image, offset, tile, tile offset
        putBE(out, v, 4);
    putBE(out, n, 2);
    for (uint32_t c = 0; c < n; ++c)
        out.insert(out.end(), {7, 1, 1}); // 8 bits unsigned, not subsampled
    // COD: LRCP, one layer, no colour transform, no decomposition, 64 x 64 code blocks, reversible.
    out.insert(out.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 0, 4, 4, 0, 1});
    out.insert(out.end(), {0xFF, 0x5C, 0, 4, 0x40, 0x40}); // QCD: no quantisation
    out.insert(out.end(), {0xFF, 0x90, 0, 10, 0, 0});      // SOT of tile 0
    // The tile part's length counts from its SOT marker: 12 bytes of SOT, 2 of SOD and one per
    // component, so 17 for three.
    putBE(out, 12 + 2 + n, 4);                             // to the end of its packets
    out.insert(out.end(), {0, 1, 0xFF, 0x93});             // one tile part, SOD
    // A packet header whose first bit is 0 means that the packet holds no data, so a zero byte is
    // a whole packet.
    out.insert(out.end(), n, 0);                           // an empty packet of each component
    out.insert(out.end(), {0xFF, 0xD9});                   // EOC
    return out;
}

// Encodes a real 16 x 16 picture, then overwrites only the dimensions in its frame header. The
// scan data still describes 16 x 16 pixels; side must fit in 16 bits.
std::vector<uint8_t> jpegSizeBomb(uint32_t side) {
    std::vector<uint8_t> out = pictureAsJPEG(testPicture(16, 16, PictureKind::Colour));
    // Starts after SOI and looks for the baseline frame marker. The bound keeps all 9 bytes
    // touched below, up to at + 8, inside the file.
    for (size_t at = 2; at + 9 <= out.size(); ++at)
        if (out[at] == 0xFF && out[at + 1] == 0xC0) {
            // After the marker come 2 bytes of length and 1 of precision, so the height is at 5
            // and 6 and the width at 7 and 8, high byte first.
            out[at + 5] = out[at + 7] = uint8_t(side >> 8);
            out[at + 6] = out[at + 8] = uint8_t(side);
            return out;
        }
    failed("JPEG frame header");
}

// Builds an RGB display profile by hand, tag by tag, as its colorants are far outside those of any
// real display.
std::vector<uint8_t> extremeMatrixProfile() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigXYZData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    // ICC stores these as signed 16.16 fixed point, which spans -32768 to just under 32768, so the
    // values sit at the ends of what the tag can hold.
    const cmsCIEXYZ red{32767, 32767, 32767}, green{-32768, 32767, -32768}, blue{32767, -32768, 32767};
    cmsWriteTag(profile, cmsSigRedColorantTag, &red);
    cmsWriteTag(profile, cmsSigGreenColorantTag, &green);
    cmsWriteTag(profile, cmsSigBlueColorantTag, &blue);
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    for (const cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
        cmsWriteTag(profile, tag, linear);
    // cmsWriteTag keeps its own copy of the curve, so one curve serves all three tags and can be
    // freed before the profile is saved.
    cmsFreeToneCurve(linear);
    return savedProfile(profile);
}

std::vector<uint8_t> adobeRGBProfile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    // 563 / 256 is 2.19921875, a gamma that fixed point with 8 fraction bits represents exactly.
    // The same curve serves all three channels, so equal RGB values stay neutral.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return savedProfile(profile);
}

} // namespace vx::test

// x265 leaks a few small blocks for every image it encodes; the tests' HEIF files are made with it.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its unmangled name at run time, and ignores leaks whose
    // call stack matches the pattern after "leak:". Leaks elsewhere are still reported.
    return "leak:libx265.so\n";
}
