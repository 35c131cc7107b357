// The script object classes of libtessarinmac: "Draw_drv" (a drawing surface), "Plot_drv" (a plot)
// and "Movie_drv" (a movie store that encodes frames into H.264 films). Loading the library registers
// their factories in the process-wide registry, in that order.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "classes/ClassLimits.h"
#include "classes/FilmFile.h"
#include "classes/FrameRegistry.h"
#include "classes/WriteFile.h"
#include "objects/MethodTable.h"
#include "plot/model/Readers.h"
#include "vx/CDraw.h"
#include "vx/CError.h"
#include "vx/CPlot.h"
#include "vx/CTheater.h"
#include "vx/cFileOps.h"
#include "vx/cJPEG.h"
#include "vx/cvar.h"
#include "vx/macInterpreters.h"

// Referenced by hosts that load their interpreter separately, so that the linker keeps this library
// and with it the registration below.
extern "C" __attribute__((visibility("default"))) void tessarinMacInterpreterAnchor() {}

namespace vx::rk {

namespace {

// ---- argument conversions ----

double number(const cvar& v) {
    return double(v);
}

// The cast picks cvar's conversion to unsigned long long. No range check is added here, so callers
// take whatever that conversion gives or throws.
uint64_t unsignedInteger(const cvar& v) {
    return static_cast<unsigned long long>(v);
}

// No copy is made here, so the reference must not outlive the value it came from. The handlers use
// it only while their argument vector is alive.
const cstr& text(const cvar& v) {
    return static_cast<const cstr&>(v);
}

// A point (N = 2) or a colour (N = 4): exactly N elements, each a number.
template <size_t N> CPVector<double, N> numbers(const cvar& v) {
    const cvar::vector_t& elements = v.asVector();
    // The count must match exactly: for a point, [10, 20] passes while [10] and [10, 20, 30] both
    // throw. The check also keeps the loop below inside the vector.
    if (elements.size() != N) throw CError("size mismatch");
    CPVector<double, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = number(elements[i]);
    return out;
}

using Point = CPVector<double, 2>;
using Colour = CPVector<double, 4>;

// The JPEG bytes are released with free, not delete, so a plain unique_ptr would not do. Holding
// them in MallocBytes also frees them when writeFile throws.
struct FreeBytes {
    void operator()(unsigned char* p) const noexcept { std::free(p); }
};
using MallocBytes = std::unique_ptr<unsigned char, FreeBytes>;

// Encodes the pixels at quality 100 and writes them to the path.
void writeJPEG(unsigned char* pixels, size_t width, size_t height, const cstr& path) {
    size_t size = 0;
    // The encoder reports the byte count through its last argument, so size is only meaningful
    // after this call and must be read after it.
    const MallocBytes jpeg(cCreateJPEG(pixels, width, height, 100, size));
    writeFile(jpeg.get(), int64_t(size), path);
}

// ---- dispatch ----

// The shared `call` and `has` of the classes: Self::kMethods is the class's constexpr table of (name,
// argument count, handler), keyed once by the hash of name and count.
template <class Self> class ScriptObject : public cvar::CObject {
public:
    // The cast is valid because each class derives from ScriptObject of itself. The table then
    // finds the handler by the node's name and argument count and runs it on this object.
    cvar call(const cvar::cfunc& node) override { return methods().call(static_cast<Self&>(*this), node); }
    bool has(const cvar::cfunc& node) override { return methods().find(node) != nullptr; }

private:
    // The table is a function-local static: it is built on the first call or has for the class,
    // once even when several threads arrive together, and all objects of the class then share it.
    static const MethodTable<Self>& methods() {
        // The index sequence expands the constexpr array into one initialiser list, entry 0 first.
        // A new method therefore needs only a new row in kMethods, with nothing to change here.
        static const MethodTable<Self> table = []<size_t... I>(std::index_sequence<I...>) {
            return MethodTable<Self>{Self::kMethods[I]...};
        }
        (std::make_index_sequence<std::size(Self::kMethods)>());
        return table;
    }
};

// ---- Draw_drv ----

class Draw_drv final : public ScriptObject<Draw_drv> {
public:
    // The surface is built with a null buffer, so CDraw allocates zeroed pixels and owns them. If
    // CDraw refuses the size, the constructor body never runs and nothing is recorded.
    Draw_drv(uint64_t w, uint64_t h)
        : width(w), height(h), surface(static_cast<unsigned long>(w), static_cast<unsigned long>(h), nullptr),
          font("Helvetica 18") {
        // The surface starts with a size of 12, so this call is what makes it agree with the
        // "Helvetica 18" kept in font.
        surface.setFont("Helvetica", 18);
        // Four bytes per pixel: a 640 by 480 surface is recorded as 1228800 bytes. The product
        // cannot wrap, because CDraw's constructor has already passed the size through
        // checkDrawSize. This class never resizes the surface, so the one record holds for the
        // object's life.
        recordFrameBuffer(surface.buffer(), width * height * 4);
    }
    // The body runs before the members are destroyed, so the record is gone before the pixels are
    // freed. Otherwise Movie_drv::addFrame could accept an address whose memory is no longer
    // there.
    ~Draw_drv() override { forgetFrameBuffer(surface.buffer()); }

private:
    using M = MethodTable<Draw_drv>::Entry;

    // The argument must be a list of exactly four numbers, as for the three colour setters that
    // follow. The conversion finishes before the surface is called, so a bad list leaves the old
    // colour in place.
    cvar setFillHSVA(const cvar::vector_t& a) {
        surface.setFillHSVA(numbers<4>(a[0]));
        return cvar::none();
    }
    cvar setStrokeHSVA(const cvar::vector_t& a) {
        surface.setStrokeHSVA(numbers<4>(a[0]));
        return cvar::none();
    }
    cvar setFillColor(const cvar::vector_t& a) {
        surface.setFillColor(numbers<4>(a[0]));
        return cvar::none();
    }
    cvar setStrokeColor(const cvar::vector_t& a) {
        surface.setStrokeColor(numbers<4>(a[0]));
        return cvar::none();
    }
    cvar setLineWidth(const cvar::vector_t& a) {
        surface.setLineWidth(number(a[0]));
        return cvar::none();
    }
    // CDraw::clear fills the pixels with the current fill colour, not with a fixed background, and
    // drops the shapes, texts and images still queued. Scripts must therefore set the fill colour
    // first.
    cvar clear(const cvar::vector_t&) {
        surface.clear();
        return cvar::none();
    }
    cvar fillRect2(const cvar::vector_t& a) {
        const Point position = numbers<2>(a[0]), size = numbers<2>(a[1]);
        surface.fillRect(position, size);
        return cvar::none();
    }
    // The three-argument form of fillRect. All arguments are converted before the surface is
    // touched, so a bad rotation draws nothing; the other shape handlers keep the same order.
    cvar fillRect3(const cvar::vector_t& a) {
        const Point position = numbers<2>(a[0]), size = numbers<2>(a[1]);
        const double rotation = number(a[2]);
        surface.fillRect(position, size, rotation);
        return cvar::none();
    }
    cvar strokeRect2(const cvar::vector_t& a) {
        const Point position = numbers<2>(a[0]), size = numbers<2>(a[1]);
        surface.strokeRect(position, size);
        return cvar::none();
    }
    cvar strokeRect3(const cvar::vector_t& a) {
        const Point position = numbers<2>(a[0]), size = numbers<2>(a[1]);
        const double rotation = number(a[2]);
        surface.strokeRect(position, size, rotation);
        return cvar::none();
    }
    cvar fillArc4(const cvar::vector_t& a) {
        const Point centre = numbers<2>(a[0]);
        const double radius = number(a[1]), start = number(a[2]), end = number(a[3]);
        surface.fillArc(centre, radius, start, end);
        return cvar::none();
    }
    // The same script name as fillArc4, told apart by the fifth argument, the rotation.
    cvar fillArc5(const cvar::vector_t& a) {
        const Point centre = numbers<2>(a[0]);
        const double radius = number(a[1]), start = number(a[2]), end = number(a[3]), rotation = number(a[4]);
        surface.fillArc(centre, radius, start, end, rotation);
        return cvar::none();
    }
    cvar strokeArc4(const cvar::vector_t& a) {
        const Point centre = numbers<2>(a[0]);
        const double radius = number(a[1]), start = number(a[2]), end = number(a[3]);
        surface.strokeArc(centre, radius, start, end);
        return cvar::none();
    }
    cvar strokeArc5(const cvar::vector_t& a) {
        const Point centre = numbers<2>(a[0]);
        const double radius = number(a[1]), start = number(a[2]), end = number(a[3]), rotation = number(a[4]);
        surface.strokeArc(centre, radius, start, end, rotation);
        return cvar::none();
    }
    cvar fillCircle(const cvar::vector_t& a) {
        const Point centre = numbers<2>(a[0]);
        const double radius = number(a[1]);
        surface.fillCircle(centre, radius);
        return cvar::none();
    }
    cvar strokeCircle(const cvar::vector_t& a) {
        const Point centre = numbers<2>(a[0]);
        const double radius = number(a[1]);
        surface.strokeCircle(centre, radius);
        return cvar::none();
    }
    cvar moveTo(const cvar::vector_t& a) {
        surface.moveTo(numbers<2>(a[0]));
        return cvar::none();
    }
    cvar lineTo(const cvar::vector_t& a) {
        surface.lineTo(numbers<2>(a[0]));
        return cvar::none();
    }
    cvar line2(const cvar::vector_t& a) {
        const Point p1 = numbers<2>(a[0]), p2 = numbers<2>(a[1]);
        surface.line(p1, p2);
        return cvar::none();
    }
    cvar line3(const cvar::vector_t& a) {
        const Point p1 = numbers<2>(a[0]), p2 = numbers<2>(a[1]);
        const double rotation = number(a[2]);
        surface.line(p1, p2, rotation);
        return cvar::none();
    }
    cvar beginPath(const cvar::vector_t&) {
        surface.beginPath();
        return cvar::none();
    }
    cvar closePath(const cvar::vector_t&) {
        surface.closePath();
        return cvar::none();
    }
    cvar strokePath(const cvar::vector_t&) {
        surface.strokePath();
        return cvar::none();
    }
    cvar fillPath(const cvar::vector_t&) {
        surface.fillPath();
        return cvar::none();
    }

    // "<name> <size>": the name is everything before the last space, the size a positive finite
    // decimal number with nothing around it.
    cvar setFont(const cvar::vector_t& a) {
        const cstr& spec = text(a[0]);
        // Searching from the end lets font names contain spaces: "Times New Roman 12" splits at
        // index 15 into "Times New Roman" and "12". A text with no space, or with its only space
        // in front, is refused.
        const size_t space = spec.rfind(' ');
        if (space == cstr::npos || space == 0) throw CError("expected font name and size");
        const char* first = spec.data() + space + 1;
        const char* last = spec.data() + spec.size();
        double size = 0;
        // A trailing space leaves first equal to last, and that empty size must be caught before
        // *first is read as a character of the number.
        const bool unsignedForm = first != last && *first != '-';
        const auto [end, error] = unsignedForm
                                      ? std::from_chars(first, last, size, std::chars_format::general)
                                      : std::from_chars_result{first, std::errc::invalid_argument};
        // Requiring end to equal last refuses trailing text, so "18px" fails although 18 was
        // parsed. from_chars also accepts "inf" and "nan", which isfinite turns away, and the last
        // test refuses zero. An exponent is allowed: "1e2" gives 100.
        if (error != std::errc() || end != last || !std::isfinite(size) || !(size > 0))
            throw CError("invalid font size");
        const cstr name(spec, 0, space);
        // The copy is made before the surface changes, so running out of memory here leaves both
        // the surface and font as they were. After setFont only a move remains, and a font the
        // surface refuses never reaches the field.
        cstr whole(spec);
        surface.setFont(name, size);
        font = std::move(whole);
        return cvar::none();
    }

    // Lays the text out in a box the size of the canvas from the point; the bounds of the ink as
    // [x, y, width, height].
    cvar drawText(const cvar::vector_t& a) {
        const cstr& s = text(a[0]);
        const Point origin = numbers<2>(a[1]);
        if (font.empty()) throw CError("font has not been set");
        const Point position{0, 0};
        // The box takes the canvas size whatever the origin is: on a 640 by 480 canvas it is 640
        // by 480 even for text placed at [600, 400].
        const Point box{double(width), double(height)};
        surface.text(s, position, box, origin);
        Point boundsOrigin{}, boundsSize{};
        // The bounds are measured with the same text, position, box and origin as the drawing
        // call, so they describe what was just queued. Changing one call means changing the other.
        surface.textBounds(s, position, box, origin, boundsOrigin, boundsSize);
        return cvar(cvar::vector_t{cvar(float(boundsOrigin[0])), cvar(float(boundsOrigin[1])),
                                   cvar(float(boundsSize[0])), cvar(float(boundsSize[1]))});
    }

    // Rendering comes first so that queued shapes and texts are in the pixels the pointer leads
    // to. The address is the one recorded by the constructor, which is how addFrame recognises it.
    // The object keeps ownership, so the pointer is good only while this object lives.
    cvar buffer(const cvar::vector_t&) {
        surface.render();
        return cvar::pointer(surface.buffer());
    }

    // The path is converted before rendering, and rendering comes before encoding; without it the
    // file would lack whatever is still queued.
    cvar saveJPEG(const cvar::vector_t& a) {
        const cstr path = text(a[0]);
        surface.render();
        writeJPEG(surface.buffer(), width, height, path);
        return cvar::none();
    }

    // The canvas size in pixels, kept for the text box, the JPEG and the recorded byte count. It
    // must equal the size of surface.
    uint64_t width;
    uint64_t height;
    CDraw surface;
    // The last accepted "<name> <size>" text. Within this class it is only tested for being empty
    // before text is drawn; the surface holds the font actually used.
    cstr font;

    // kMethods and the handlers are private, and the base class template needs this to read the
    // table.
    friend class ScriptObject<Draw_drv>;
    // The argument count is part of the key, so "fillRect" can appear twice with different
    // handlers. It is also what lets a handler index its arguments without checking: the count in
    // a row must cover the highest index its handler reads.
    static constexpr M kMethods[] = {
        {"setFillHSVA", 1, &Draw_drv::setFillHSVA},
        {"setStrokeHSVA", 1, &Draw_drv::setStrokeHSVA},
        {"setFillColor", 1, &Draw_drv::setFillColor},
        {"setStrokeColor", 1, &Draw_drv::setStrokeColor},
        {"setLineWidth", 1, &Draw_drv::setLineWidth},
        {"clear", 0, &Draw_drv::clear},
        {"fillRect", 2, &Draw_drv::fillRect2},
        {"fillRect", 3, &Draw_drv::fillRect3},
        {"strokeRect", 2, &Draw_drv::strokeRect2},
        {"strokeRect", 3, &Draw_drv::strokeRect3},
        {"fillArc", 4, &Draw_drv::fillArc4},
        {"fillArc", 5, &Draw_drv::fillArc5},
        {"strokeArc", 4, &Draw_drv::strokeArc4},
        {"strokeArc", 5, &Draw_drv::strokeArc5},
        {"fillCircle", 2, &Draw_drv::fillCircle},
        {"strokeCircle", 2, &Draw_drv::strokeCircle},
        {"moveTo", 1, &Draw_drv::moveTo},
        {"lineTo", 1, &Draw_drv::lineTo},
        {"line", 2, &Draw_drv::line2},
        {"line", 3, &Draw_drv::line3},
        {"beginPath", 0, &Draw_drv::beginPath},
        {"closePath", 0, &Draw_drv::closePath},
        {"strokePath", 0, &Draw_drv::strokePath},
        {"fillPath", 0, &Draw_drv::fillPath},
        {"font", 1, &Draw_drv::setFont},
        {"text", 2, &Draw_drv::drawText},
        {"buffer", 0, &Draw_drv::buffer},
        {"saveJPEG", 1, &Draw_drv::saveJPEG},
    };
};

// ---- Plot_drv ----

class Plot_drv final : public ScriptObject<Plot_drv> {
public:
    // The plot is built from the member spec, not from the parameter, so spec must stay declared
    // before plot. Nothing is recorded here; the buffer enters the registry with the first setData
    // or plot call.
    explicit Plot_drv(const cvar& s) : spec(s), plot(spec) {
        // The picture's size: the specification's as the plot reads it, at least 1 each way.
        const PlotSpec parsed = detail::parsePlotSpec(spec);
        // A width of 0 becomes 1, so the byte count recorded later is at least 4.
        pictureWidth = std::max<uint64_t>(parsed.width, 1);
        pictureHeight = std::max<uint64_t>(parsed.height, 1);
    }
    // Runs before plot is destroyed, so the record goes before the pixels do. When nothing was
    // ever recorded the address is null, and forgetting it changes nothing.
    ~Plot_drv() override { forgetFrameBuffer(recorded); }

private:
    using M = MethodTable<Plot_drv>::Entry;

    // Unlike the drawing surface's buffer, this renders nothing: it hands out the plot's present
    // buffer. The const_cast is needed because script pointers carry no const.
    cvar buffer(const cvar::vector_t&) { return cvar::pointer(const_cast<uint8_t*>(plot.buffer())); }

    cvar setData(const cvar::vector_t& a) {
        const cstr& name = text(a[0]);
        const cvar::vector_t& elements = a[1].asVector();
        CVector<double> values;
        values.reserve(elements.size());
        // Every element is converted before the plot is touched, so one bad element leaves the old
        // data and the old record in place.
        for (const cvar& e : elements)
            values.push_back(number(e));
        changePicture([&] { plot.setData(name, values); });
        return cvar::none();
    }

    // Scripts call this as "plot"; the method has another name because the field plot already uses
    // that one.
    cvar draw(const cvar::vector_t&) {
        changePicture([&] { plot.plot(); });
        return cvar::none();
    }

    // The size comes from the specification's "width" and "height" entries; one that differs from
    // the picture's own size is refused as the encoder refuses a missing picture.
    cvar writeJPEGFile(const cvar::vector_t& a) {
        const cstr path = text(a[0]);
        const uint8_t* pixels = plot.buffer();
        const uint64_t w = unsignedInteger(spec.at(cstr("width")));
        const uint64_t h = unsignedInteger(spec.at(cstr("height")));
        // The encoder reads as many pixels as it is told, so a size other than the picture's would
        // misread the buffer. A specified width of 0 also fails here, since pictureWidth is then
        // 1. Null pixels pass on to the encoder.
        if (pixels && (w != pictureWidth || h != pictureHeight))
            throw CError("invalid JPEG image or quality");
        writeJPEG(const_cast<uint8_t*>(pixels), w, h, path);
        return cvar::none();
    }

    // Runs a change of the picture and records the buffer that holds it afterwards, also when the
    // change fails.
    template <class F> void changePicture(F&& change) {
        // The work sits in a destructor so that it runs on return and on an exception alike; a
        // change that fails halfway may already have moved the buffer.
        struct Rerecord {
            Plot_drv& self;
            ~Rerecord() {
                // The old address is dropped before the new one is read. If the buffer did not
                // move, the same address is simply recorded again; if it is now null, no record
                // remains.
                forgetFrameBuffer(self.recorded);
                self.recorded = self.plot.buffer();
                if (self.recorded)
                    recordFrameBuffer(self.recorded, self.pictureWidth * self.pictureHeight * 4);
            }
        } rerecord{*this};
        change();
    }

    cvar spec;
    CPlot plot;
    uint64_t pictureWidth = 1;
    uint64_t pictureHeight = 1;
    // The address this object last put in the registry, or null. It is kept apart from
    // plot.buffer() because a change may move the buffer, and the old record must still be found.
    const void* recorded = nullptr;

    friend class ScriptObject<Plot_drv>;
    static constexpr M kMethods[] = {
        {"buffer", 0, &Plot_drv::buffer},
        {"setData", 2, &Plot_drv::setData},
        {"plot", 0, &Plot_drv::draw},
        {"writeJPEG", 1, &Plot_drv::writeJPEGFile},
    };
};

// ---- Movie_drv ----

// The directory of a movie made at `micros` microseconds since 1970: the working directory, "/" and
// the count's 8 little-endian bytes in Base64 with "/" turned into "=".
cstr movieDirectory(const cstr& workingDirectory, int64_t micros) {
    const cstr& alphabet = _xv_base64_chars;
    // Eight bytes hold the count and the ninth stays zero, which makes three full groups of three
    // for the loop below.
    uint8_t bytes[9] = {};
    for (size_t i = 0; i < 8; ++i)
        bytes[i] = uint8_t(uint64_t(micros) >> (8 * i));
    cstr name;
    for (size_t i = 0; i < 9; i += 3) {
        // Each group of three bytes gives four 6-bit indexes. For micros = 1 the first group is
        // 0x010000, giving indexes 0, 16, 0 and 0. The last group ends in a fixed "=", so the name
        // has 12 characters.
        const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        name += alphabet[(group >> 18) & 63];
        name += alphabet[(group >> 12) & 63];
        name += alphabet[(group >> 6) & 63];
        name += i + 3 < 9 ? alphabet[group & 63] : '=';
    }
    // A "/" left in the name would split it into two path components.
    for (char& c : name)
        if (c == '/') c = '=';
    return workingDirectory + "/" + name;
}

// A name that is free now, trying one microsecond later each time it is taken; after the last try
// the movie store is left to refuse the name that exists.
cstr freeMovieDirectory() {
    const cstr cwd(std::filesystem::current_path().string());
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    cstr candidate;
    for (uint32_t i = 0; i < kMaxMovieDirectoryTries; ++i) {
        candidate = movieDirectory(cwd, now + int64_t(i));
        struct stat st {};
        // lstat does not follow links, so a dangling link still counts as taken. Only ENOENT means
        // free; any other failure moves on to the next microsecond.
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) break;
    }
    return candidate;
}

// The movie store's own files, then the directory when nothing else is left in it.
void removeStoreFiles(const cstr& directory) noexcept {
    // Each removal has its own try, so a failure on one entry does not keep the others from being
    // removed, and nothing escapes this noexcept function. rmdir then succeeds only on an empty
    // directory, so foreign files in it survive.
    for (const char* own : {"/database", "/meta.cvar", "/meta.cvar.pending"}) {
        try {
            cRemoveTree(directory + own);
        } catch (...) {
        }
    }
    ::rmdir(directory.c_str());
}

class Movie_drv final : public ScriptObject<Movie_drv> {
public:
    Movie_drv(cstr dir, std::unique_ptr<CTheater> store, unsigned int id, uint64_t frameSize)
        : directory(std::move(dir)), theater(std::move(store)), movie(id), frameBytes(frameSize) {}

    // The message is written under the shared output mutex, and its failures are swallowed because
    // a destructor must not throw.
    ~Movie_drv() override {
        try {
            const std::lock_guard lock(_outMutex);
            std::cout << "removing: " << directory << '\n' << std::flush;
        } catch (...) {
        }
        // The store is destroyed before its files are removed, so it cannot work on them
        // afterwards. Left to member destruction, it would still be alive during the removal.
        theater.reset();
        removeStoreFiles(directory);
    }

private:
    using M = MethodTable<Movie_drv>::Entry;

    cvar addFrame(const cvar::vector_t& a) {
        void* pixels = a[0].asPointer();
        // Only a live buffer of a Draw or Plot object is read; the store refuses a null frame itself.
        if (pixels) {
            // The registry turns a bare address from a script into a known size. A 640 by 480
            // movie expects 1228800 bytes; an address with no record, or with another count, is
            // refused before the store reads a pixel.
            const std::optional<uint64_t> bytes = frameBufferBytes(pixels);
            if (!bytes) throw CError("movie frame is not a live drawing buffer");
            if (*bytes != frameBytes) throw CError("movie frame size mismatch");
        }
        theater->addFrame(movie, static_cast<unsigned char*>(pixels), cvar::none());
        return cvar::none();
    }

    cvar encode(const cvar::vector_t& a) {
        const cstr& path = text(a[0]);
        const uint64_t framesPerSecond = unsignedInteger(a[1]);
        // The last argument is the bit rate, the same for every film. The frame rate goes through
        // unchecked, so a zero is for encodeFilm to handle.
        encodeFilm(*theater, movie, path, static_cast<unsigned long>(framesPerSecond), 100000);
        return cvar::none();
    }

    // The store's directory, needed after theater is gone to remove what is left on disk.
    cstr directory;
    std::unique_ptr<CTheater> theater;
    unsigned int movie;
    // Width times height times 4 as fixed when the movie was created; each non-null frame must
    // have exactly this many bytes.
    uint64_t frameBytes;

    friend class ScriptObject<Movie_drv>;
    static constexpr M kMethods[] = {
        {"addFrame", 1, &Movie_drv::addFrame},
        {"encode", 2, &Movie_drv::encode},
    };
};

// ---- factories ----

class Draw_drvFactory final : public cvar::CObjectFactory {
public:
    Draw_drvFactory() : CObjectFactory("Draw_drv") {}
    cvar::CObject* create(cvar::vector_t& args) override {
        // The count is checked before args is indexed, here and in the other two factories.
        requireArgumentCount(args, 2, 2);
        const long long width = args[0];
        const long long height = args[1];
        // A negative size wraps to a huge unsigned one: -1 by 1 becomes 2^64 - 1 pixels, which
        // CDraw's size check refuses.
        return new Draw_drv(uint64_t(width), uint64_t(height));
    }
};

class Plot_drvFactory final : public cvar::CObjectFactory {
public:
    Plot_drvFactory() : CObjectFactory("Plot_drv") {}
    cvar::CObject* create(cvar::vector_t& args) override {
        requireArgumentCount(args, 1, 1);
        return new Plot_drv(args[0]);
    }
};

class Movie_drvFactory final : public cvar::CObjectFactory {
public:
    Movie_drvFactory() : CObjectFactory("Movie_drv") {}
    cvar::CObject* create(cvar::vector_t& args) override {
        requireArgumentCount(args, 2, 2);
        // Both sizes are converted before a directory is chosen, so a bad argument leaves nothing
        // on disk.
        const uint64_t width = unsignedInteger(args[0]);
        const uint64_t height = unsignedInteger(args[1]);
        cstr directory = freeMovieDirectory();
        // This stays outside the try block: if the store refuses a directory that already exists,
        // the cleanup below must not delete files belonging to another movie.
        auto theater = std::make_unique<CTheater>(directory, true, 3);
        try {
            const unsigned int id = theater->createMovie(static_cast<unsigned long>(width),
                                                         static_cast<unsigned long>(height), 100, cvar());
            return new Movie_drv(std::move(directory), std::move(theater), id, width * height * 4);
        } catch (...) {
            // The same order as in the destructor of Movie_drv: the store goes first, then its
            // files, and the error is passed on.
            theater.reset();
            removeStoreFiles(directory);
            throw;
        }
    }
};

// Built at load time in this order; they stay registered until the process ends.
Draw_drvFactory drawFactory;
Plot_drvFactory plotFactory;
Movie_drvFactory movieFactory;

} // namespace

} // namespace vx::rk
