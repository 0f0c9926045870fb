#include "platform/FileSystem.h"

// The parts of the platform layer that every system shares; what differs
// lives in platform/posix/ and platform/windows/.

namespace quillbeat {

ReplacingFile::~ReplacingFile()
{
    discard();
}

bool ReplacingFile::write(const void* data, std::size_t size)
{
    if (!good())
        return false;
    if (size != 0 && std::fwrite(data, 1, size, file_) != size)
        fail();
    size_ += size;
    return good();
}

bool ReplacingFile::flush()
{
    if (!good())
        return false;
    if (std::fflush(file_) != 0)
        fail();
    return good();
}

void ReplacingFile::fail()
{
    error_ = lastSystemError();
    failed_ = true;
}

} // namespace quillbeat
