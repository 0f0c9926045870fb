#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillbeat {

// A read cursor over a file held in memory. It behaves like a binary input
// stream: a read past the end fails and the failure sticks, positioning
// beyond the end succeeds (the next read fails), and one byte can be stepped
// back. Positions are offsets from the start of the bytes.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t position() const { return position_; }
    bool failed() const { return failed_; }
    std::uint64_t remaining() const { return position_ < bytes_.size() ? bytes_.size() - position_ : 0; }

    bool readByte(std::uint8_t& out)
    {
        if (failed_ || position_ >= bytes_.size())
            return fail();
        out = bytes_[at()];
        ++position_;
        return true;
    }

    // The next n bytes, or an empty span and the failed state when fewer are left.
    std::span<const std::uint8_t> take(std::uint64_t n)
    {
        if (failed_ || n > remaining()) {
            fail();
            return {};
        }
        // n is at most what remains, so it fits an index too.
        std::span<const std::uint8_t> out = bytes_.subspan(at(), static_cast<std::size_t>(n));
        position_ += n;
        return out;
    }

    // The bytes from the position to the end, for a caller that reads ahead
    // and then skips what it has used.
    std::span<const std::uint8_t> rest() const
    {
        return failed_ || position_ >= bytes_.size() ? std::span<const std::uint8_t>{} : bytes_.subspan(at());
    }

    void skip(std::uint64_t n)
    {
        if (!failed_)
            position_ += n;
    }

    void seek(std::uint64_t position)
    {
        if (!failed_)
            position_ = position;
    }

    void stepBack()
    {
        if (!failed_ && position_ > 0)
            --position_;
    }

private:
    // The position as an index. Called only where the position lies within
    // the bytes, so it fits a size_t also where size_t has 32 bits.
    std::size_t at() const { return static_cast<std::size_t>(position_); }

    bool fail()
    {
        failed_ = true;
        position_ = bytes_.size();
        return false;
    }

    std::span<const std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

inline std::uint16_t readU16be(std::span<const std::uint8_t> b)
{
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

inline std::uint32_t readU32be(std::span<const std::uint8_t> b)
{
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

} // namespace quillbeat
