// DWVW (Delta With Variable Word width): each sample is a delta from the
// last one, coded with a word width that changes by a unary-coded modifier.
// Bits most significant first; one channel per bit stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nb {

class dwvw_decoder {
public:
    explicit dwvw_decoder(int resolution) : res_(resolution) {}
    void reset() { width_ = 0; last_ = 0; buf_.clear(); bit_ = 0; bits_used_ = 0; }
    // Decodes the samples n bytes complete (a sample cut by the end of in
    // waits for the next call), at most limit of them; writes them, in the
    // resolution's units, to out (room for min(n * 8, limit) samples) and
    // returns their count.
    std::size_t decode(const uint8_t* in, std::size_t n, int32_t* out, std::size_t limit = SIZE_MAX);
    // Bits the samples decoded since reset() took.
    uint64_t bits_used() const { return bits_used_; }
    // The state between two decode() calls as bytes, and back (false for
    // bytes save() did not give).
    void save(std::vector<uint8_t>& out) const;
    bool restore(const uint8_t* state, std::size_t n);

private:
    int res_;
    int width_ = 0;
    int32_t last_ = 0;
    // Bytes not yet used up, and the bit of buf_[0] the next sample starts at.
    std::vector<uint8_t> buf_;
    std::size_t bit_ = 0;
    uint64_t bits_used_ = 0;  // not part of the saved state
};

class dwvw_encoder {
public:
    explicit dwvw_encoder(int resolution) : res_(resolution) {}
    // Codes samples in the resolution's units, appending bytes to out.
    void encode(const int32_t* in, std::size_t n, std::vector<uint8_t>& out);
    // Pads the stream to a whole 16-bit word.
    void finish(std::vector<uint8_t>& out);

private:
    void put(uint32_t bits, int count, std::vector<uint8_t>& out);
    int res_;
    int width_ = 0;
    int32_t last_ = 0;
    uint64_t acc_ = 0;
    int have_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace nb
