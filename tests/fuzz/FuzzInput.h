#pragma once
// Helpers shared by the fuzz targets: cutting one input into the reads a socket might deliver, and
// taking small choices off the front of an input. Everything depends only on the input's bytes, so
// the same input always takes the same path.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorix::fuzz {

// Reads the input off the front: choices first, the rest as data.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return size_ ? (--size_, *data_++) : 0; }
    // Big-endian. The bytes are taken in separate statements: the two operands of one expression
    // may be evaluated in either order, and gcc and clang would read a seed differently.
    uint16_t u16()
    {
        const unsigned high = byte();
        return uint16_t(high << 8 | byte());
    }
    uint32_t u32()
    {
        const uint32_t high = u16();
        return high << 16 | u16();
    }
    // Up to `n` bytes as text.
    std::string_view take(size_t n)
    {
        n = n < size_ ? n : size_;
        std::string_view out(reinterpret_cast<const char*>(data_), n);
        data_ += n;
        size_ -= n;
        return out;
    }
    std::string_view rest() { return take(size_); }
    size_t left() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// The rest of the input cut into consecutive reads, as the network may cut a stream. One byte
// chooses the cutting: whole, byte by byte, or pieces of sizes from a small generator it seeds.
// The reads are made one at a time as a loop walks them (nothing is allocated per read: a
// byte-wise cutting of a large input would otherwise cost more than the parser under test).
class Reads {
public:
    class iterator {
    public:
        iterator(std::string_view all, size_t most, uint32_t state) : all_(all), most_(most), state_(state) { step(); }
        std::string_view operator*() const { return all_.substr(at_, n_); }
        iterator& operator++()
        {
            at_ += n_;
            first_ = false;
            step();
            return *this;
        }
        bool operator!=(const iterator&) const { return !done_; }

    private:
        void step()
        {
            if (most_ == 0) { // one read of everything, even of nothing
                n_ = all_.size();
                done_ = !first_;
                return;
            }
            done_ = at_ >= all_.size();
            if (done_)
                return;
            state_ = state_ * 1664525u + 1013904223u;
            n_ = 1 + (state_ >> 16) % most_;
        }

        std::string_view all_;
        size_t most_;
        uint32_t state_;
        size_t at_ = 0;
        size_t n_ = 0;
        bool first_ = true;
        bool done_ = false;
    };

    Reads(std::string_view all, uint8_t how)
        : all_(all), most_(how < 64 ? 0 : how < 96 ? 1 : 1 + (how & 63) * 4), seed_(how * 2654435761u + 1)
    {
    }
    iterator begin() const { return iterator(all_, most_, seed_); }
    iterator end() const { return iterator({}, 0, 0); }
    // All reads at once, for a target that walks them more than once.
    operator std::vector<std::string_view>() const
    {
        std::vector<std::string_view> out;
        for (std::string_view read : *this)
            out.push_back(read);
        return out;
    }

private:
    std::string_view all_;
    size_t most_;
    uint32_t seed_;
};

inline Reads reads(Input& in)
{
    const uint8_t how = in.byte();
    return Reads(in.rest(), how);
}

} // namespace quorix::fuzz
