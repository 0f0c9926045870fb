#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quillbeat {

// Where a ByteReader gets the bytes it does not hold yet: a file that is
// read part by part.
class ByteSource {
public:
    // The input's length in bytes.
    virtual std::uint64_t size() const = 0;
    // The bytes from offset on: at least `wanted` of them unless the input
    // ends first (none from its end on). They stay valid until the next call.
    virtual std::span<const std::uint8_t> bytesFrom(std::uint64_t offset, std::uint64_t wanted) = 0;

protected:
    ~ByteSource() = default;
};

// A read cursor over an input held in memory, whole or in part. It behaves
// like a binary input stream: a read past the end fails and the failure
// sticks, positioning beyond the end succeeds (the next read fails), and one
// byte can be stepped back. Positions are offsets from the start of the input.
//
// Over a ByteSource it holds a window of the input and moves it on when a
// read needs bytes beyond it; a span it has handed out stays valid until
// then. The window starts at the byte being read, so the byte just read can
// always be stepped back to.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : window_(bytes), size_(bytes.size()) {}
    explicit ByteReader(ByteSource& source) : source_(&source), size_(source.size()) {}

    std::uint64_t position() const { return position_; }
    bool failed() const { return failed_; }
    std::uint64_t remaining() const { return position_ < size_ ? size_ - position_ : 0; }

    bool readByte(std::uint8_t& out)
    {
        if (failed_ || !holds(1))
            return fail();
        out = window_[static_cast<std::size_t>(position_ - windowStart_)];
        ++position_;
        return true;
    }

    // The next n bytes, or an empty span and the failed state when fewer are
    // left. Fails without reading anything when the input is too short.
    std::span<const std::uint8_t> take(std::uint64_t n)
    {
        if (failed_ || n > remaining() || !holds(n)) {
            fail();
            return {};
        }
        std::span<const std::uint8_t> out = window_.subspan(static_cast<std::size_t>(position_ - windowStart_),
                                                            static_cast<std::size_t>(n));
        position_ += n;
        return out;
    }

    // The bytes held from the position on, for a caller that reads ahead
    // and then skips what it has used. Near the end of the window there may
    // be fewer than the input has.
    std::span<const std::uint8_t> rest() const
    {
        if (failed_ || position_ < windowStart_ || position_ - windowStart_ >= window_.size())
            return {};
        return window_.subspan(static_cast<std::size_t>(position_ - windowStart_));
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
    // Whether the window holds n bytes from the position, moving it on
    // when it does not and there is a source.
    bool holds(std::uint64_t n)
    {
        if (position_ >= windowStart_ && position_ - windowStart_ <= window_.size() &&
            n <= window_.size() - (position_ - windowStart_))
            return true;
        if (source_ == nullptr)
            return false;
        window_ = source_->bytesFrom(position_, n);
        windowStart_ = position_;
        return n <= window_.size();
    }

    bool fail()
    {
        failed_ = true;
        position_ = size_;
        return false;
    }

    std::span<const std::uint8_t> window_;
    std::uint64_t windowStart_ = 0;
    ByteSource* source_ = nullptr;
    std::uint64_t size_;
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
