// The movie store behind vx::CTheater: its directory, database, movie id counter and encoder slots.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "es/CTable.h"
#include "es/MovieRows.h"
#include "vx/CDatabase.h"
#include "vx/CTheater.h"

namespace vx {

class CTheater_ {
public:
    using Lock = std::unique_lock<std::recursive_timed_mutex>;

    struct Format {
        unsigned long width = 0, height = 0, quality = 0;
        uint64_t frameBytes() const { return uint64_t(width) * height * 4; }
    };

    // A decoded frame: pixels from the JPEG decoder (released with delete[]) and the frame's information.
    struct DecodedFrame {
        std::unique_ptr<unsigned char[]> pixels;
        Format format;
        cvar info;
    };

    CTheater_(CTheater* owner, const cstr& path, bool create, unsigned long simultaneousEncoders);
    CTheater_(const CTheater_&) = delete;
    CTheater_& operator=(const CTheater_&) = delete;
    ~CTheater_();

    // The mutex of every movie store in the process.
    static std::recursive_timed_mutex& mutex_();

    // Checks dimensions and quality; returns the byte size of one RGBA frame.
    static uint64_t checkFormat_(unsigned long width, unsigned long height, unsigned long quality);
    // The format recorded in a movie's information value.
    static Format storedFormat_(const cvar& info);
    void writeMeta_(unsigned int next);

    unsigned int createMovie(unsigned long width, unsigned long height, unsigned long quality,
                             const cvar& info);
    CVector<cvar> getMovies();
    cvar movieInfo(unsigned int id);
    // The index of the movie's last frame; false when it has none.
    bool lastFrame_(unsigned int id, unsigned int& index);
    void addFrame(unsigned int id, unsigned char* rgba, const cvar& info);
    // False when the movie has no frame of that index.
    bool readFrame_(unsigned int id, unsigned long index, DecodedFrame& frame);
    unsigned char* getFrame(unsigned int id, unsigned long index, cvar& info);
    bool getFrame(unsigned int id, unsigned long index, unsigned char* destination, cvar& info);
    void deleteMovie(unsigned int id);
    void compact();
    void encode(unsigned int id, const cstr& outputPath, unsigned long frameRate, unsigned long bitrate);

    CTheater* owner_;
    cstr path_;
    std::unique_ptr<CDatabase> database_;
    std::atomic<unsigned int> nextId_{1};
    unsigned long encoderCount_;
    std::mutex encoderMutex_;
    std::condition_variable encoderReady_;
    int32_t encoderSlots_;
};

} // namespace vx
