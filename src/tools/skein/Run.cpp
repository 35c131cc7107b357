// The run coordinator: log directory, one ssh per job, a polling supervision loop, cancellation,
// status lines and labelled output.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <thread>

#include "Cluster.h"
#include "RunDirectory.h"
#include "SshCommand.h"
#include "vx/CError.h"

using vx::cstr;

namespace {

// Bytes of error output kept per job for the report in completeJob(); older bytes are dropped
// first.
constexpr size_t kErrorTail = 4096;
// Bounds the memory held for output without newlines. A longer line is cut into labelled pieces of
// this size.
constexpr size_t kLineLimit = 65536;
constexpr int64_t kStreamCloseGrace = 3000000000; // ns after ssh exited
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// The steady clock does not jump when the system time is set, so deadlines and elapsed times stay
// valid.
int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<std::ofstream> openLog(const std::filesystem::path& path) {
    auto file = std::make_unique<std::ofstream>();
    // Set before open(), so that a failed open throws, as does every later failed write, flush or
    // close. The callers rely on this and do not test the stream state.
    file->exceptions(std::ios::badbit | std::ios::failbit);
    file->open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    return file;
}

// The host with every byte outside [A-Za-z0-9_-] written as % and two lower-case hex digits.
std::string logFileName(const cstr& host) {
    static const char digits[] = "0123456789abcdef";
    std::string name;
    for (unsigned char c : host) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-') {
            name += char(c);
        } else {
            // A dot becomes %2e and a slash %2f, so a host cannot add path parts to the file name.
            // The percent sign is itself encoded, as %25, which keeps the names of different hosts
            // different.
            name += '%';
            name += digits[c >> 4];
            name += digits[c & 15];
        }
    }
    return name;
}

// Whole values keep one decimal, so 2 prints as 2.0; others get up to 16 significant digits, so
// 1.5 prints as 1.5.
std::string formatSeconds(double seconds) {
    char buffer[64];
    if (seconds == double(int64_t(seconds)))
        std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    else
        std::snprintf(buffer, sizeof buffer, "%.16g", seconds);
    return buffer;
}

// Folds the top of the int range into shell-style statuses. 2147483645 gives 129, 2147483637 gives
// 137 and 2147483615 gives 159; anything from 2147483646 up gives 125, and smaller results pass
// unchanged.
int32_t mapStatus(int result) {
    if (result >= 2147483646) return 125;
    if (result >= 2147483615) return 128 + (2147483646 - result);
    return result;
}

// Reads the integer field without looking at the tag, so the key must hold an Integer.
// validateSettings() checks that for the keys used in this file.
int64_t setting(const vx::cvar& settings, const char* key) {
    return int64_t(settings.at(cstr(key)).deref().i_);
}

} // namespace

// Asks a job to stop and returns at once; run() keeps polling it and kills it once cancelDeadline
// has passed. Repeated calls do nothing, so the first deadline stands.
void Cluster::cancel(Job& job) {
    if (job.cancelSent || job.done || !job.process) return;
    job.cancelSent = true;
    // With a connectTimeout of 10 and an interruptGrace of 5 this allows 10 + 2 * 5 + 3 = 23
    // seconds.
    const int64_t seconds =
        setting(settings_, "connectTimeout") + 2 * setting(settings_, "interruptGrace") + 3;
    job.cancelDeadline = now() + seconds * 1000000000;
    try {
        job.process->write(cstr("cancel\n"));
    } catch (const std::exception& e) {
        job.failure = e.what();
    }
    // Closed in a separate try, so that the input ends even when the write failed.
    try {
        job.process->closeInput();
    } catch (const std::exception& e) {
        job.failure = e.what();
    }
}

void Cluster::cancelAll() {
    for (auto& job : jobs_)
        cancel(*job);
}

void Cluster::emitLine(const Job& job, const char* streamName, const cstr& line) {
    const cstr prefix = skein::jobLabel(job) + " " + streamName + ": ";
    if (collectiveLog_ && !loggingDisabled_) *collectiveLog_ << prefix << line << '\n';
    if (verboseNow_) std::cout << prefix << line << '\n';
}

// Does at most one read with a zero deadline, so that a quiet job does not hold up the others in
// run()'s loop. Write errors leave as exceptions and end in failJob().
void Cluster::pump(Job& job, JobStream& stream, bool errorStream) {
    if (stream.closed) return;
    cstr text;
    if (!job.process->read(text, errorStream ? 1 : 0, vx::CCommand::deadline(0.0), false)) return;
    // A read that succeeds with no text is the end of the stream. completeJob() is not reached
    // before both streams have got here.
    if (text.empty()) stream.closed = true;
    if (stream.file && !loggingDisabled_) {
        // The job's own log gets the raw bytes, without labels or line splitting, and is flushed
        // at once so it can be followed during the run.
        stream.file->write(text.data(), std::streamsize(text.size()));
        stream.file->flush();
    }
    // In verbose mode the error output is already on the console line by line, so no tail is kept
    // to print at the end.
    if (errorStream && !verboseNow_) {
        job.errorTail += text;
        if (job.errorTail.size() > kErrorTail) job.errorTail.erase(0, job.errorTail.size() - kErrorTail);
    }
    // Without a collective log or verbose output nothing uses labelled lines, so splitting is
    // skipped.
    if (!verboseNow_ && (!collectiveLog_ || loggingDisabled_)) return;
    const char* name = errorStream ? "err" : "out";
    for (char c : text) {
        if (c == '\n') {
            emitLine(job, name, stream.line);
            stream.line.clear();
            continue;
        }
        stream.line += c;
        if (stream.line.size() >= kLineLimit) {
            emitLine(job, name, stream.line);
            stream.line.clear();
        }
    }
    // Last output without a final newline would otherwise be lost from the labelled output.
    if (stream.closed && !stream.line.empty()) {
        emitLine(job, name, stream.line);
        stream.line.clear();
    }
}

// Runs before startJobs() and needs jobs_ filled. Any failure throws, so no command starts without
// its logs.
void Cluster::prepareLogs() {
    namespace fs = std::filesystem;
    const fs::path root(std::string(settings_.at(cstr("logPath")).asText()));
    fs::create_directories(root);
    const fs::path directory = skein::createRunDirectory(root);
    collectiveLog_ = openLog(directory / "collective.log");
    for (auto& job : jobs_) {
        // Job 0 on host a.b gets a%2eb.0.out and a%2eb.0.err.
        const std::string stem = logFileName(job->host) + "." + std::to_string(job->index);
        job->out.file = openLog(directory / (stem + ".out"));
        job->err.file = openLog(directory / (stem + ".err"));
    }
    std::cout << "Logs: " << directory.string() << std::endl;
}

void Cluster::startJobs(bool& failed) {
    const cstr ssh = settings_.at(cstr("ssh")).asText();
    const int64_t connectTimeout = setting(settings_, "connectTimeout");
    const int64_t grace = setting(settings_, "interruptGrace");
    for (auto& job : jobs_) {
        job->started = now();
        // Only looks at the signal and leaves it in state_, so that run() takes it in its first
        // pass and cancels the jobs already started.
        if (state_.load() != 0) {
            // The status stays at its initial 125, which makes run() count the job as failed.
            job->done = true;
            job->cancelSent = true;
            const cstr line = skein::jobLabel(*job) + ": NOT STARTED (interrupted)";
            std::cout << line << std::endl;
            if (collectiveLog_) *collectiveLog_ << line << '\n';
            continue;
        }
        try {
            const cstr commandLine = skein::sshCommandLine(ssh, *job, connectTimeout, grace);
            job->process = std::make_unique<vx::CCommand>(
                commandLine, vx::CCommand::Input | vx::CCommand::Output | vx::CCommand::Error);
        } catch (const std::exception& e) {
            job->failure = e.what();
            job->done = true;
            const cstr line = skein::jobLabel(*job) + ": FAILED; " + e.what();
            std::cerr << line << std::endl;
            if (collectiveLog_) *collectiveLog_ << line << '\n';
            failed = true;
        }
    }
}

// Called once the process has exited and both streams are closed, so the logs hold all output
// before they are closed here.
void Cluster::completeJob(Job& job) {
    job.status = mapStatus(job.process->wait());
    job.done = true;
    if (!loggingDisabled_) {
        if (job.out.file) job.out.file->close();
        if (job.err.file) job.err.file->close();
    }
    const double elapsed = double(now() - job.started) / 1e9;
    cstr state;
    if (job.cancelSent) {
        // A cancelled job counts as cleanly interrupted only if it ended by itself with 0 or 130.
        // After a kill, or with another status, nothing confirms that the remote side has stopped.
        state = !job.abandoned && (job.status == 0 || job.status == 130)
                    ? cstr("INTERRUPTED")
                    : cstr("INTERRUPTED; remote cleanup unconfirmed");
    } else if (job.status == 0 && job.failure.empty()) {
        state = cstr("SUCCESS");
    } else {
        state = "FAILED (status " + std::to_string(job.status) + ")";
    }
    if (!job.failure.empty()) state += "; " + job.failure;
    const cstr line = skein::jobLabel(job) + ": " + state + "; " + formatSeconds(elapsed) + " seconds";
    if (collectiveLog_ && !loggingDisabled_) *collectiveLog_ << line << '\n';
    const bool success = !job.cancelSent && job.status == 0 && job.failure.empty();
    // The silent setting hides success lines only, and only on the console; the collective log
    // gets every line.
    if (!(success && bool(settings_.at(cstr("silent")).deref()))) std::cout << line << std::endl;
    if (job.status != 0 && !verboseNow_ && !job.errorTail.empty()) {
        std::cerr << skein::jobLabel(job) << " err: " << job.errorTail;
        if (job.errorTail.back() != '\n') std::cerr << '\n';
        std::cerr << std::flush;
    }
}

// Ends a job whose handling threw, for example when its log could not be written, and stops the
// whole run with it.
void Cluster::failJob(Job& job, const char* message) {
    job.failure = message;
    std::cerr << skein::jobLabel(job) << ": " << message << std::endl;
    // Set before the cancelling, so that no other job writes to the logs from here on.
    loggingDisabled_ = true;
    cancelAll();
    job.abandoned = true;
    try {
        job.process->kill(false);
        job.process->wait();
    } catch (...) {
    }
    job.done = true;
}

// Runs the jobs prepared in jobs_ to their end in one thread. Each pass takes a pending signal,
// drains and checks every unfinished job, flushes the collective log and sleeps 10 ms.
int32_t Cluster::run() {
    collectiveLog_.reset();
    loggingDisabled_ = false;
    if (bool(settings_.at(cstr("logging")).deref())) prepareLogs();

    bool failed = false;
    int32_t runSignal = 0;
    startJobs(failed);

    for (;;) {
        // Takes and clears the signal in one step, so one that arrives later is kept for the next
        // pass.
        const int32_t taken = state_.exchange(0);
        if (taken != 0) {
            // A SIGINT does not replace a signal already taken, but any other signal does. SIGINT
            // followed by SIGTERM therefore ends as SIGTERM, and so does the reverse order.
            if (!(taken == SIGINT && runSignal != 0)) runSignal = taken;
            cancelAll();
        }
        bool unfinished = false;
        for (auto& owned : jobs_) {
            Job& job = *owned;
            if (job.done) continue;
            try {
                pump(job, job.out, false);
                pump(job, job.err, true);
                if (job.process->exited()) {
                    const int64_t t = now();
                    // Keeps the first time the exit was seen; the grace period for the streams
                    // counts from there.
                    if (job.exitedAt == std::numeric_limits<int64_t>::max()) job.exitedAt = t;
                    if (!job.out.closed || !job.err.closed) {
                        // Streams can stay open after the process is gone, for instance when a
                        // child has inherited them. After more than 3 seconds the job is marked as
                        // failed.
                        if (!job.abandoned && t - job.exitedAt >= kStreamCloseGrace + 1) {
                            job.failure = "output streams did not close after SSH exited";
                            job.abandoned = true;
                            job.process->kill(false);
                        }
                    } else {
                        completeJob(job);
                    }
                }
                // The abandoned flag keeps the kill from being repeated on each later pass.
                if (job.cancelSent && !job.done && now() >= job.cancelDeadline && !job.abandoned) {
                    job.abandoned = true;
                    job.process->kill(false);
                }
            } catch (const std::exception& e) {
                failJob(job, e.what());
                failed = true;
            }
            // Also set for a job that finished in this pass, so the loop ends one pass later, when
            // it finds every job done.
            unfinished = true;
        }
        if (collectiveLog_ && !loggingDisabled_) {
            try {
                collectiveLog_->flush();
            } catch (const std::exception& e) {
                std::cerr << "vx-skein: collective log failed: " << e.what() << std::endl;
                loggingDisabled_ = true;
                cancelAll();
                failed = true;
            }
        }
        if (verboseNow_) std::cout.flush();
        if (!unfinished) break;
        std::this_thread::sleep_for(kPollInterval);
    }

    for (auto& job : jobs_)
        if (job->status != 0 || !job->failure.empty()) failed = true;
    jobs_.clear();
    if (collectiveLog_) {
        if (!loggingDisabled_) collectiveLog_->close();
        collectiveLog_.reset();
    }
    terminal_.reset(runSignal != 0);
    // SIGINT ends just this run, while any other signal also sets quit_.
    if (runSignal != 0 && runSignal != SIGINT) quit_ = true;
    // A signal outranks the jobs' results: SIGINT (2) gives 130 and SIGTERM (15) gives 143.
    if (runSignal != 0) return 128 + runSignal;
    return failed ? 1 : 0;
}
