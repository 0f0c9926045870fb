#include "platform/FileSystem.h"

#include "platform/windows/WideText.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace quillbeat {
namespace {

// Closes a handle when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle()
    {
        if (valid())
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// The first bytes of name, at most limit of them, cut before a character
// rather than inside one.
std::string headOf(const std::string& name, std::size_t limit)
{
    if (name.size() <= limit)
        return name;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return name.substr(0, end);
}

// Six letters and digits that differ from call to call and from process to
// process.
std::string uniqueSuffix()
{
    static unsigned long long counter = 0;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    unsigned long long x = static_cast<unsigned long long>(now.QuadPart) ^
                           (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
    // Mixed so that neighbouring counters give unrelated names.
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i, x /= 36)
        suffix += kLetters[x % 36];
    return suffix;
}

} // namespace

SystemError lastSystemError()
{
    const DWORD code = GetLastError();
    return code != 0 ? static_cast<SystemError>(code) : ERROR_GEN_FAILURE;
}

std::string systemErrorText(SystemError error)
{
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring wide = length != 0 ? std::wstring(message, length) : L"error " + std::to_wstring(error);
    LocalFree(message);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
        wide.pop_back();
    // In code page 932, as the console line that carries it is decoded.
    const int size = WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

void InputFile::closeFile(void* file)
{
    CloseHandle(static_cast<HANDLE>(file));
}

bool InputFile::open(const char* path)
{
    close();
    HANDLE const handle = CreateFileW(widen(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // A directory cannot be opened this way, so it fails here.
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = lastSystemError();
        return false;
    }
    LARGE_INTEGER size{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size)) {
        file_ = handle;
        size_ = size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
        return true;
    }

    // A pipe or a device has no size: it is read to its end now. A stream
    // larger than memory throws std::bad_alloc: the run ends with its
    // message for running out of memory.
    const Handle stream(handle);
    std::size_t used = 0;
    try {
        whole_.resize(std::size_t{1} << 16);
        for (;;) {
            if (used == whole_.size())
                whole_.resize(whole_.size() * 2);
            // ReadFile counts in 32 bits: at most 1 GiB per call.
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(whole_.size() - used, std::size_t{1} << 30));
            DWORD got = 0;
            if (!ReadFile(stream.get(), whole_.data() + used, want, &got, nullptr)) {
                // The writing end of a pipe closed: the end of the input.
                if (GetLastError() == ERROR_BROKEN_PIPE)
                    break;
                error_ = lastSystemError();
                whole_ = {};
                return false;
            }
            used += got;
            if (got == 0)
                break;
        }
    } catch (const std::bad_alloc&) {
        whole_ = {};
        throw;
    }
    whole_.resize(used);
    size_ = used;
    return true;
}

std::size_t InputFile::readFromFile(std::uint64_t offset, std::uint8_t* into, std::size_t n)
{
    HANDLE const handle = static_cast<HANDLE>(file_);
    if (offset != offset_) {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (offset > static_cast<std::uint64_t>(INT64_MAX) || !SetFilePointerEx(handle, to, nullptr, FILE_BEGIN)) {
            error_ = lastSystemError();
            return 0;
        }
    }
    std::size_t got = 0;
    while (got < n) {
        // ReadFile counts in 32 bits: at most 1 GiB per call.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, std::size_t{1} << 30));
        DWORD more = 0;
        if (!ReadFile(handle, into + got, want, &more, nullptr)) {
            error_ = lastSystemError();
            break;
        }
        if (more == 0) {
            error_ = ERROR_HANDLE_EOF; // the file shrank
            break;
        }
        got += more;
    }
    return got;
}

bool isPathSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool ReplacingFile::open(const char* path)
{
    discard();
    finalPath_ = path;
    std::size_t nameStart = 0;
    for (std::size_t i = 0; i < finalPath_.size(); ++i)
        if (isPathSeparator(finalPath_[i]) || finalPath_[i] == ':')
            nameStart = i + 1;
    const std::string dir = finalPath_.substr(0, nameStart);
    const std::string name = headOf(finalPath_.substr(nameStart), 64);

    // CREATE_NEW fails when the name exists, so the file is this run's
    // alone; another name is tried then.
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        tempPath_ = dir + "." + name + "." + uniqueSuffix();
        handle = CreateFileW(widen(tempPath_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = lastSystemError();
        tempPath_.clear();
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    file_ = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!file_) {
        error_ = ERROR_TOO_MANY_OPEN_FILES;
        if (fd < 0)
            CloseHandle(handle);
        else
            _close(fd);
        DeleteFileW(widen(tempPath_).c_str());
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
    // offset is at most size_, so it fits a signed 64-bit offset.
    if (offset > size_ || size > size_ - offset || std::fflush(file_) != 0 ||
        _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET) != 0 || std::fwrite(data, 1, size, file_) != size ||
        std::fflush(file_) != 0 || _fseeki64(file_, 0, SEEK_END) != 0)
        fail();
    return good();
}

bool ReplacingFile::commit()
{
    if (!good())
        return false;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    // Fails, leaving the old file, when another process holds the output
    // open without allowing it to be replaced.
    if (!closed || !MoveFileExW(widen(tempPath_).c_str(), widen(finalPath_).c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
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
        DeleteFileW(widen(tempPath_).c_str());
        tempPath_.clear();
    }
}

} // namespace quillbeat
