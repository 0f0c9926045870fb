#pragma once

// The file calls the program makes: reading a whole file and writing a file
// that replaces another only once it is complete. Paths are UTF-8 byte
// strings on every system (on POSIX systems, whatever bytes the file system
// holds); each system's source turns them into what its calls take.
// platform/posix/ and platform/windows/ hold one source each.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace quillbeat {

// An allocator that leaves new elements unset instead of zeroing them, for
// a buffer that is about to be overwritten: reading a file into a zeroed
// buffer would write every byte twice.
template <class T> struct UnsetAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U> UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using FileBytes = std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>>;

// Why a file call failed, as the operating system reports it: an errno value
// on POSIX systems, a system error code on Windows. Never 0 for a failure.
using SystemError = int;

// The reason for the system call that has just failed, taken before any
// other call can change it.
SystemError lastSystemError();

// The operating system's own words for error, without a line break: what
// strerror says on POSIX systems; on Windows the system message, in code
// page 932 like the program's other texts.
std::string systemErrorText(SystemError error);

// Reads the whole file at path. False when it cannot be opened or read
// (a missing file, no read permission, a directory), with the reason in
// *error when error is given; throws std::bad_alloc when it does not fit in
// memory.
bool readWholeFile(const char* path, FileBytes& bytes, SystemError* error = nullptr);

// A file opened for reading piece by piece, at any offset. A regular file
// is read where asked, so that a reader holds only the part it works on.
// Anything else (a pipe, a device) has no size to go by and is read whole
// when it is opened, as far as memory allows.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // False when path cannot be opened or read (a missing file, no read
    // permission, a directory), with the reason in error(); throws
    // std::bad_alloc for a stream larger than memory.
    bool open(const char* path);
    // The file's length in bytes, as it was when it was opened.
    std::uint64_t size() const { return size_; }
    // Reads up to n bytes from offset into `into` and returns how many were
    // read: fewer at the end of the file, or when reading fails.
    std::size_t read(std::uint64_t offset, std::uint8_t* into, std::size_t n);
    // Why the last failed call failed; 0 while none has.
    SystemError error() const { return error_; }

private:
    void close();
    static void closeFile(void* file);
    // Reads n bytes (or fewer, at an error) at offset from the regular file,
    // positioning first unless offset_ is there already.
    std::size_t readFromFile(std::uint64_t offset, std::uint8_t* into, std::size_t n);

    void* file_ = nullptr;     // the system's handle of a regular file
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0; // where the next read starts without positioning
    FileBytes whole_;          // a file that is not a regular file, read when opened
    SystemError error_ = 0;
};

// Whether c separates directories in a path: '/' everywhere, and '\\' too on
// Windows. In UTF-8 no byte of a longer character is ever one of these.
bool isPathSeparator(char c);

// A file written beside its final path and moved over it only when complete,
// so a failed write never leaves a truncated result or destroys the file that
// was there before. The temporary file has a name of its own, created
// exclusively, so neither a user's file nor another run's is ever written.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile(); // removes the temporary file unless commit() succeeded

    // Creates a new, uniquely named temporary file in path's directory.
    // False when it cannot.
    bool open(const char* path);
    // Writes and reports whether the file is still in a good state.
    bool write(const void* data, std::size_t size);
    // Bytes written so far.
    std::uint64_t size() const { return size_; }
    // Replaces bytes written before, at offset, and goes on writing at the
    // end; reports whether the file is still in a good state.
    bool writeAt(std::uint64_t offset, const void* data, std::size_t size);
    // Hands what was written to the operating system.
    bool flush();
    bool good() const { return file_ != nullptr && !failed_; }
    // Closes the temporary file and moves it over the final path in one
    // step: the path names either the old file or the whole new one.
    bool commit();
    // Why the last failed call failed; 0 while none has.
    SystemError error() const { return error_; }

private:
    void fail();
    void discard();

    std::FILE* file_ = nullptr;
    std::string finalPath_;
    std::string tempPath_;
    std::uint64_t size_ = 0;
    bool failed_ = false;
    SystemError error_ = 0;
};

} // namespace quillbeat
