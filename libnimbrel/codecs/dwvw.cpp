#include "dwvw.hpp"

#include <cstring>

namespace nb {

namespace {

inline int32_t wrap(int64_t v, int res) {
    const uint64_t m = (uint64_t{1} << res) - 1;
    uint64_t u = static_cast<uint64_t>(v) & m;
    if (u >> (res - 1)) u |= ~m;
    return static_cast<int32_t>(static_cast<int64_t>(u));
}

}  // namespace

std::size_t dwvw_decoder::decode(const uint8_t* in, std::size_t n, int32_t* out, std::size_t limit) {
    buf_.insert(buf_.end(), in, in + n);
    const std::size_t real = buf_.size();
    // Eight zero bytes after the data, so that a whole word can be loaded
    // at any byte of it; a sample that reaches into them is not complete.
    buf_.resize(real + 8, 0);
    const uint8_t* p = buf_.data();
    const uint64_t total = static_cast<uint64_t>(real) * 8;
    const int max_mod = res_ / 2;
    const uint32_t top = uint32_t{1} << (res_ - 1);
    uint64_t pos = bit_;
    std::size_t samples = 0;
    // A sample takes at most res/2 + 2 modifier bits and res + 1 delta
    // bits: 51 for 32-bit samples, within the 57 a loaded word holds.
    while (pos < total && samples < limit) {
        uint64_t w;
        std::memcpy(&w, p + (pos >> 3), 8);
        w = __builtin_bswap64(w) << (pos & 7);
        const int zeros = w == 0 ? 64 : __builtin_clzll(w);
        const int count = zeros < max_mod ? zeros : max_mod;
        int used = count < max_mod ? count + 1 : count;
        int mod = count;
        if (count > 0) {
            if ((w << used) >> 63) mod = -count;
            ++used;
        }
        // The old width and the modifier are each below the resolution in
        // size, so one correction wraps their sum.
        int width = width_ + mod;
        if (width >= res_)
            width -= res_;
        else if (width < 0)
            width += res_;
        int32_t delta = 0;
        if (width > 0) {
            const uint32_t low = width > 1 ? static_cast<uint32_t>((w << used) >> (65 - width)) : 0;
            used += width - 1;
            const uint32_t mag = (uint32_t{1} << (width - 1)) | low;
            const bool negative = (w << used) >> 63;
            ++used;
            int64_t d = negative ? -static_cast<int64_t>(mag) : mag;
            if (negative && mag == top - 1) {
                if ((w << used) >> 63) d = -static_cast<int64_t>(top);
                ++used;
            }
            delta = static_cast<int32_t>(d);
        }
        if (pos + static_cast<uint64_t>(used) > total) break;
        pos += static_cast<uint64_t>(used);
        bits_used_ += static_cast<uint64_t>(used);
        width_ = width;
        last_ = wrap(static_cast<int64_t>(last_) + delta, res_);
        out[samples++] = last_;
    }
    // Keep the bytes from the one the unfinished sample starts in.
    buf_.resize(real);
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(pos >> 3));
    bit_ = static_cast<std::size_t>(pos & 7);
    return samples;
}

void dwvw_decoder::save(std::vector<uint8_t>& out) const {
    // width, last sample, bit offset, then the bytes still held (fewer
    // than eight: a sample takes at most 51 bits).
    const int32_t head[3] = {width_, last_, static_cast<int32_t>(bit_)};
    out.resize(sizeof head + buf_.size());
    std::memcpy(out.data(), head, sizeof head);
    if (!buf_.empty()) std::memcpy(out.data() + sizeof head, buf_.data(), buf_.size());
}

bool dwvw_decoder::restore(const uint8_t* state, std::size_t n) {
    int32_t head[3];
    if (n < sizeof head) return false;
    std::memcpy(head, state, sizeof head);
    if (head[0] < 0 || head[0] >= res_ || head[2] < 0 || head[2] > 7) return false;
    width_ = head[0];
    last_ = head[1];
    bit_ = static_cast<std::size_t>(head[2]);
    buf_.assign(state + sizeof head, state + n);
    return true;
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
