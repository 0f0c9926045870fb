// The program's console lines as a person at a terminal sees them: through
// a pseudo-terminal under a UTF-8 locale they are UTF-8 text; under another
// locale, and in a pipe whatever the locale, they are the Shift-JIS bytes.
#include "app/CommandLine.h"
#include "model/Console.h"
#include "platform/ConsoleOutput.h"
#include "tests/ProgramRun.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillbeat {
namespace {

using namespace test;

// The example song with a second track named "Café" in Latin-1, whose 0xE9
// is no Shift-JIS character.
const std::string_view kSongHex =
    "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0"
    " 4D 54 72 6B 00 00 00 1D 00 FF 58 04 04 02 18 08 00 FF 51 03 07 A1 20 00 FF 03 05 54 69 74 6C 65"
    " 9E 00 FF 2F 00"
    " 4D 54 72 6B 00 00 00 1E 00 FF 03 04 43 61 66 E9 00 C0 00 00 90 3C 64 8F 00 3C 00 00 40 64 8F 00 40 00 00 FF 2F 00";

std::string linesOf(std::string_view label)
{
    return "; Quillbeat v2.0\n"
           "; Main Header Size 6 byte.\n"
           "; midi format 1\n"
           "; track count 2\n"
           "; Time base   480\n"
           "; Track 0\tTrack Data Size 29 byte.\n" +
           std::string(label) + ":\"Title\"\n" + "; Track 1\tTrack Data Size 30 byte.\n" + std::string(label) +
           ":\"Caf\xE9\"\n" + "done.\n";
}

// Sets the locale variables for the lifetime of the object; nullptr unsets.
class LocaleVariables {
public:
    explicit LocaleVariables(const std::map<std::string, const char*>& values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value)
                setenv(name.c_str(), value, 1);
            else
                unsetenv(name.c_str());
        }
    }
    ~LocaleVariables()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Runs the program in dir on a pseudo-terminal in raw mode (so the terminal
// adds no "\r") and returns everything it wrote there.
std::string runOnTerminal(const fs::path& dir, const std::vector<std::string>& args)
{
    termios raw{};
    cfmakeraw(&raw);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(QUILLBEAT_EXE)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUILLBEAT_EXE, argv.data());
        _exit(127);
    }
    std::string printed;
    if (pid < 0)
        return printed;
    char buffer[4096];
    // Linux reports EIO once the terminal's last writer has gone.
    for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(got));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
    return printed;
}

class Terminal : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        writeFile(dir / "song.mid", bytesOf(kSongHex));
    }
    ScratchDirectory dir;
};

TEST_F(Terminal, Utf8LocaleShowsTheTextsAsUtf8AndEscapesWhatIsNotShiftJis)
{
    const auto label = sourceText(Text::LabelTrackName);
    std::string expected = linesOf(std::string(label.begin(), label.end()));
    expected.replace(expected.find("Caf\xE9"), 4, "Caf\\xE9");

    // The first variable that is set and not empty names the locale.
    for (const std::map<std::string, const char*>& locale :
         {std::map<std::string, const char*>{{"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", "C.UTF-8"}},
          {{"LC_ALL", "ja_JP.utf8"}, {"LC_CTYPE", "C"}, {"LANG", "C"}},
          {{"LC_ALL", ""}, {"LC_CTYPE", "en_US.UTF-8@euro"}, {"LANG", "C"}}}) {
        const LocaleVariables set(locale);
        EXPECT_EQ(runOnTerminal(dir.path(), {"song.mid", "2:2"}), expected);
    }
}

TEST_F(Terminal, OtherLocaleGetsTheShiftJisBytes)
{
    const std::string expected = linesOf(text(Text::LabelTrackName));
    for (const char* lang : {"C", "ja_JP.SJIS", "POSIX"}) {
        const LocaleVariables set({{"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", lang}});
        EXPECT_EQ(runOnTerminal(dir.path(), {"song.mid", "2:2"}), expected) << lang;
    }
    const LocaleVariables unset({{"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", nullptr}});
    EXPECT_EQ(runOnTerminal(dir.path(), {"song.mid", "2:2"}), expected);
}

// The answer to --help goes to the standard output, which is shown the same
// way as the messages.
TEST_F(Terminal, HelpIsUtf8TextUnderAUtf8Locale)
{
    std::string expected;
    for (const Text t : helpTexts()) {
        const auto line = sourceText(t);
        (expected += std::string(line.begin(), line.end())) += '\n';
    }
    const LocaleVariables set(std::map<std::string, const char*>{{"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(runOnTerminal(dir.path(), {"--help"}), expected);
}

TEST_F(Terminal, PipeGetsTheShiftJisBytesUnderAUtf8Locale)
{
    const LocaleVariables set(std::map<std::string, const char*>{{"LC_ALL", "C.UTF-8"}});
    RunOptions options;
    options.directory = dir.path();
    const ProgramRun run = runProgram(QUILLBEAT_EXE, {"song.mid", "2:2"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.printed, linesOf(text(Text::LabelTrackName)));
}

} // namespace
} // namespace quillbeat
