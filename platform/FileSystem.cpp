/*
 * Reads files by offset and tracks the state of a file being written, leaving opening and
 * positioning to each system's source. A read is cut to the size known since opening, then served
 * from whole_ when there is no handle, else from the file. For writing, the first failure sticks:
 * good() turns false and later writes and flushes return at once.
 */
#include "platform/FileSystem.h"

// The parts of the platform layer that every system shares; what differs
// lives in platform/posix/ and platform/windows/.

#include <cstring>
#include <limits>
#include <new>

namespace quillbeat {

bool readWholeFile(const char* path, FileBytes& bytes, SystemError* error)
{
    bytes.clear();
    InputFile file;
    if (file.open(path)) {
        if (file.size() > std::numeric_limits<std::size_t>::max())
            throw std::bad_alloc();
        bytes.resize(static_cast<std::size_t>(file.size()));
        // A short read counts as failure, even though bytes then keeps its full size.
        if (file.read(0, bytes.data(), bytes.size()) == bytes.size())
            return true;
    }
    if (error)
        *error = file.error();
    return false;
}

InputFile::~InputFile()
{
    close();
}

void InputFile::close()
{
    if (file_)
        closeFile(file_);
    file_ = nullptr;
    whole_ = {};
    size_ = 0;
    offset_ = 0;
    error_ = 0;
}

std::size_t InputFile::read(std::uint64_t offset, std::uint8_t* into, std::size_t n)
{
    if (offset >= size_)
        return 0;
    // The subtraction cannot wrap, as offset is below size_ here: with size_ 100, offset 90 and n
    // 20, n becomes 10.
    if (n > size_ - offset)
        n = static_cast<std::size_t>(size_ - offset);
    if (!file_) {
        std::memcpy(into, whole_.data() + static_cast<std::size_t>(offset), n);
        return n;
    }
    const std::size_t got = readFromFile(offset, into, n);
    // After a read error or in a file that shrank, the next read positions anew.
    offset_ = got < n ? size_ + 1 : offset + got;
    return got;
}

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
