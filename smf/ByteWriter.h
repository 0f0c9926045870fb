#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace quillbeat {

// A growable byte buffer that behaves like a binary output stream: a write
// beyond its limit puts it in a failed state that sticks. A track chunk's
// length field is 32 bits wide, so by default the buffer refuses to grow
// past 0xFFFFFFFF bytes; a smaller limit lets tests fail it on purpose.
class ByteWriter {
public:
    static constexpr std::size_t kChunkLimit = 0xFFFFFFFFu;

    explicit ByteWriter(std::size_t limit = kChunkLimit) : limit_(limit) {}

    bool failed() const { return failed_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

    void clear()
    {
        size_ = 0;
        failed_ = false;
    }

    // A capacity hint: when the memory cannot be had, the buffer is put in
    // the failed state (which clear() lifts) instead of throwing.
    void reserve(std::size_t n)
    {
        if (!grow(n > limit_ ? limit_ : n, Shortage::Fail))
            failed_ = true;
    }

    void put(std::uint8_t byte)
    {
        if (failed_ || size_ >= limit_) {
            failed_ = true;
            return;
        }
        if (size_ == capacity_)
            grow(size_ + 1, Shortage::Throw);
        data_[size_++] = byte;
    }

    // Whether n more bytes fit without growing the buffer and within its limit.
    bool hasRoom(std::size_t n) const { return !failed_ && n <= limit_ - size_ && n <= capacity_ - size_; }

    // Where the next bytes go, for a writer that has made sure with hasRoom()
    // that they fit; commit() then takes the n bytes written there. Nothing
    // can fail, and no call is made per byte.
    std::uint8_t* room() { return data_.get() + size_; }
    void commit(std::size_t n) { size_ += n; }

    void write(std::span<const std::uint8_t> data)
    {
        if (failed_ || data.size() > limit_ - size_) {
            failed_ = true;
            return;
        }
        grow(size_ + data.size(), Shortage::Throw);
        if (!data.empty())
            std::memcpy(data_.get() + size_, data.data(), data.size());
        size_ += data.size();
    }

private:
    enum class Shortage { Fail, Throw };

    // Makes room for at least n bytes, doubling at least. The new bytes are
    // left unset: only what is written is ever read. Running out of memory
    // while writing throws std::bad_alloc, which ends the run with its own
    // message; the limit alone is the buffer's failure.
    bool grow(std::size_t n, Shortage shortage)
    {
        if (n <= capacity_)
            return true;
        const std::size_t capacity = n > 2 * capacity_ ? n : 2 * capacity_;
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[capacity]);
        if (!grown) {
            if (shortage == Shortage::Throw)
                throw std::bad_alloc();
            return false;
        }
        if (size_ != 0)
            std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
        return true;
    }

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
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
