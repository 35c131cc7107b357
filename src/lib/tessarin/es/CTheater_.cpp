// The movie store: opening and creating, the movie id counter, movies and frames, and compaction.
#include "es/CTheater_.h"

#include <cstdlib>
#include <cstring>

#include "store/StoreLimits.h"
#include "sys/cSaveAtomicDetail.h"
#include "vx/CError.h"
#include "vx/cCreateDir.h"
#include "vx/cJPEG.h"
#include "vx/cPath.h"

namespace vx {

namespace {

// Keeps movies and their JPEG frames in two tables of one database, next to a meta.cvar file that
// holds the next movie id. A frame is compressed when it is added and decompressed by readFrame_,
// which serves both getFrame forms. The format used each time is read back from the movie's
// information value, not taken from the caller. Work on movies and frames runs under one
// process-wide mutex, while the encoder slots have a mutex of their own that the destructor waits
// on.
constexpr unsigned long kMaxDimension = 65500;
constexpr unsigned long kMaxQuality = 100;
constexpr unsigned long long kCompactBatch = 10000;
constexpr long long kMaxMovieId = 4294967295LL;

// An integer looked at through at most one reference.
bool integerAtMostOneRef(const cvar& v, long long& n) {
    const cvar* target = v.isReference() ? v.ref_ : &v;
    if (target->tag() != cvar::Integer) return false;
    n = target->i_;
    return true;
}

// Widened to 64 bits so that ids above 2147483647 stay positive in the signed integer value.
cvar movieIdVar(unsigned int id) {
    return cvar(int64_t(id));
}

// Releases what the JPEG encoder allocated.
struct FreeBytes {
    void operator()(unsigned char* bytes) const noexcept { std::free(bytes); }
};

} // namespace

std::recursive_timed_mutex& CTheater_::mutex_() {
    // Recursive because operations nest: addFrame holds it while it calls movieInfo and
    // lastFrame_, which lock it again.
    static std::recursive_timed_mutex mutex;
    return mutex;
}

uint64_t CTheater_::checkFormat_(unsigned long width, unsigned long height, unsigned long quality) {
    if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension || quality > kMaxQuality)
        throw CError("invalid movie dimensions or JPEG quality");
    // Widened before multiplying: 65500 x 65500 x 4 is 17161000000, more than 32 bits hold. A 1920
    // x 1080 frame gives 8294400.
    return uint64_t(width) * height * 4;
}

CTheater_::Format CTheater_::storedFormat_(const cvar& info) {
    const cvar& size = info.at(cstr("#size"));
    const cvar& quality = info.at(cstr("#quality"));
    const cvar* sizeVector = size.isReference() ? size.ref_ : &size;
    long long width = 0, height = 0, q = 0;
    // Signs are checked here because checkFormat_ takes unsigned values, where a negative number
    // would already have turned into a huge one. The upper limits are left to checkFormat_.
    if (sizeVector->tag() != cvar::Vector || sizeVector->asVector().size() != 2 ||
        !integerAtMostOneRef(sizeVector->asVector()[0], width) ||
        !integerAtMostOneRef(sizeVector->asVector()[1], height) || width <= 0 || height <= 0 ||
        !integerAtMostOneRef(quality, q) || q < 0)
        throw CError("invalid stored movie dimensions or JPEG quality");
    checkFormat_(width, height, q);
    return Format{(unsigned long)width, (unsigned long)height, (unsigned long)q};
}

void CTheater_::writeMeta_(unsigned int next) {
    cvar::map_t meta;
    meta.emplace(cstr("nextId_"), cvar(int64_t(next)));
    // The file is saved before the counter in memory changes, so a failed save leaves nextId_ at
    // its old value.
    detail::saveVarAtomic(cvar(std::move(meta)), path_ + "/meta.cvar");
    nextId_.store(next);
}

CTheater_::CTheater_(CTheater* owner, const cstr& path, bool create, unsigned long simultaneousEncoders)
    : owner_(owner), path_(path), encoderCount_(simultaneousEncoders),
      encoderSlots_(int32_t(simultaneousEncoders)) {
    if (path.empty() || path.find('\0') != cstr::npos) throw CError("invalid theater path");
    // The count must stay below 2^31 because encoderSlots_ keeps it as an int32_t.
    if (simultaneousEncoders == 0 || simultaneousEncoders >= 2147483648UL)
        throw CError("invalid simultaneous encoder count");
    path_ = cAbsolutePath(path, cstr());
    const cstr databasePath = path_ + "/database";
    try {
        if (create) {
            cCreateDir(path_);
            database_ = std::make_unique<CDatabase>(databasePath, true);
            CTable<Movie> movies(*database_, true);
            CTable<Frame> frames(*database_, true);
            // Ids start at 1, since a counter of 0 means that they are used up.
            writeMeta_(1);
        } else {
            database_ = std::make_unique<CDatabase>(databasePath, false);
            detail::recoverCompaction<Movie>(*database_);
            detail::recoverCompaction<Frame>(*database_);
            cvar meta;
            meta.open(path_ + "/meta.cvar");
            long long next = 0;
            // 0 is accepted here: it is what the counter becomes after id 4294967295 was given
            // out.
            if (!integerAtMostOneRef(meta.at(cstr("nextId_")), next) || next < 0 || next > kMaxMovieId)
                throw CError("invalid theater movie ID counter");
            nextId_.store(unsigned(next));
            CTable<Movie> movies(*database_, false);
            CTable<Frame> frames(*database_, false);
            // An exhausted counter is left alone; raising it from the largest remaining movie
            // could give out ids of deleted movies again.
            if (nextId_.load() != 0) {
                Movie last;
                if (movies.getMax<CField<unsigned int, 1, 0>>(last)) {
                    const unsigned int largest = static_cast<unsigned int>(last[1]);
                    // Moves a counter that lags behind the table past it: with counter 5 and
                    // largest id 7 it becomes 8. For id 4294967295 the sum wraps to 0, the
                    // exhausted state.
                    if (largest >= nextId_.load()) writeMeta_(largest + 1);
                }
            }
        }
        // What the store commits reaches the disk with the next periodic save.
        database_->setSaveInterval(detail::kKeepSavedInterval);
    } catch (...) {
        database_.reset();
        throw;
    }
}

CTheater_::~CTheater_() {
    // An export still running reads through the database: wait until every slot is back.
    std::unique_lock lock(encoderMutex_);
    encoderReady_.wait(lock, [&] { return encoderSlots_ == int32_t(encoderCount_); });
    lock.unlock();
    database_.reset();
}

unsigned int CTheater_::createMovie(unsigned long width, unsigned long height, unsigned long quality,
                                    const cvar& info) {
    checkFormat_(width, height, quality);
    Lock lock(mutex_());
    CTable<Movie> movies(*database_, false);
    const unsigned int id = nextId_.load();
    if (id == 0) throw CError("movie IDs exhausted");
    cvar stored(info);
    stored.ensureMap();
    // Written after the caller's information is copied, so these three keys replace any the caller
    // put there. storedFormat_ later depends on the first two.
    stored["#size"] = cvar{cvar(int64_t(width)), cvar(int64_t(height))};
    stored["#quality"] = cvar(int64_t(quality));
    stored["#id"] = movieIdVar(id);
    Movie row;
    row[1] = movieIdVar(id);
    row[2] = std::move(stored);
    // The counter is saved before the row is inserted, so a failure in between skips an id instead
    // of giving it out twice. After id 4294967295 it wraps to 0 and the next call throws.
    writeMeta_(id + 1);
    movies.insert(std::move(row));
    movies.commit();
    return id;
}

// The result holds the stored information values themselves; the #id key in them tells which movie
// each belongs to.
CVector<cvar> CTheater_::getMovies() {
    Lock lock(mutex_());
    CTable<Movie> movies(*database_, false);
    CVector<cvar> result;
    movies.rowQuery_(CFields::allFields(), [&](Movie& row) {
        result.push_back(std::move(row[2]));
        return true;
    });
    return result;
}

cvar CTheater_::movieInfo(unsigned int id) {
    Lock lock(mutex_());
    CTable<Movie> movies(*database_, false);
    Movie row;
    // The throw for an unknown id is also what stops addFrame and encode from working on a movie
    // that does not exist.
    if (!movies.get<0>(CFields::allFields(), row, id)) throw CError("invalid movie: " + std::to_string(id));
    return std::move(row[2]);
}

bool CTheater_::lastFrame_(unsigned int id, unsigned int& index) {
    Lock lock(mutex_());
    CTable<Frame> frames(*database_, false);
    bool found = false;
    // Walks the movie's group from its highest frame index down and stops after one row by
    // returning false. With no frames the callback does not run and index keeps its value.
    frames.traverseBackward<0>(
        detail::fieldsOf({2}),
        [&](Frame& row) {
            index = static_cast<unsigned int>(row[2]);
            found = true;
            return false;
        },
        detail::groupOf({id}));
    return found;
}

// Appends at the last index plus one, or at 0 for the first frame. The mutex is held from that
// lookup to the commit, so two callers cannot pick the same index. The buffer must hold width x
// height x 4 bytes of the stored format; its length cannot be checked here.
void CTheater_::addFrame(unsigned int id, unsigned char* rgba, const cvar& info) {
    if (!rgba) throw CError("null movie frame");
    Lock lock(mutex_());
    const Format format = storedFormat_(movieInfo(id));
    CTable<Frame> frames(*database_, false);
    unsigned int last = 0;
    unsigned int index = 0;
    if (lastFrame_(id, last)) {
        // One more would wrap the index to 0 and collide with the first frame.
        if (last == 4294967295u) throw CError("movie frame indices exhausted");
        index = last + 1;
    }
    size_t size = 0;
    std::unique_ptr<unsigned char, FreeBytes> jpeg(
        cCreateJPEG(rgba, format.width, format.height, int(format.quality), size));
    if (size > 4294967295ULL) throw CError("encoded frame is too large");
    CBuffer bytes(size);
    std::memcpy(bytes.data(), jpeg.get(), size);
    // Frees the encoder's copy before the insert, as the row now needs only its own.
    jpeg.reset();
    Frame row;
    row[1] = movieIdVar(id);
    row[2] = cvar(int64_t(index));
    row[3] = cvar(int64_t(size));
    row[4] = cvar(std::move(bytes));
    row[5] = info;
    frames.insert(std::move(row));
    frames.commit();
}

bool CTheater_::readFrame_(unsigned int id, unsigned long index, DecodedFrame& frame) {
    // Without this the cast below would cut the index to 32 bits, and 4294967296 would return
    // frame 0.
    if (index > 4294967295UL) return false;
    Lock lock(mutex_());
    CTable<Frame> frames(*database_, false);
    Frame row;
    if (!frames.get<0>(CFields::allFields(), row, detail::groupOf({id}), static_cast<unsigned int>(index)))
        return false;
    const Format format = storedFormat_(movieInfo(id));
    const cvar& jpeg = row[4];
    long long count = 0;
    // The recorded byte count must equal the buffer's real size, because it is the length handed
    // to the decoder.
    if (!(jpeg.isBuffer() || jpeg.isPacked()) || !integerAtMostOneRef(row[3], count) || count <= 0 ||
        uint64_t(count) != jpeg.asBuffer().size())
        throw CError("invalid stored movie frame");
    size_t width = 0, height = 0;
    void* bytes = const_cast<uint8_t*>(jpeg.asBuffer().data());
    frame.pixels.reset(cReadJPEG(bytes, size_t(count), width, height));
    // The decoder sizes its pixels from the JPEG itself, while both getFrame forms copy
    // frameBytes() of the movie's format. A smaller image would make them read past its end.
    if (width != format.width || height != format.height)
        throw CError("stored frame dimensions do not match the movie");
    frame.format = format;
    frame.info = std::move(row[5]);
    return true;
}

unsigned char* CTheater_::getFrame(unsigned int id, unsigned long index, cvar& info) {
    Lock lock(mutex_());
    DecodedFrame frame;
    if (!readFrame_(id, index, frame)) return nullptr;
    const uint64_t bytes = frame.format.frameBytes();
    // The decoder's pixels belong to delete[], but callers such as encode release the result with
    // std::free, hence the copy into malloc memory.
    auto* pixels = static_cast<unsigned char*>(std::malloc(bytes));
    if (!pixels) throw CError("failed to allocate movie frame");
    std::memcpy(pixels, frame.pixels.get(), bytes);
    info = std::move(frame.info);
    return pixels;
}

// The destination must hold the movie's full frame, for example 1228800 bytes for 640 x 480. It is
// written only after the frame was read and checked, so a false result or a failed read leaves it
// untouched.
bool CTheater_::getFrame(unsigned int id, unsigned long index, unsigned char* destination, cvar& info) {
    if (!destination) throw CError("null movie frame destination");
    Lock lock(mutex_());
    DecodedFrame frame;
    if (!readFrame_(id, index, frame)) return false;
    std::memcpy(destination, frame.pixels.get(), frame.format.frameBytes());
    info = std::move(frame.info);
    return true;
}

void CTheater_::deleteMovie(unsigned int id) {
    Lock lock(mutex_());
    CTable<Movie> movies(*database_, false);
    Movie movie;
    // Deleting an unknown id does nothing and is not an error.
    if (!movies.get<0>(detail::fieldsOf({1}), movie, id)) return;
    CDatabase::WholeChange whole(*database_);
    CTable<Frame> frames(*database_, false);
    frames.traverseForward<0>(
        detail::fieldsOf({2}),
        [&](Frame& row) {
            frames.erase(static_cast<unsigned int>(row[0]));
            return true;
        },
        detail::groupOf({id}));
    frames.commit();
    movies.erase(static_cast<unsigned int>(movie[0]));
    movies.commit();
}

void CTheater_::compact() {
    // Held through both tables, so calls on any movie store in the process wait until compaction
    // ends.
    Lock lock(mutex_());
    database_->compact<Movie>(kCompactBatch);
    database_->compact<Frame>(kCompactBatch);
}

} // namespace vx
