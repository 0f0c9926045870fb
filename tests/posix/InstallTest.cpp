// Installs the build into a temporary prefix, as a user or a package build
// would, and checks what lands there.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quillbeat {
namespace {

namespace fs = std::filesystem;

// The shell status of command: its exit code, or -1 when it did not exit.
int runShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string shellQuoted(const fs::path& path)
{
    std::string out = "'";
    for (char c : path.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cmake that configured this build, so that the test does not depend on
// which cmake comes first on the PATH.
std::string cmakeCommand()
{
    std::ifstream cache(fs::path(QUILLBEAT_BUILD_DIR) / "CMakeCache.txt");
    const std::string key = "CMAKE_COMMAND:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
        if (line.starts_with(key))
            return shellQuoted(line.substr(key.size()));
    return "cmake";
}

class InstallTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = (fs::temp_directory_path() / "quillbeat-install-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        installStatus_ = runShell(cmakeCommand() + " --install " + shellQuoted(QUILLBEAT_BUILD_DIR) +
                                  " --prefix " + shellQuoted(prefix()) + " >" +
                                  shellQuoted(root_ / "install.log") + " 2>&1");
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void SetUp() override
    {
        ASSERT_EQ(installStatus_, 0) << contentsOf(root_ / "install.log");
    }

    static fs::path prefix() { return root_ / "prefix"; }
    static fs::path executable() { return prefix() / "bin" / "Quillbeat"; }
    static fs::path manPage() { return prefix() / "share" / "man" / "man1" / "Quillbeat.1"; }

    static inline fs::path root_;
    static inline int installStatus_ = -1;
};

TEST_F(InstallTest, PutsTheExecutableAndTheManualPageUnderThePrefix)
{
    ASSERT_TRUE(fs::is_regular_file(executable()));
    EXPECT_NE(fs::status(executable()).permissions() & fs::perms::owner_exec, fs::perms::none);
    ASSERT_TRUE(fs::is_regular_file(manPage()));
    EXPECT_TRUE(contentsOf(manPage()).find(".SH DIAGNOSTICS") != std::string::npos);
}

// The installed binary stands on its own: run from another directory on a
// copy of the bundled example, it writes its result beside the copy.
TEST_F(InstallTest, InstalledExecutableStretchesTheBundledExample)
{
    const fs::path work = root_ / "work";
    fs::create_directories(work);
    fs::copy_file(fs::path(QUILLBEAT_TEST_DATA) / ".." / ".." / "examples" / "song.mid",
                  work / "song.mid", fs::copy_options::overwrite_existing);

    const int status = runShell("cd " + shellQuoted(work) + " && " + shellQuoted(executable()) +
                                " song.mid 2:2 2>stderr.txt");

    EXPECT_EQ(status, 0) << contentsOf(work / "stderr.txt");
    ASSERT_TRUE(fs::is_regular_file(work / "song_.mid"));
    EXPECT_EQ(fs::file_size(work / "song_.mid"), 89u);
}

// -k: the page is UTF-8 (the Japanese messages); -t: it holds tables.
TEST_F(InstallTest, ManualPageRendersWithoutWarnings)
{
    if (runShell("command -v groff >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "groff is not installed";

    const fs::path warnings = root_ / "groff.txt";
    const int status = runShell("groff -k -t -ww -z -man -Tutf8 " + shellQuoted(manPage()) + " 2>" +
                                shellQuoted(warnings));

    EXPECT_EQ(status, 0);
    EXPECT_EQ(contentsOf(warnings), "");
}

} // namespace
} // namespace quillbeat
