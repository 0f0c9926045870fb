#pragma once

// Helpers the tests share: bytes written as hex text, track dumps, files and
// scratch directories.

#include "bench/TakeGenerator.h"
#include "model/Console.h"
#include "model/Cp932.h"
#include "model/MidiTrack.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// AddressSanitizer reserves terabytes of address space up front, so a test
// that limits the address space of a process cannot run under it.
#if defined(__SANITIZE_ADDRESS__)
#define QUILLBEAT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLBEAT_ADDRESS_SANITIZER 1
#endif
#endif

namespace quillbeat::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// "4D 54 68 64" -> the bytes. Blanks and line breaks separate bytes, and
// "00*4090" stands for 4090 bytes of 00.
inline Bytes bytesOf(std::string_view hex)
{
    Bytes bytes;
    std::size_t i = 0;
    while (i < hex.size()) {
        if (hex[i] == ' ' || hex[i] == '\n') {
            ++i;
            continue;
        }
        std::uint8_t byte = 0;
        auto [end, error] = std::from_chars(hex.data() + i, hex.data() + std::min(i + 2, hex.size()), byte, 16);
        EXPECT_TRUE(error == std::errc{} && end == hex.data() + i + 2) << "bad hex at " << i << ": " << hex;
        if (error != std::errc{})
            return bytes;
        std::size_t times = 1;
        if (end < hex.data() + hex.size() && *end == '*')
            end = std::from_chars(end + 1, hex.data() + hex.size(), times).ptr;
        bytes.insert(bytes.end(), times, byte);
        i = static_cast<std::size_t>(end - hex.data());
    }
    return bytes;
}

// A Standard MIDI File of division 480 with these track chunks' events.
inline Bytes fileOf(std::uint8_t format, const std::vector<Bytes>& tracks)
{
    Bytes bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, format, 0, static_cast<std::uint8_t>(tracks.size()), 0x01, 0xE0};
    for (const Bytes& events : tracks) {
        bytes.insert(bytes.end(), {'M', 'T', 'r', 'k'});
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(events.size() >> shift));
        bytes.insert(bytes.end(), events.begin(), events.end());
    }
    return bytes;
}

// The score played as a take with a tap track (see bench::makeTake), its
// notes not listed: the take's bytes, or none where it cannot be played.
inline Bytes takeOf(const Bytes& score)
{
    bench::TakeOptions options;
    options.recordNotes = false;
    std::string error;
    const std::optional<bench::Take> take = bench::makeTake(score, options, error);
    EXPECT_TRUE(take) << error;
    return take ? take->bytes : Bytes{};
}

// FNV-1a, 64 bits: a checksum of bytes that must stay the same on every
// platform.
inline std::uint64_t checksum(std::span<const std::uint8_t> bytes)
{
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (std::uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001B3u;
    }
    return hash;
}

inline std::string hexByte(std::uint8_t b)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[b >> 4], kDigits[b & 0xF]};
}

// The bytes as "4D 54 68 64".
inline std::string hexOf(std::span<const std::uint8_t> bytes)
{
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty())
            out += ' ';
        out += hexByte(b);
    }
    return out;
}

inline std::string hexOf(std::string_view bytes)
{
    return hexOf(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// One line per track: "tick ST D1 D2" per event, with " [payload]" for the
// events of status 0xF0-0xFF, events separated by " | ".
inline std::string dump(const MidiTrack& track)
{
    std::string out;
    for (auto it = track.begin(); it != track.end(); ++it) {
        if (!out.empty())
            out += " | ";
        out += std::to_string(it->tick);
        for (std::uint8_t b : {it->status, it->data1, it->data2}) {
            out += ' ';
            out += hexByte(b);
        }
        if (it->status >= 0xF0) {
            out += " [";
            out += hexOf(track.payload(it.position()));
            out += ']';
        }
    }
    return out;
}

inline std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Bytes bytesIn(const fs::path& path)
{
    const std::string contents = contentsOf(path);
    return {contents.begin(), contents.end()};
}

inline void writeFile(const fs::path& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline void writeFile(const fs::path& path, std::string_view bytes)
{
    writeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A path as the program takes it: UTF-8 bytes on every system.
inline std::string utf8Of(const fs::path& path)
{
    const std::u8string bytes = path.u8string();
    return {bytes.begin(), bytes.end()};
}

// What the platform layer reports for a file that is not there, and for a
// path whose directory is not there: errno values on POSIX systems, system
// error codes on Windows.
#ifdef _WIN32
inline constexpr SystemError kFileNotFound = 2; // ERROR_FILE_NOT_FOUND
inline constexpr SystemError kPathNotFound = 3; // ERROR_PATH_NOT_FOUND
#else
inline constexpr SystemError kFileNotFound = ENOENT;
inline constexpr SystemError kPathNotFound = ENOENT;
#endif

// The line printed after a failed file operation on path (UTF-8).
inline std::string reasonLine(std::string_view path, SystemError error)
{
    return std::string(text(Text::FileErrorReason)) + '"' + utf8ToCp932(path) + "\": " + systemErrorText(error) + '\n';
}

// A fresh directory, removed with everything in it, whatever permissions a
// test left on what it holds.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        std::random_device random;
        std::error_code error;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("quillbeat-test-" + std::to_string(random()));
            if (fs::create_directory(candidate, error))
                path_ = candidate;
        }
    }
    ~ScratchDirectory()
    {
        if (path_.empty())
            return;
        std::error_code error;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
        for (const auto& entry : fs::recursive_directory_iterator(path_, error))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(path_, error);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

} // namespace quillbeat::test
