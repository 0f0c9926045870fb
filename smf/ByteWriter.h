#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace quillbeat {

// A growable byte buffer that behaves like a binary output stream: a write
// that cannot be stored puts it in a failed state that sticks. A track
// chunk's length field is 32 bits wide, so by default the buffer refuses to
// grow past 0xFFFFFFFF bytes; a smaller limit lets tests fail it on purpose.
class ByteWriter {
public:
    static constexpr std::size_t kChunkLimit = 0xFFFFFFFFu;

    explicit ByteWriter(std::size_t limit = kChunkLimit) : limit_(limit) {}

    bool failed() const { return failed_; }
    std::size_t size() const { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

    void clear()
    {
        bytes_.clear();
        failed_ = false;
    }

    void reserve(std::size_t n)
    {
        if (!grow(n > limit_ ? limit_ : n))
            failed_ = true;
    }

    void put(std::uint8_t byte)
    {
        if (failed_ || bytes_.size() >= limit_ || (bytes_.size() == bytes_.capacity() && !grow(bytes_.size() + 1))) {
            failed_ = true;
            return;
        }
        bytes_.push_back(byte);
    }

    // Whether n more bytes fit without growing the buffer and within its limit.
    bool hasRoom(std::size_t n) const
    {
        return !failed_ && n <= limit_ - bytes_.size() && n <= bytes_.capacity() - bytes_.size();
    }

    // Appends bytes for which hasRoom() has vouched: nothing can fail.
    void appendInRoom(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }

    void write(std::span<const std::uint8_t> data)
    {
        if (failed_ || data.size() > limit_ - bytes_.size() || !grow(bytes_.size() + data.size())) {
            failed_ = true;
            return;
        }
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }

private:
    // Makes room for at least n bytes. Running out of memory is the buffer's
    // failure, as it would be a string stream's, not the program's end.
    bool grow(std::size_t n)
    {
        if (n <= bytes_.capacity())
            return true;
        try {
            bytes_.reserve(n > 2 * bytes_.capacity() ? n : 2 * bytes_.capacity());
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t limit_;
    bool failed_ = false;
};

inline void writeU16be(ByteWriter& out, std::uint16_t v)
{
    out.put(static_cast<std::uint8_t>(v >> 8));
    out.put(static_cast<std::uint8_t>(v));
}

inline void writeU32be(ByteWriter& out, std::uint32_t v)
{
    out.put(static_cast<std::uint8_t>(v >> 24));
    out.put(static_cast<std::uint8_t>(v >> 16));
    out.put(static_cast<std::uint8_t>(v >> 8));
    out.put(static_cast<std::uint8_t>(v));
}

} // namespace quillbeat
