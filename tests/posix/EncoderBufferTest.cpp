// The encoder's buffer when memory runs out, in a child process whose
// address space is limited.
#include "smf/ByteWriter.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <new>
#include <vector>

namespace quillbeat {
namespace {

// The buffer fails only at its limit. Memory that runs out while a track is
// encoded ends the whole run with its own message, so the buffer throws
// instead of failing a write that would be reported as an encoding error;
// only a reservation, a hint, fails quietly. Run in a child process whose
// address space has room for 64 MiB more.
TEST(EncoderBuffer, RunningOutOfMemoryThrowsAndAFailedReservationDoesNot)
{
#ifdef QUILLBEAT_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        if (!(statm >> pages))
            _exit(10);
        const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 20);
        const rlimit space{limit, limit};
        if (setrlimit(RLIMIT_AS, &space) != 0)
            _exit(11);
        ByteWriter out;
        out.reserve(std::size_t{1} << 30);
        if (!out.failed())
            _exit(12);
        out.clear();
        const std::vector<std::uint8_t> block(1 << 16, 0x90);
        try {
            while (!out.failed())
                out.write(block);
        } catch (const std::bad_alloc&) {
            _exit(0);
        }
        _exit(13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no address space size, 11: no limit, 12: the reservation "
                                         "did not fail, 13: the buffer failed instead of throwing";
}

} // namespace
} // namespace quillbeat
