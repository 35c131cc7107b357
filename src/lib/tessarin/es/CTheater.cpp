// The public handle of the movie store: every call goes to its implementation object.
#include "vx/CTheater.h"

#include "es/CTheater_.h"

namespace vx {

// Owns one implementation object from construction to destruction and passes arguments, results
// and exceptions through unchanged, so validation and locking happen there.
CTheater::CTheater(const cstr& path, bool create, unsigned long simultaneousEncoders)
    : theater_(new CTheater_(this, path, create, simultaneousEncoders)) {}

CTheater::~CTheater() {
    // Blocks while an export still holds an encoder slot, because the implementation's destructor
    // waits until all slots are back.
    delete theater_;
}

unsigned int CTheater::createMovie(unsigned long width, unsigned long height, unsigned long quality,
                                   const cvar& info) {
    return theater_->createMovie(width, height, quality, info);
}

CVector<cvar> CTheater::getMovies() {
    return theater_->getMovies();
}

cvar CTheater::movieInfo(unsigned int id) {
    return theater_->movieInfo(id);
}

void CTheater::addFrame(unsigned int id, unsigned char* rgba, const cvar& info) {
    theater_->addFrame(id, rgba, info);
}

void CTheater::encode(unsigned int id, const cstr& outputPath, unsigned long frameRate,
                      unsigned long bitrate) {
    theater_->encode(id, outputPath, frameRate, bitrate);
}

void CTheater::deleteMovie(unsigned int id) {
    theater_->deleteMovie(id);
}

// The pixels come from malloc, so the caller releases them with std::free. Null means the movie
// has no frame at that index, and info is then left as it was.
unsigned char* CTheater::getFrame(unsigned int id, unsigned long index, cvar& info) {
    return theater_->getFrame(id, index, info);
}

bool CTheater::getFrame(unsigned int id, unsigned long index, unsigned char* destination, cvar& info) {
    return theater_->getFrame(id, index, destination, info);
}

void CTheater::compact() {
    theater_->compact();
}

} // namespace vx
