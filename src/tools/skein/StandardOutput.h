// vx-skein's standard output: std::cout writes to descriptor 1 through a buffer of its own, so a
// failed write is seen with the system's error. The first failure is kept, later output is dropped,
// and the program reports it once and ends with status 1.
#pragma once

#include <array>
#include <streambuf>

namespace skein {

class StandardOutput {
public:
    // Puts std::cout on the buffer and ignores SIGPIPE, so that a write into a pipe whose reader has
    // gone fails with EPIPE instead of ending the program (commands still start with the default).
    StandardOutput();
    // Flushes and gives std::cout its former buffer back.
    ~StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Flushes std::cout; false once a write has failed, which the first call to see it reports on
    // standard error.
    bool check();
    // `status` while every write succeeded; else 1, but a signal's 128 + number stays.
    int exitStatus(int status);

private:
    class Buffer final : public std::streambuf {
    public:
        Buffer();
        // The error of the first failed write; 0 while none has failed.
        int error() const noexcept { return error_; }

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        bool drain();

        std::array<char, 8192> bytes_;
        int error_ = 0;
    };

    Buffer buffer_;
    std::streambuf* previous_;
    bool reported_ = false;
};

} // namespace skein
