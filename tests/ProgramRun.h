#pragma once

// Starts the program (or any executable) as a process and collects what it
// prints on its standard error stream: fork and exec on POSIX systems,
// CreateProcessW on Windows. tests/posix/ and tests/windows/ hold one
// source each.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillbeat::test {

struct ProgramRun {
    bool exited = false; // false when the process died of a signal or could not start
    int status = -1;     // the exit status, 0 to 255
    std::string printed; // everything on the standard error stream, byte for byte
};

struct RunOptions {
    std::filesystem::path directory; // where the process starts; empty: here
    // POSIX only: run as the unprivileged user "nobody" (when the tests run
    // as root), and cap the address space at this many bytes (0: no cap).
    bool unprivileged = false;
    std::uint64_t addressSpace = 0;
};

// Runs exe with args (UTF-8) and waits for it to end.
ProgramRun runProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// A started process that is still running, for runs that overlap.
class StartedProgram {
public:
    StartedProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   const RunOptions& options = {});
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;
    // Waits for the end and returns what the process did.
    ProgramRun wait();

private:
    struct State;
    State* state_;
};

} // namespace quillbeat::test
