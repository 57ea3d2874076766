// A bounded cursor over bytes already in memory.
//
// Every read checks the bytes left; a read past the end returns 0 and sets
// a flag that stays set, so a decoder checks ok() once after a group of
// fields instead of trusting silent zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nb {

// The loads assemble values byte by byte, so p needs no alignment and the host's byte order does
// not matter: bytes 34 12 give 0x1234 here and 0x3412 in the be form. They check no bounds; the
// caller must have the bytes.
inline uint16_t load_u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint16_t load_u16be(const uint8_t* p) { return static_cast<uint16_t>(p[1] | p[0] << 8); }
inline uint32_t load_u24le(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}
inline uint32_t load_u24be(const uint8_t* p) {
    return uint32_t{p[2]} | uint32_t{p[1]} << 8 | uint32_t{p[0]} << 16;
}
inline uint32_t load_u32le(const uint8_t* p) {
    // Widening to uint32_t comes before the shift, as a top byte of 0x80 or more would not fit a
    // signed int when shifted by 24.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint32_t load_u32be(const uint8_t* p) {
    return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}
// The upper half is widened first because shifting a 32-bit value by 32 is undefined.
inline uint64_t load_u64le(const uint8_t* p) { return load_u32le(p) | static_cast<uint64_t>(load_u32le(p + 4)) << 32; }
inline uint64_t load_u64be(const uint8_t* p) { return load_u32be(p + 4) | static_cast<uint64_t>(load_u32be(p)) << 32; }

inline void store_u16le(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
inline void store_u32le(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_u64le(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_u16be(uint8_t* p, uint16_t v) { p[1] = static_cast<uint8_t>(v); p[0] = static_cast<uint8_t>(v >> 8); }
inline void store_u32be(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[3 - i] = static_cast<uint8_t>(v >> (8 * i));
}

// 80-bit IEEE 754 extended precision, big-endian (AIFF sample rates).
// Returns 0 for zero, denormal-looking or out-of-range values.
double load_extended_be(const uint8_t* p);

// The cursor borrows the bytes, which must outlive it. pos_ never passes n_, so n_ - pos_ cannot
// wrap around; each method that moves the cursor has to keep that.
class reader {
public:
    reader(const uint8_t* data, std::size_t size, bool big_endian = false)
        : p_(data), n_(size), be_(big_endian) {}

    bool ok() const { return ok_; }
    std::size_t pos() const { return pos_; }
    std::size_t size() const { return n_; }
    std::size_t left() const { return n_ - pos_; }
    const uint8_t* here() const { return p_ + pos_; }
    void set_big_endian(bool be) { be_ = be; }

    // Comparing k with what is left avoids the overflow that pos_ + k could have. With 10 bytes
    // and pos_ at 8, has(4) fails and pos_ stays at 8, so a later u16 still reads real bytes while
    // ok() stays false. Even a mere query clears ok_ when it fails.
    bool has(std::size_t k) { if (k > n_ - pos_) { ok_ = false; return false; } return true; }
    void skip(std::size_t k) { if (has(k)) pos_ += k; }
    // Seeking to n_ itself is allowed and leaves nothing to read; a seek beyond it leaves the
    // position alone.
    void seek(std::size_t at) { if (at > n_) ok_ = false; else pos_ = at; }

    uint8_t u8() { if (!has(1)) return 0; return p_[pos_++]; }
    uint16_t u16() { if (!has(2)) return 0; auto v = be_ ? load_u16be(p_ + pos_) : load_u16le(p_ + pos_); pos_ += 2; return v; }
    uint32_t u24() { if (!has(3)) return 0; auto v = be_ ? load_u24be(p_ + pos_) : load_u24le(p_ + pos_); pos_ += 3; return v; }
    uint32_t u32() { if (!has(4)) return 0; auto v = be_ ? load_u32be(p_ + pos_) : load_u32le(p_ + pos_); pos_ += 4; return v; }
    uint64_t u64() { if (!has(8)) return 0; auto v = be_ ? load_u64be(p_ + pos_) : load_u64le(p_ + pos_); pos_ += 8; return v; }
    int16_t s16() { return static_cast<int16_t>(u16()); }
    int32_t s32() { return static_cast<int32_t>(u32()); }
    // memcpy carries over the bit pattern; a cast would convert the number instead.
    float f32() { uint32_t b = u32(); float f; std::memcpy(&f, &b, 4); return f; }
    double f64() { uint64_t b = u64(); double d; std::memcpy(&d, &b, 8); return d; }
    // This field is read as big-endian whatever be_ says.
    double extended() { if (!has(10)) return 0; double v = load_extended_be(p_ + pos_); pos_ += 10; return v; }
    // Copies k bytes to dst (zero-filled when they are not there).
    void bytes(void* dst, std::size_t k) {
        if (!has(k)) { std::memset(dst, 0, k); return; }
        std::memcpy(dst, p_ + pos_, k);
        pos_ += k;
    }
    // The four characters keep their file order in either byte order, and no NUL is added.
    void fourcc(char out[4]) { bytes(out, 4); }

private:
    const uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    bool be_;
    bool ok_ = true;
};

}  // namespace nb
