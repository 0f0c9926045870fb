#include "platform/MemoryAdvice.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quillbeat {

// A buffer of hundreds of megabytes written once from front to back takes,
// in 4 KiB pages, a page fault for every 4 KiB, and on Linux the faults cost
// more time than decoding the events written there; huge pages cut their
// number 512-fold. Without transparent huge pages nothing changes, and
// memory that is never written stays untouched either way. A buffer under
// 4 MiB is left alone, since rounding its last page up to 2 MiB could cost
// half its size again; the large buffers advised here are a track's store,
// which gives back its unused end once filled, and the reader's buffer for
// one chunk, which is reused.
void adviseHugePages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kSmallestAdvised = std::size_t{4} << 20;
    const long page = sysconf(_SC_PAGESIZE);
    if (bytes < kSmallestAdvised || page <= 0)
        return;
    const auto pageSize = static_cast<std::uintptr_t>(page);
    // madvise wants whole pages: only those wholly inside the buffer.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + pageSize - 1) / pageSize * pageSize;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / pageSize * pageSize;
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

} // namespace quillbeat
