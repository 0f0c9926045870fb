#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace quillbeat {

SystemError lastSystemError()
{
    return errno != 0 ? errno : EIO;
}

std::string systemErrorText(SystemError error)
{
    return std::strerror(error);
}

namespace {

std::FILE* fileOf(void* handle)
{
    return static_cast<std::FILE*>(handle);
}

// Reads from file until its end into bytes, growing them as needed. False
// when a read fails. A stream larger than memory, or an endless device such
// as /dev/zero, throws std::bad_alloc: the run ends with its message for
// running out of memory.
bool readToEnd(std::FILE* file, FileBytes& bytes)
{
    std::size_t used = 0;
    bytes.resize(std::size_t{1} << 16);
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        const std::size_t got = std::fread(bytes.data() + used, 1, bytes.size() - used, file);
        used += got;
        if (got == 0)
            break;
    }
    bytes.resize(used);
    return std::ferror(file) == 0;
}

bool seekTo(std::FILE* file, std::uint64_t offset)
{
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

} // namespace

void InputFile::closeFile(void* file)
{
    std::fclose(fileOf(file));
}

bool InputFile::open(const char* path)
{
    close();
    std::FILE* const file = std::fopen(path, "rb");
    if (!file) {
        error_ = lastSystemError();
        return false;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        error_ = S_ISDIR(info.st_mode) ? EISDIR : lastSystemError();
        std::fclose(file);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        bool read = false;
        try {
            read = readToEnd(file, whole_);
        } catch (...) {
            std::fclose(file);
            whole_ = {};
            throw;
        }
        if (!read)
            error_ = lastSystemError();
        std::fclose(file);
        size_ = whole_.size();
        return read;
    }
    file_ = file;
    size_ = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return true;
}

std::size_t InputFile::readFromFile(std::uint64_t offset, std::uint8_t* into, std::size_t n)
{
    std::FILE* const file = fileOf(file_);
    if (offset != offset_ && !seekTo(file, offset)) {
        error_ = lastSystemError();
        return 0;
    }
    std::size_t got = 0;
    while (got < n) {
        const std::size_t more = std::fread(into + got, 1, n - got, file);
        if (more == 0)
            break;
        got += more;
    }
    if (got < n) {
        // A read error, or a file that shrank.
        error_ = std::ferror(file) ? lastSystemError() : EIO;
        std::clearerr(file);
    }
    return got;
}

bool isPathSeparator(char c)
{
    return c == '/';
}

bool ReplacingFile::open(const char* path)
{
    discard();
    finalPath_ = path;
    std::string dir;
    std::string name = finalPath_;
    if (const auto slash = finalPath_.rfind('/'); slash != std::string::npos) {
        dir = finalPath_.substr(0, slash + 1);
        name = finalPath_.substr(slash + 1);
    }
    // At most 64 bytes of the name: the temporary name must stay within the
    // file system's name limit wherever the output's own name does.
    tempPath_ = dir + "." + name.substr(0, 64) + ".XXXXXX";
    const int fd = mkstemp(tempPath_.data());
    if (fd < 0) {
        error_ = lastSystemError();
        tempPath_.clear();
        return false;
    }
    // mkstemp makes the file private; the result gets the permissions a
    // newly created file would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (!file_) {
        error_ = lastSystemError();
        close(fd);
        std::remove(tempPath_.c_str());
        tempPath_.clear();
        return false;
    }
    failed_ = false;
    error_ = 0;
    size_ = 0;
    return true;
}

bool ReplacingFile::writeAt(std::uint64_t offset, const void* data, std::size_t size)
{
    if (!good())
        return false;
    if (offset > size_ || size > size_ - offset || std::fflush(file_) != 0 || !seekTo(file_, offset) ||
        std::fwrite(data, 1, size, file_) != size || std::fflush(file_) != 0 || fseeko(file_, 0, SEEK_END) != 0)
        fail();
    return good();
}

bool ReplacingFile::commit()
{
    if (!good())
        return false;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed || std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
        fail();
        discard();
        return false;
    }
    tempPath_.clear();
    return true;
}

void ReplacingFile::discard()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        std::remove(tempPath_.c_str());
        tempPath_.clear();
    }
}

} // namespace quillbeat
