#include "Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "vx/CError.h"

namespace skein {

using vx::cstr;

namespace {

// Bytes that do not decode in the locale travel through the editor as these code points (the
// low-surrogate range, which no valid text uses) and come out as the same bytes.
constexpr wchar_t kRawByteBase = 0xDC00;

[[noreturn]] void failSystem(const char* what) {
    throw vx::CError(cstr(what) + ": " + std::strerror(errno));
}

void configure(int fd) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) failSystem("configure input wakeup pipe");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) failSystem("configure input wakeup pipe");
}

// The wide line of the editor as bytes of the locale, raw bytes restored.
cstr encodeLine(const wchar_t* text, int count) {
    cstr line;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (int i = 0; i < count; ++i) {
        const wchar_t c = text[i];
        if (c >= kRawByteBase + 0x80 && c <= kRawByteBase + 0xFF) {
            line += char(c - kRawByteBase);
            continue;
        }
        const size_t n = std::wcrtomb(buffer, c, &state);
        if (n == size_t(-1)) {
            state = std::mbstate_t{};
            continue;
        }
        line.append(buffer, n);
    }
    return line;
}

} // namespace

Terminal::Terminal(const std::atomic<int32_t>* state) : state_(state), interactive_(::isatty(0) != 0) {
    try {
        if (::pipe(wakeup_) < 0) failSystem("create input wakeup pipe");
        configure(wakeup_[0]);
        configure(wakeup_[1]);
        if (!interactive_) return;
        history_ = history_init();
        editor_ = el_init("vx-skein", stdin, stdout, stderr);
        if (!history_ || !editor_) throw vx::CError(cstr("cannot initialize line editor"));
        const bool configured = el_set(editor_, EL_EDITOR, "emacs") >= 0 &&
                                el_set(editor_, EL_SIGNAL, 0) >= 0 &&
                                el_set(editor_, EL_CLIENTDATA, this) >= 0 &&
                                el_set(editor_, EL_PROMPT, &Terminal::prompt_) >= 0 &&
                                el_wset(editor_, EL_GETCFN, &Terminal::character_) >= 0 &&
                                el_set(editor_, EL_HIST, history, history_) >= 0;
        if (!configured) throw vx::CError(cstr("cannot configure line editor"));
    } catch (...) {
        close();
        throw;
    }
}

Terminal::~Terminal() {
    close();
}

void Terminal::close() noexcept {
    if (editor_) el_end(editor_);
    editor_ = nullptr;
    if (history_) history_end(history_);
    history_ = nullptr;
    for (int& fd : wakeup_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void Terminal::drain() noexcept {
    char buffer[64];
    while (::read(wakeup_[0], buffer, sizeof buffer) > 0) {
    }
}

int32_t Terminal::readByte(unsigned char* byte) {
    for (;;) {
        if (signalPending()) return 0;
        pollfd entries[2] = {{0, POLLIN, 0}, {wakeup_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return -1;
        }
        if (entries[1].revents) {
            drain();
            if (signalPending()) return 0;
        }
        if (entries[0].revents) {
            const ssize_t n = ::read(0, byte, 1);
            if (n >= 0) return int32_t(n);
            if (errno != EINTR && errno != EAGAIN) {
                error_ = errno;
                return -1;
            }
        }
    }
}

void Terminal::reset(bool signalled) {
    drain();
    decoding_ = std::mbstate_t{};
    undecoded_.clear();
    if (!editor_) return;
    el_reset(editor_);
    if (signalled) ::tcflush(0, TCIFLUSH);
}

void Terminal::setHistorySize(int32_t count) {
    if (history_) {
        HistEvent event;
        if (history(history_, &event, H_SETSIZE, count) < 0)
            throw vx::CError(cstr("cannot set history size"));
    }
    historySize_ = count;
}

const char* Terminal::prompt_(EditLine* editor) {
    Terminal* terminal = nullptr;
    el_get(editor, EL_CLIENTDATA, &terminal);
    return terminal ? terminal->prompt_text_.c_str() : "";
}

int Terminal::character_(EditLine* editor, wchar_t* character) {
    Terminal* terminal = nullptr;
    el_get(editor, EL_CLIENTDATA, &terminal);
    std::string sequence;
    for (;;) {
        unsigned char byte = 0;
        const int32_t result = terminal->nextByte(&byte);
        if (result < 1) return result;
        sequence += char(byte);
        const char c = char(byte);
        const size_t n = std::mbrtowc(character, &c, 1, &terminal->decoding_);
        if (n == size_t(-2)) continue;
        if (n == size_t(-1)) {
            // Not text in this locale: the first byte goes on as a raw byte, the rest is decoded anew.
            terminal->decoding_ = std::mbstate_t{};
            const unsigned char first = static_cast<unsigned char>(sequence[0]);
            terminal->undecoded_.insert(0, sequence, 1, std::string::npos);
            *character = first < 0x80 ? wchar_t(first) : kRawByteBase + first;
        }
        return 1;
    }
}

int32_t Terminal::nextByte(unsigned char* byte) {
    if (undecoded_.empty()) return readByte(byte);
    *byte = static_cast<unsigned char>(undecoded_[0]);
    undecoded_.erase(0, 1);
    return 1;
}

bool Terminal::readLine(const cstr& prompt, cstr& line) {
    prompt_text_ = prompt;
    error_ = 0;
    line.clear();
    return editor_ ? readEditorLine(line) : readPlainLine(line);
}

bool Terminal::readEditorLine(cstr& line) {
    el_resize(editor_);
    int count = 0;
    const wchar_t* text = el_wgets(editor_, &count);
    if (error_) {
        errno = error_;
        failSystem("read terminal");
    }
    if (signalPending()) return true;
    if (!text) return false;
    line = encodeLine(text, count);
    if (historySize_ >= 1 && !line.empty() && line != "\n") {
        HistEvent event;
        history(history_, &event, H_ENTER, line.c_str());
    }
    return true;
}

bool Terminal::readPlainLine(cstr& line) {
    for (;;) {
        unsigned char byte = 0;
        if (readByte(&byte) < 1) {
            if (error_) {
                errno = error_;
                failSystem("read command input");
            }
            if (!line.empty()) return true;
            return signalPending();
        }
        if (byte == '\n') return true;
        if (byte == '\0') throw vx::CError(cstr("NUL byte in command input"));
        line += char(byte);
    }
}

} // namespace skein
