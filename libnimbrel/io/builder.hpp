// Bytes of a header assembled field by field in one byte order, the
// writers' counterpart of reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nb {

class builder {
public:
    explicit builder(bool big_endian) : be_(big_endian) {}

    builder& u8(uint8_t v) { b_.push_back(v); return *this; }
    builder& u16(uint16_t v) { return put(v, 2); }
    builder& u32(uint32_t v) { return put(v, 4); }
    builder& u64(uint64_t v) { return put(v, 8); }
    builder& f64(double d) { uint64_t u; std::memcpy(&u, &d, 8); return put(u, 8); }
    builder& id(const char* four) { return bytes(four, 4); }
    builder& bytes(const void* p, std::size_t n);
    builder& bytes(const std::vector<uint8_t>& v) { return bytes(v.data(), v.size()); }
    builder& zeros(std::size_t n) { b_.insert(b_.end(), n, 0); return *this; }
    // Text of exactly width bytes: cut, or filled with NULs.
    builder& text(const std::string& s, std::size_t width) {
        const std::size_t n = s.size() < width ? s.size() : width;
        bytes(s.data(), n);
        return zeros(width - n);
    }
    // 80-bit IEEE 754 extended precision, always big-endian (AIFF rates).
    builder& extended(double v);

    std::size_t size() const { return b_.size(); }
    std::vector<uint8_t>& data() { return b_; }
    // Rewrites a 32-bit field already appended.
    void set_u32(std::size_t at, uint32_t v);

private:
    builder& put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * (be_ ? n - 1 - i : i))));
        return *this;
    }
    bool be_;
    std::vector<uint8_t> b_;
};

}  // namespace nb
