#include "StandardOutput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <system_error>

namespace skein {

StandardOutput::Buffer::Buffer() {
    setp(bytes_.data(), bytes_.data() + bytes_.size());
}

StandardOutput::Buffer::int_type StandardOutput::Buffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int StandardOutput::Buffer::sync() {
    return drain() ? 0 : -1;
}

bool StandardOutput::Buffer::drain() {
    const char* at = pbase();
    const char* const end = pptr();
    while (error_ == 0 && at < end) {
        const ssize_t written = ::write(STDOUT_FILENO, at, size_t(end - at));
        if (written > 0) {
            at += written;
        } else if (written < 0 && errno == EINTR) {
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor another program made non-blocking: wait until it takes more.
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&ready, 1, -1);
        } else {
            error_ = written < 0 ? errno : EIO;
        }
    }
    // After a failure what is buffered is dropped.
    setp(bytes_.data(), bytes_.data() + bytes_.size());
    return error_ == 0;
}

StandardOutput::StandardOutput() : previous_(std::cout.rdbuf(&buffer_)) {
    std::signal(SIGPIPE, SIG_IGN);
}

StandardOutput::~StandardOutput() {
    std::cout.flush();
    std::cout.rdbuf(previous_);
}

bool StandardOutput::check() {
    std::cout.flush();
    if (buffer_.error() == 0) return true;
    if (!reported_) {
        reported_ = true;
        std::cerr << "vx-skein: failed to write standard output: "
                  << std::system_category().message(buffer_.error()) << std::endl;
    }
    return false;
}

int StandardOutput::exitStatus(int status) {
    if (check()) return status;
    return status > 128 ? status : 1;
}

} // namespace skein
