#include "tests/ProgramRun.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <string>

namespace quillbeat::test {
namespace {

// One argument quoted as the C runtime and CommandLineToArgvW split them:
// backslashes are literal except before a double quote.
std::wstring quoted(const std::wstring& argument)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote: one backslash and
        // a quote become three and the quote.
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled or they would escape it.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

} // namespace

struct StartedProgram::State {
    PROCESS_INFORMATION process{};
    HANDLE readEnd = nullptr;
    bool started = false;
    DWORD startError = 0; // why the process could not start
};

StartedProgram::StartedProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                               const RunOptions& options)
    : state_(new State)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&state_->readEnd, &writeEnd, &inherit, 0)) {
        state_->startError = GetLastError();
        return;
    }
    SetHandleInformation(state_->readEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = quoted(exe.wstring());
    for (const std::string& a : args)
        commandLine += L" " + quoted(widen(a));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = writeEnd;
    const std::wstring directory = options.directory.wstring();
    // Under wine the first start of a program in a fresh prefix can fail
    // while the prefix is still being set up; a start is tried a few times
    // before the run counts as one that could not start.
    for (int attempt = 0; attempt < 5 && !state_->started; ++attempt) {
        if (attempt > 0)
            Sleep(500);
        state_->started = CreateProcessW(exe.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                         nullptr, directory.empty() ? nullptr : directory.c_str(), &startup,
                                         &state_->process) != 0;
        if (!state_->started)
            state_->startError = GetLastError();
    }
    CloseHandle(writeEnd);
}

StartedProgram::~StartedProgram()
{
    if (state_->started)
        wait();
    if (state_->readEnd)
        CloseHandle(state_->readEnd);
    delete state_;
}

ProgramRun StartedProgram::wait()
{
    ProgramRun run;
    if (!state_->started) {
        run.printed = "the process could not start: error " + std::to_string(state_->startError);
        return run;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(state_->readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        run.printed.append(buffer, got);
    WaitForSingleObject(state_->process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(state_->process.hProcess, &code);
    CloseHandle(state_->process.hProcess);
    CloseHandle(state_->process.hThread);
    state_->started = false;
    run.exited = true;
    run.status = static_cast<int>(code);
    return run;
}

ProgramRun runProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      const RunOptions& options)
{
    return StartedProgram(exe, args, options).wait();
}

} // namespace quillbeat::test
