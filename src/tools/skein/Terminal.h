// vx-skein's standard input: the line editor with its history when standard input is a terminal,
// bytes otherwise; every wait for input also watches a wake-up pipe that signals write to.
#pragma once

#include <histedit.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <string>

#include "vx/cstr.h"

namespace skein {

class Terminal {
public:
    explicit Terminal(const std::atomic<int32_t>* state);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void close() noexcept;
    // 1 with a byte, 0 at end of input or when a signal is pending, -1 on failure (error_ set).
    int32_t readByte(unsigned char* byte);
    // Drains the wake-up pipe and resets the decoding state and the editor; after a signal also
    // discards unread terminal input.
    void reset(bool signalled);
    void setHistorySize(int32_t count);
    // Reads one line (without its line feed) into `line`: true for a line or after a signal,
    // false at end of input.
    bool readLine(const vx::cstr& prompt, vx::cstr& line);

    bool interactive() const noexcept { return interactive_; }
    int wakeupFd() const noexcept { return wakeup_[1]; }

    static const char* prompt_(EditLine* editor);
    static int character_(EditLine* editor, wchar_t* character);

private:
    bool signalPending() const noexcept { return state_->load() != 0; }
    void drain() noexcept;
    int32_t nextByte(unsigned char* byte);
    bool readEditorLine(vx::cstr& line);
    bool readPlainLine(vx::cstr& line);

    const std::atomic<int32_t>* state_;
    bool interactive_ = false;
    int wakeup_[2] = {-1, -1};
    History* history_ = nullptr;
    EditLine* editor_ = nullptr;
    vx::cstr prompt_text_;
    std::mbstate_t decoding_{};
    std::string undecoded_; // bytes of a sequence that did not decode, read again first
    int32_t historySize_ = 0;
    int32_t error_ = 0;
};

} // namespace skein
