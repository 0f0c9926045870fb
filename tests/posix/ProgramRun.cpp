/*
 * Starts a program in a forked child with its standard error on a pipe, then collects what it
 * printed and how it ended. The constructor leaves the child's pid and the pipe's read end in the
 * state, and wait() consumes them once. Without a pid, wait() returns a default result.
 */
#include "tests/ProgramRun.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillbeat::test {

namespace {
constexpr uid_t kNobody = 65534;
}

struct StartedProgram::State {
    pid_t pid = -1;
    int readEnd = -1;
};

StartedProgram::StartedProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                               const RunOptions& options)
    : state_(new State)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(126);
        // Groups go first: after setuid the process may no longer change them.
        if (options.unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(126);
        const rlimit limit{options.addressSpace, options.addressSpace};
        if (options.addressSpace != 0 && setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails; 126 above means the setup failed.
        _exit(127);
    }
    // While the parent held this write end open, the read loop in wait() would never see end of
    // file.
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return;
    }
    state_->pid = pid;
    state_->readEnd = pipeEnds[0];
}

StartedProgram::~StartedProgram()
{
    if (state_->pid > 0)
        wait();
    delete state_;
}

ProgramRun StartedProgram::wait()
{
    ProgramRun run;
    if (state_->pid <= 0)
        return run;
    char buffer[4096];
    // Drained before waitpid, since a child blocked on a full pipe would never exit.
    for (ssize_t got; (got = read(state_->readEnd, buffer, sizeof buffer)) > 0;)
        run.printed.append(buffer, static_cast<std::size_t>(got));
    close(state_->readEnd);
    int status = 0;
    waitpid(state_->pid, &status, 0);
    state_->pid = -1;
    run.exited = WIFEXITED(status);
    // An exit with -1 gives 255, death by signal 9 gives -9.
    run.status = run.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    return run;
}

ProgramRun runProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const RunOptions& options)
{
    return StartedProgram(exe, args, options).wait();
}

} // namespace quillbeat::test
