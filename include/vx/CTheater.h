// The movie store: movies of JPEG-compressed RGBA frames with an information value per movie and per
// frame, kept in one directory, and their export as H.264 films through ffmpeg.
#pragma once

#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {

class CTheater_;

class CTheater {
public:
    // Opens the store at `path`, or creates it when `create` is true; at most `simultaneousEncoders`
    // exports run at once.
    CTheater(const cstr& path, bool create, unsigned long simultaneousEncoders);
    CTheater(const CTheater&) = delete;
    CTheater& operator=(const CTheater&) = delete;
    // Waits for running exports, then closes the store.
    ~CTheater();

    // A new movie of fixed dimensions (1 to 65500) and JPEG quality (0 to 100); returns its id.
    unsigned int createMovie(unsigned long width, unsigned long height, unsigned long quality,
                             const cvar& info);
    // The information value of every movie.
    CVector<cvar> getMovies();
    cvar movieInfo(unsigned int id);
    // Appends a frame of width x height RGBA pixels.
    void addFrame(unsigned int id, unsigned char* rgba, const cvar& info);
    // Writes the movie as an H.264 film at `outputPath`; the bitrate is in kbit/s.
    void encode(unsigned int id, const cstr& outputPath, unsigned long frameRate, unsigned long bitrate);
    // Removes the movie and its frames; nothing happens when there is no such movie.
    void deleteMovie(unsigned int id);
    // The decoded frame in a buffer the caller releases with free, or null when there is no such frame.
    unsigned char* getFrame(unsigned int id, unsigned long index, cvar& info);
    // Decodes the frame into `destination` (width x height x 4 bytes); false when there is no such frame.
    bool getFrame(unsigned int id, unsigned long index, unsigned char* destination, cvar& info);
    // Rewrites both tables without their deleted rows.
    void compact();

private:
    CTheater_* theater_;
};

} // namespace vx
