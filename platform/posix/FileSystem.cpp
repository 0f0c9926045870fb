#include "platform/FileSystem.h"

#include "platform/MemoryAdvice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

bool readWholeFile(const char* path, FileBytes& bytes, SystemError* error)
{
    const auto fail = [error](SystemError reason) {
        if (error)
            *error = reason;
        return false;
    };
    bytes.clear();
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return fail(lastSystemError());
    std::setvbuf(file, nullptr, _IONBF, 0);

    // The size is a hint for one allocation; a pipe or a file that grows is
    // read on in blocks until its end.
    long long size = -1;
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        const SystemError reason = S_ISDIR(info.st_mode) ? EISDIR : lastSystemError();
        std::fclose(file);
        return fail(reason);
    }
    if (S_ISREG(info.st_mode))
        size = static_cast<long long>(info.st_size);

    std::size_t used = 0;
    try {
        bytes.resize(size > 0 ? static_cast<std::size_t>(size) + 1 : std::size_t{1} << 16);
        adviseHugePages(bytes.data(), bytes.size());
        for (;;) {
            if (used == bytes.size())
                bytes.resize(bytes.size() * 2);
            const std::size_t got = std::fread(bytes.data() + used, 1, bytes.size() - used, file);
            used += got;
            if (got == 0)
                break;
        }
    } catch (const std::bad_alloc&) {
        // A file larger than memory, or an endless device such as /dev/zero:
        // the run ends with its message for running out of memory.
        std::fclose(file);
        bytes = {};
        throw;
    }
    const bool ok = std::ferror(file) == 0;
    const SystemError reason = ok ? 0 : lastSystemError();
    std::fclose(file);
    bytes.resize(used);
    return ok || fail(reason);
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
    return true;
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
