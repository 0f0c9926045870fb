#pragma once

// Every call into the operating system's file system and locale lives here;
// the stages above work on bytes in memory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quillbeat {

// Reads the whole file at path. False when it cannot be opened or read
// (a missing file, no read permission, a directory).
bool readWholeFile(const char* path, std::vector<std::uint8_t>& bytes);

// The locale step that precedes every file access. POSIX systems pass path
// bytes through unchanged and need no locale; Windows selects the Japanese
// code page so that Shift-JIS paths reach the file system as typed.
void installFileLocale();

// A file written beside its final path and moved over it only when complete,
// so a failed write never leaves a truncated result or destroys the file that
// was there before.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile(); // removes the temporary file unless commit() succeeded

    // Creates the temporary file in path's directory. False when it cannot.
    bool open(const char* path);
    // Writes and reports whether the file is still in a good state.
    bool write(const void* data, std::size_t size);
    // Hands what was written to the operating system.
    bool flush();
    bool good() const { return file_ != nullptr && !failed_; }
    // Closes the temporary file and renames it over the final path.
    bool commit();

private:
    void discard();

    std::FILE* file_ = nullptr;
    std::string finalPath_;
    std::string tempPath_;
    bool failed_ = false;
};

} // namespace quillbeat
