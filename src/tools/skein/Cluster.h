// The one object of vx-skein: signal state, terminal, settings, the local machine and the jobs of
// the current run. Answers the builtins and receives the program's routed signals.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "Job.h"
#include "Terminal.h"
#include "vx/CHandler.h"
#include "vx/CProgram.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

class Cluster : public vx::CHandler, public vx::CProgramDelegate {
public:
    Cluster();
    ~Cluster() override;
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    // Builtins: exit, quit, cd, change, reconfigure; false for any other word.
    bool handle(vx::cvar& request) override;
    // Runs on the program's signal thread: records hang-up, interrupt, quit and terminate.
    void signal(int signal) override;

    // Validates a copy of `settings` and installs it only when every check passes.
    void configure(const vx::cvar& settings);
    // Carries out one trimmed, non-empty input line; returns its status.
    int32_t dispatch(vx::cstr line);
    // Abandons what a failed dispatch left of a run; never throws.
    void clearJobs() noexcept;
    // Runs the jobs of `jobs_` to their end; 0, 1 or 128 + a signal number.
    int32_t run();
    // Asks one job to stop; failures are recorded in the job.
    void cancel(Job& job);
    // Moves what one stream of a job has buffered to its log file, error tail and labelled lines.
    void pump(Job& job, JobStream& stream, bool errorStream);
    void emitLine(const Job& job, const char* streamName, const vx::cstr& line);

    std::atomic<int32_t> state_{0};
    skein::Terminal terminal_;
    vx::cvar settings_;
    vx::cstr host_;
    uint64_t hardwareThreads_ = 1;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::unique_ptr<std::ofstream> collectiveLog_;
    bool quit_ = false;
    bool loggingDisabled_ = false;
    bool verboseNow_ = false;

private:
    void changeDirectory(const vx::cstr& argument);
    void reloadSettings();
    void cancelAll();
    void completeJob(Job& job);
    void failJob(Job& job, const char* message);
    void prepareLogs();
    void startJobs(bool& failed);
};
