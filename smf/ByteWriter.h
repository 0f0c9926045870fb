#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace quillbeat {

// Where a bounded ByteWriter hands its bytes on whenever its buffer is
// full: the file a track chunk goes to. False when they could not be taken.
class ByteDrain {
public:
    virtual bool drain(std::span<const std::uint8_t> bytes) = 0;

protected:
    ~ByteDrain() = default;
};

// A byte buffer that behaves like a binary output stream: a write beyond
// its limit puts it in a failed state that sticks. A track chunk's length
// field is 32 bits wide, so by default the writer refuses more than
// 0xFFFFFFFF bytes in all; a smaller limit lets tests fail it on purpose.
//
// It grows as bytes arrive, or, bounded by drainInto(), keeps at most a
// given number of bytes and hands them to a ByteDrain whenever they fill
// it: then size() counts every byte written and bytes() holds those not
// handed on yet. A drain that does not take the bytes fails the writer too
// (drainFailed() tells the two failures apart).
class ByteWriter {
public:
    static constexpr std::size_t kChunkLimit = 0xFFFFFFFFu;

    explicit ByteWriter(std::size_t limit = kChunkLimit) : limit_(limit) {}

    bool failed() const { return failed_; }
    bool drainFailed() const { return drainFailed_; }
    std::size_t size() const { return drained_ + size_; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

    // From now on at most `buffer` bytes are held; the rest go to drain.
    void drainInto(ByteDrain& drain, std::size_t buffer)
    {
        drain_ = &drain;
        bufferLimit_ = buffer == 0 ? 1 : buffer;
    }

    void clear()
    {
        size_ = 0;
        drained_ = 0;
        failed_ = false;
        drainFailed_ = false;
    }

    // A capacity hint: when the memory cannot be had, the buffer is put in
    // the failed state (which clear() lifts) instead of throwing.
    void reserve(std::size_t n)
    {
        if (n > limit_)
            n = limit_;
        if (n > bufferLimit_)
            n = bufferLimit_;
        if (!grow(n, Shortage::Fail))
            failed_ = true;
    }

    void put(std::uint8_t byte)
    {
        if (failed_ || size() >= limit_) {
            failed_ = true;
            return;
        }
        if (size_ == capacity_ && !makeSpace(1))
            return;
        data_[size_++] = byte;
    }

    // Whether n more bytes fit without growing or draining the buffer and
    // within the writer's limit.
    bool hasRoom(std::size_t n) const { return n <= roomLeft(); }

    // How many bytes fit without growing or draining the buffer and within
    // the writer's limit.
    std::size_t roomLeft() const
    {
        if (failed_)
            return 0;
        const std::size_t inBuffer = capacity_ - size_;
        const std::size_t toLimit = limit_ - size();
        return inBuffer < toLimit ? inBuffer : toLimit;
    }

    // Gets room for n bytes ahead of a writer's next few writes: grows the
    // buffer, or drains it when it is bounded and full. A hint: it neither
    // fails for the limit nor throws for lack of memory (the writes that
    // follow do, each at its byte); a drain that fails puts the writer in
    // its failed state.
    void makeRoom(std::size_t n)
    {
        if (failed_ || n <= capacity_ - size_)
            return;
        const std::size_t wanted = n > bufferLimit_ - size_ ? bufferLimit_ : size_ + n;
        if (wanted > capacity_)
            grow(wanted, Shortage::Fail);
        if (n > capacity_ - size_ && drain_ != nullptr)
            drainNow();
    }

    // Where the next bytes go, for a writer that has made sure with hasRoom()
    // (or roomLeft()) that they fit; commit() then takes the n bytes written
    // there. Nothing can fail, and no call is made per byte.
    std::uint8_t* room() { return data_.get() + size_; }
    void commit(std::size_t n) { size_ += n; }

    // All of data, or none of it when it does not fit the limit (a drain
    // that fails part way has taken what it took).
    void write(std::span<const std::uint8_t> data)
    {
        if (failed_ || data.size() > limit_ - size()) {
            failed_ = true;
            return;
        }
        while (!data.empty()) {
            if (size_ == capacity_ && !makeSpace(data.size()))
                return;
            const std::size_t n = data.size() < capacity_ - size_ ? data.size() : capacity_ - size_;
            std::memcpy(data_.get() + size_, data.data(), n);
            size_ += n;
            data = data.subspan(n);
        }
    }

    // Replaces bytes written before, at offset from the first byte written;
    // they must still be held. False when they are not.
    bool overwrite(std::size_t offset, std::span<const std::uint8_t> data)
    {
        if (offset < drained_ || offset - drained_ > size_ || data.size() > size_ - (offset - drained_))
            return false;
        if (!data.empty())
            std::memcpy(data_.get() + (offset - drained_), data.data(), data.size());
        return true;
    }

private:
    enum class Shortage { Fail, Throw };

    // Room for at least one more byte, for a write of n: by growing, or by
    // draining a bounded buffer that is full. False after a drain failed.
    bool makeSpace(std::size_t n)
    {
        const std::size_t wanted = n > bufferLimit_ - size_ ? bufferLimit_ : size_ + n;
        if (wanted > capacity_) {
            grow(wanted, Shortage::Throw);
            return true;
        }
        return drainNow();
    }

    bool drainNow()
    {
        if (size_ == 0)
            return true;
        const bool taken = drain_->drain(bytes());
        drained_ += size_;
        size_ = 0;
        if (!taken)
            failed_ = drainFailed_ = true;
        return taken;
    }

    // Makes room for at least n bytes (n at most the bound of a bounded
    // buffer), doubling at least. The new bytes are left unset: only what is
    // written is ever read. Running out of memory while writing throws
    // std::bad_alloc, which ends the run with its own message; the limit
    // alone is the buffer's failure.
    bool grow(std::size_t n, Shortage shortage)
    {
        if (n <= capacity_)
            return true;
        std::size_t capacity = capacity_ > bufferLimit_ / 2 ? bufferLimit_ : 2 * capacity_;
        if (capacity < n)
            capacity = n;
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
    std::size_t size_ = 0;     // bytes held
    std::size_t capacity_ = 0;
    std::size_t drained_ = 0;  // bytes handed to the drain
    std::size_t limit_;
    std::size_t bufferLimit_ = static_cast<std::size_t>(-1);
    ByteDrain* drain_ = nullptr;
    bool failed_ = false;
    bool drainFailed_ = false;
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
