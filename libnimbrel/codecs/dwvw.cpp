#include "dwvw.hpp"

#include <cstring>

namespace nb {

namespace {

struct bit_cursor {
    const uint8_t* p;
    std::size_t bits;  // bits in p
    std::size_t pos;
    bool ok = true;
    unsigned bit() {
        if (pos >= bits) {
            ok = false;
            return 0;
        }
        const unsigned b = (p[pos >> 3] >> (7 - (pos & 7))) & 1u;
        ++pos;
        return b;
    }
    uint32_t take(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
};

inline int32_t wrap(int64_t v, int res) {
    const uint64_t m = (uint64_t{1} << res) - 1;
    uint64_t u = static_cast<uint64_t>(v) & m;
    if (u >> (res - 1)) u |= ~m;
    return static_cast<int32_t>(static_cast<int64_t>(u));
}

}  // namespace

std::size_t dwvw_decoder::decode(const uint8_t* in, std::size_t n, int32_t* out) {
    buf_.insert(buf_.end(), in, in + n);
    bit_cursor c{buf_.data(), buf_.size() * 8, bit_};
    const int max_mod = res_ / 2;
    const uint32_t top = uint32_t{1} << (res_ - 1);
    std::size_t samples = 0;
    for (;;) {
        const std::size_t start = c.pos;
        int count = 0;
        while (count < max_mod && c.bit() == 0 && c.ok) ++count;
        // The loop ends on the terminating 1 (read), the maximum (no
        // terminating bit), or the end of the bits.
        int mod = count;
        if (count > 0 && c.bit()) mod = -count;
        int width = (width_ + mod) % res_;
        if (width < 0) width += res_;
        int32_t delta = 0;
        if (width > 0) {
            const uint32_t mag = (uint32_t{1} << (width - 1)) | c.take(width - 1);
            const bool negative = c.bit() != 0;
            int64_t d = negative ? -static_cast<int64_t>(mag) : mag;
            if (negative && mag == top - 1 && c.bit()) d = -static_cast<int64_t>(top);
            delta = static_cast<int32_t>(d);
        }
        if (!c.ok) {
            c.pos = start;
            break;
        }
        width_ = width;
        last_ = wrap(static_cast<int64_t>(last_) + delta, res_);
        out[samples++] = last_;
    }
    // Keep the bytes from the one the unfinished sample starts in.
    const std::size_t used = c.pos >> 3;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(used));
    bit_ = c.pos & 7;
    return samples;
}

void dwvw_encoder::put(uint32_t bits, int count, std::vector<uint8_t>& out) {
    acc_ = (acc_ << count) | (bits & ((uint64_t{1} << count) - 1));
    have_ += count;
    while (have_ >= 8) {
        have_ -= 8;
        out.push_back(static_cast<uint8_t>(acc_ >> have_));
        ++bytes_;
    }
    acc_ &= (uint64_t{1} << have_) - 1;
}

void dwvw_encoder::encode(const int32_t* in, std::size_t n, std::vector<uint8_t>& out) {
    const int half = res_ / 2;
    const uint32_t top = uint32_t{1} << (res_ - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const int32_t sample = wrap(in[i], res_);
        const int32_t delta = wrap(static_cast<int64_t>(sample) - last_, res_);
        last_ = sample;
        const bool most_negative = static_cast<int64_t>(delta) == -static_cast<int64_t>(top);
        const uint32_t mag = most_negative ? top - 1 : static_cast<uint32_t>(delta < 0 ? -delta : delta);
        const int width = mag == 0 ? 0 : 32 - __builtin_clz(mag);
        int mod = (width - width_) % res_;
        if (mod < 0) mod += res_;
        if (mod > half) mod -= res_;
        const int count = mod < 0 ? -mod : mod;
        put(0, count, out);
        if (count < half) put(1, 1, out);
        if (count > 0) put(mod < 0 ? 1 : 0, 1, out);
        width_ = width;
        if (width > 0) {
            put(mag, width - 1, out);
            put(delta < 0 ? 1 : 0, 1, out);
            if (delta < 0 && mag == top - 1) put(most_negative ? 1 : 0, 1, out);
        }
    }
}

void dwvw_encoder::finish(std::vector<uint8_t>& out) {
    if (have_ > 0) put(0, 8 - have_, out);
    if (bytes_ & 1) put(0, 8, out);
}

}  // namespace nb
