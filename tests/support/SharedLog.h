// Test support: a log stream that threads may write while the test reads it.
#pragma once

#include <mutex>
#include <streambuf>
#include <string>

namespace vx::test {

class SharedLog : public std::streambuf {
public:
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    int overflow(int c) override {
        std::lock_guard lock(mutex_);
        if (c != traits_type::eof()) text_ += char(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        text_.append(s, size_t(n));
        return n;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

} // namespace vx::test
