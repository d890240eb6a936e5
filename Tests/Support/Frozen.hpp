#pragma once
// Stops processes with SIGSTOP and lets them go on with SIGCONT, at the latest when it goes out of scope, so
// that a failing test leaves no frozen server process behind in the shared cluster.

#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

namespace testsupport {

class Frozen {
public:
    explicit Frozen(std::vector<int> pids) : pids_(std::move(pids)) {
        for (int pid : pids_) EXPECT_EQ(::kill(pid, SIGSTOP), 0) << "process " << pid;
    }
    ~Frozen() { thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    void thaw() {
        for (int pid : pids_) ::kill(pid, SIGCONT);
        pids_.clear();
    }

private:
    std::vector<int> pids_;
};

}  // namespace testsupport
