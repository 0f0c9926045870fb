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

// A program of the CMake that configured this build (CMAKE_COMMAND,
// CMAKE_CPACK_COMMAND), so that the test does not depend on which comes
// first on the PATH.
std::string cmakeProgram(const std::string& variable, const std::string& fallback)
{
    std::ifstream cache(fs::path(QUILLBEAT_BUILD_DIR) / "CMakeCache.txt");
    const std::string key = variable + ":INTERNAL=";
    for (std::string line; std::getline(cache, line);)
        if (line.starts_with(key))
            return shellQuoted(line.substr(key.size()));
    return fallback;
}

std::string cmakeCommand()
{
    return cmakeProgram("CMAKE_COMMAND", "cmake");
}

const fs::path kSourceDir = fs::path(QUILLBEAT_TEST_DATA) / ".." / "..";

// The bytes of a gzip file, or "" when it cannot be read.
std::string gunzipped(const fs::path& path, const fs::path& scratch)
{
    if (runShell("gzip -dc " + shellQuoted(path) + " >" + shellQuoted(scratch)) != 0)
        return "";
    return contentsOf(scratch);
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
    static fs::path manPage() { return prefix() / "share" / "man" / "man1" / "Quillbeat.1.gz"; }
    static fs::path docDir() { return prefix() / "share" / "doc" / "quillbeat"; }

    static inline fs::path root_;
    static inline int installStatus_ = -1;
};

TEST_F(InstallTest, PutsTheExecutableTheManualPageAndTheDocumentsUnderThePrefix)
{
    ASSERT_TRUE(fs::is_regular_file(executable()));
    EXPECT_NE(fs::status(executable()).permissions() & fs::perms::owner_exec, fs::perms::none);
    ASSERT_TRUE(fs::is_regular_file(manPage()));
    EXPECT_EQ(gunzipped(manPage(), root_ / "page"), contentsOf(kSourceDir / "doc" / "Quillbeat.1"));
    EXPECT_EQ(gunzipped(docDir() / "changelog.gz", root_ / "changelog"),
              contentsOf(kSourceDir / "packaging" / "changelog"));
    const std::string copyright = contentsOf(docDir() / "copyright");
    EXPECT_NE(copyright.find("\nLicense: Expat\n Permission is hereby granted"), std::string::npos) << copyright;
    EXPECT_NE(copyright.find("\n .\n THE SOFTWARE IS PROVIDED \"AS IS\""), std::string::npos) << copyright;
}

// Commands are lower case on Unix: quillbeat and its manual page lead to
// the real ones.
TEST_F(InstallTest, LowerCaseNamesLinkToTheExecutableAndTheManualPage)
{
    EXPECT_EQ(fs::read_symlink(prefix() / "bin" / "quillbeat"), "Quillbeat");
    EXPECT_EQ(fs::read_symlink(manPage().parent_path() / "quillbeat.1.gz"), "Quillbeat.1.gz");
    EXPECT_EQ(runShell(shellQuoted(prefix() / "bin" / "quillbeat") + " --version >" + shellQuoted(root_ / "version")),
              0);
    EXPECT_EQ(contentsOf(root_ / "version"), "; Quillbeat v2.0\n");
}

// The installed binary stands on its own: run from another directory on a
// copy of the bundled example, it writes its result beside the copy.
TEST_F(InstallTest, InstalledExecutableStretchesTheBundledExample)
{
    const fs::path work = root_ / "work";
    fs::create_directories(work);
    fs::copy_file(kSourceDir / "examples" / "song.mid",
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
    const int status = runShell("gzip -dc " + shellQuoted(manPage()) + " | groff -k -t -ww -z -man -Tutf8 2>" +
                                shellQuoted(warnings));

    EXPECT_EQ(status, 0);
    EXPECT_EQ(contentsOf(warnings), "");
}

// The Debian package that cpack builds from this build passes lintian
// without an error or a warning.
TEST_F(InstallTest, DebianPackageIsLintianClean)
{
    if (runShell("command -v lintian >/dev/null 2>&1 && command -v dpkg-shlibdeps >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "lintian or dpkg-shlibdeps is not installed";

    const fs::path packages = root_ / "packages";
    const fs::path log = root_ / "cpack.log";
    ASSERT_EQ(runShell(cmakeProgram("CMAKE_CPACK_COMMAND", "cpack") + " --config " +
                       shellQuoted(fs::path(QUILLBEAT_BUILD_DIR) / "CPackConfig.cmake") + " -B " +
                       shellQuoted(packages) + " >" + shellQuoted(log) + " 2>&1"),
              0)
        << contentsOf(log);
    fs::path package;
    for (const fs::directory_entry& entry : fs::directory_iterator(packages))
        if (entry.path().extension() == ".deb")
            package = entry.path();
    ASSERT_FALSE(package.empty()) << contentsOf(log);

    const fs::path report = root_ / "lintian.txt";
    const int status = runShell("lintian --fail-on error,warning " + shellQuoted(package) + " >" +
                                shellQuoted(report) + " 2>&1");
    const std::string printed = contentsOf(report);
    EXPECT_EQ(status, 0) << printed;
    EXPECT_EQ(printed.find("E: "), std::string::npos) << printed;
    EXPECT_EQ(printed.find("W: "), std::string::npos) << printed;
}

} // namespace
} // namespace quillbeat
