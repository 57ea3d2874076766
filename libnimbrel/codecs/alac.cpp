#include "alac.hpp"

#include <algorithm>
#include <cstring>

namespace nb {

namespace {

constexpr int k_max_channels = 8;
constexpr unsigned k_qbshift = 9;
constexpr unsigned k_qb = 1u << k_qbshift;
constexpr unsigned k_mmulshift = 2;
constexpr unsigned k_mdenshift = k_qbshift - k_mmulshift - 1;
constexpr unsigned k_moff = 1u << (k_mdenshift - 2);
constexpr unsigned k_bitoff = 24;
constexpr unsigned k_max_prefix = 9;
constexpr unsigned k_max_run_bits = 16;
constexpr uint32_t k_mean_clamp = 0xFFFF;

enum element { k_sce = 0, k_cpe = 1, k_cce = 2, k_lfe = 3, k_dse = 4, k_pce = 5, k_fil = 6, k_end = 7 };

inline uint32_t load_be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline unsigned lead(uint32_t x) { return x == 0 ? 32 : static_cast<unsigned>(__builtin_clz(x)); }

// Bits of a packet, most significant first. The buffer carries 8 zero
// bytes past the packet, so reads near the end need no checks; a read past
// the packet's bits is caught by overrun().
struct bit_reader {
    const uint8_t* p;
    std::size_t bits;
    std::size_t pos = 0;

    uint64_t peek64() const {
        const std::size_t byte = pos >> 3;
        if (byte > (bits >> 3)) return 0;
        uint64_t w;
        std::memcpy(&w, p + byte, 8);
        return __builtin_bswap64(w) << (pos & 7);
    }
    uint32_t peek32() const { return static_cast<uint32_t>(peek64() >> 32); }
    uint32_t read(unsigned n) {
        if (n == 0) return 0;
        const uint32_t v = static_cast<uint32_t>(peek64() >> (64 - n));
        pos += n;
        return v;
    }
    void skip(std::size_t n) { pos += n; }
    void align() { pos = (pos + 7) & ~std::size_t{7}; }
    bool overrun() const { return pos > bits; }
};

uint32_t get_value(bit_reader& b, uint32_t m, unsigned k, unsigned max_bits) {
    const uint64_t w = b.peek64();
    const unsigned pre = lead(~static_cast<uint32_t>(w >> 32));
    if (pre >= k_max_prefix) {
        b.skip(k_max_prefix);
        return b.read(max_bits);
    }
    b.skip(pre + 1);
    if (k == 1) return pre;
    const uint32_t v = static_cast<uint32_t>((w << (pre + 1)) >> (64 - k));
    b.skip(k - 1);
    uint32_t result = pre * m;
    if (v >= 2) {
        result += v - 1;
        b.skip(1);
    }
    return result;
}

uint32_t get_run(bit_reader& b, uint32_t m, unsigned k) {
    const uint64_t w = b.peek64();
    const unsigned pre = lead(~static_cast<uint32_t>(w >> 32));
    if (pre >= k_max_prefix) {
        b.skip(k_max_prefix);
        return b.read(k_max_run_bits);
    }
    b.skip(pre + 1);
    const uint32_t v = static_cast<uint32_t>((w << (pre + 1)) >> (64 - k));
    b.skip(k);
    uint32_t result = pre * m + v - 1;
    if (v < 2) {
        result -= v - 1;
        b.pos -= 1;
    }
    return result;
}

// The adaptive Golomb-Rice residuals of one channel.
bool decode_residuals(bit_reader& b, int32_t* out, uint32_t n, unsigned sample_bits, uint32_t pb, uint32_t mb0,
                      uint32_t kb) {
    const uint32_t wb = (1u << kb) - 1;
    uint32_t mb = mb0;
    uint32_t zero = 0;
    uint32_t c = 0;
    while (c < n) {
        if (b.pos >= b.bits) return false;
        uint32_t m = mb >> k_qbshift;
        unsigned k = 31 - lead(m + 3);
        k = std::min<unsigned>(k, kb);
        m = (1u << k) - 1;
        const uint32_t v = get_value(b, m, k, sample_bits);
        const uint32_t nd = v + zero;
        const int32_t mult = -static_cast<int32_t>(nd & 1) | 1;
        out[c++] = static_cast<int32_t>((nd + 1) >> 1) * mult;
        mb = pb * (v + zero) + mb - ((pb * mb) >> k_qbshift);
        if (v > k_mean_clamp) mb = k_mean_clamp;
        zero = 0;
        if ((mb << k_mmulshift) < k_qb && c < n) {
            zero = 1;
            const unsigned kr = lead(mb) - k_bitoff + ((mb + k_moff) >> k_mdenshift);
            const uint32_t mz = ((1u << kr) - 1) & wb;
            const uint32_t run = get_run(b, mz, kr);
            if (run > n - c) return false;
            std::fill(out + c, out + c + run, 0);
            c += run;
            if (run >= 65535) zero = 0;
            mb = 0;
        }
    }
    return !b.overrun();
}

inline int32_t sign_of(int32_t v) { return (v > 0) - (v < 0); }

// Sign-extends the low bits of a 32-bit value (arithmetic as the format
// defines it: two's complement, wrapping).
inline int32_t extend(int64_t v, unsigned shift) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) << shift) >> shift;
}

// One sample of the predictor of order N (N = 0: the order given at run
// time), and the adaptation of its coefficients.
template <int N>
inline void predict_step(const int32_t* pc, int32_t* out, uint32_t j, int16_t* coefs, int a, unsigned chan_shift,
                         int32_t den_half, unsigned den_shift) {
    const int order = N ? N : a;
    const int32_t* pout = out + j - 1;
    const int32_t top = out[j - order - 1];
    // The format's sums wrap at 32 bits; unsigned arithmetic gives exactly
    // that wrap.
    uint32_t sum = static_cast<uint32_t>(den_half);
    for (int k = 0; k < order; ++k)
        sum += static_cast<uint32_t>(static_cast<int32_t>(coefs[k])) * (static_cast<uint32_t>(pout[-k]) - static_cast<uint32_t>(top));
    const int32_t del = pc[j];
    int32_t del0 = del;
    const int32_t pred = static_cast<int32_t>(sum) >> den_shift;
    out[j] = extend(static_cast<int64_t>(del) + top + pred, chan_shift);
    if (del > 0) {
        for (int k = order - 1; k >= 0; --k) {
            const int32_t dd = top - pout[-k];
            const int32_t sgn = sign_of(dd);
            coefs[k] = static_cast<int16_t>(coefs[k] - sgn);
            del0 -= (order - k) * ((sgn * dd) >> den_shift);
            if (del0 <= 0) break;
        }
    } else if (del < 0) {
        for (int k = order - 1; k >= 0; --k) {
            const int32_t dd = top - pout[-k];
            const int32_t sgn = sign_of(dd);
            coefs[k] = static_cast<int16_t>(coefs[k] + sgn);
            del0 -= (order - k) * ((-sgn * dd) >> den_shift);
            if (del0 >= 0) break;
        }
    }
}

// The adaptive FIR predictor, run backwards: residuals in, samples out.
void unpredict(const int32_t* pc, int32_t* out, uint32_t num, int16_t* coefs, unsigned active, unsigned chan_bits,
               unsigned den_shift) {
    const unsigned chan_shift = 32 - chan_bits;
    const int32_t den_half = den_shift ? 1 << (den_shift - 1) : 0;
    if (num == 0) return;
    out[0] = pc[0];
    if (active == 0) {
        if (out != pc) std::memcpy(out + 1, pc + 1, (num - 1) * sizeof(int32_t));
        return;
    }
    if (active == 31) {
        int32_t prev = out[0];
        for (uint32_t j = 1; j < num; ++j) {
            prev = extend(static_cast<int64_t>(pc[j]) + prev, chan_shift);
            out[j] = prev;
        }
        return;
    }
    const uint32_t lim = std::min<uint32_t>(active + 1, num);
    for (uint32_t j = 1; j < lim; ++j) out[j] = extend(static_cast<int64_t>(pc[j]) + out[j - 1], chan_shift);
    const int a = static_cast<int>(active);
    if (active == 4) {
        for (uint32_t j = 5; j < num; ++j) predict_step<4>(pc, out, j, coefs, a, chan_shift, den_half, den_shift);
    } else if (active == 8) {
        for (uint32_t j = 9; j < num; ++j) predict_step<8>(pc, out, j, coefs, a, chan_shift, den_half, den_shift);
    } else {
        for (uint32_t j = active + 1; j < num; ++j) predict_step<0>(pc, out, j, coefs, a, chan_shift, den_half, den_shift);
    }
}

struct sub_header {
    unsigned mode, den_shift, pb_factor, num;
    int16_t coefs[32];
};

void read_sub_header(bit_reader& b, sub_header& h) {
    uint32_t x = b.read(8);
    h.mode = x >> 4;
    h.den_shift = x & 15;
    x = b.read(8);
    h.pb_factor = x >> 5;
    h.num = x & 31;
    for (unsigned i = 0; i < h.num; ++i) h.coefs[i] = static_cast<int16_t>(b.read(16));
}

}  // namespace

bool parse_alac_cookie(const uint8_t* p, std::size_t n, alac_config& c) {
    if (n < 24) return false;
    c.frame_length = load_be32(p);
    const uint8_t version = p[4];
    c.bit_depth = p[5];
    c.pb = p[6];
    c.mb = p[7];
    c.kb = p[8];
    c.channels = p[9];
    c.max_run = static_cast<uint16_t>(p[10] << 8 | p[11]);
    c.max_frame_bytes = load_be32(p + 12);
    c.avg_bit_rate = load_be32(p + 16);
    c.sample_rate = load_be32(p + 20);
    return version == 0 && (c.bit_depth == 16 || c.bit_depth == 20 || c.bit_depth == 24 || c.bit_depth == 32) &&
           c.channels >= 1 && c.channels <= k_max_channels && c.frame_length >= 1 && c.frame_length <= 65536 &&
           c.kb >= 1 && c.kb <= 24;
}

alac_decoder::alac_decoder(const alac_config& c)
    : c_(c), predictor_(c.frame_length), mix_u_(c.frame_length), mix_v_(c.frame_length), shift_(2 * c.frame_length) {}

long alac_decoder::decode(const uint8_t* packet, std::size_t n, int32_t* out) {
    // A copy with 8 zero bytes after it, for the reader's whole-word loads.
    buf_.resize(n + 8);
    std::memcpy(buf_.data(), packet, n);
    std::memset(buf_.data() + n, 0, 8);
    bit_reader b{buf_.data(), n * 8};
    const unsigned depth = c_.bit_depth;
    const std::size_t channels = c_.channels;
    std::size_t channel = 0;
    long frames = -1;
    for (;;) {
        if (b.overrun()) return -1;
        const unsigned tag = b.read(3);
        if (tag == k_end) break;
        if (tag == k_cce || tag == k_pce) return -1;
        if (tag == k_dse) {
            b.read(4);
            const bool align = b.read(1) != 0;
            unsigned count = b.read(8);
            if (count == 255) count += b.read(8);
            if (align) b.align();
            b.skip(count * 8u);
            continue;
        }
        if (tag == k_fil) {
            unsigned count = b.read(4);
            if (count == 15) count += b.read(8) - 1;
            b.skip(count * 8u);
            continue;
        }
        // A single channel (SCE, LFE) or a pair (CPE).
        const bool pair = tag == k_cpe;
        if (channel + (pair ? 2 : 1) > channels) return -1;
        b.read(4);  // element instance tag
        b.read(12);  // unused
        const uint32_t head = b.read(4);
        const bool partial = head >> 3;
        const unsigned bytes_shifted = (head >> 1) & 3;
        const bool escape = head & 1;
        if (bytes_shifted == 3) return -1;
        uint32_t num = c_.frame_length;
        if (partial) {
            num = b.read(16) << 16;
            num |= b.read(16);
        }
        if (num > c_.frame_length || (frames >= 0 && static_cast<long>(num) != frames)) return -1;
        frames = static_cast<long>(num);
        const unsigned shift = bytes_shifted * 8;
        if (shift >= depth) return -1;
        // A pair's predicted values carry one bit more than the samples; 32
        // bits at most (an escaped pair of 32-bit samples needs none).
        unsigned chan_bits = depth - shift + (pair ? 1 : 0);
        if (chan_bits > 32 && !escape) return -1;
        int32_t* u = mix_u_.data();
        int32_t* v = mix_v_.data();
        unsigned mix_bits = 0;  // at most 31, checked below
        int mix_res = 0;
        bool shifted = false;
        if (!escape) {
            // Single channels carry the mixing fields too (both 0).
            mix_bits = b.read(8);
            mix_res = static_cast<int8_t>(b.read(8));
            if (mix_bits > 31) return -1;
            sub_header hu{}, hv{};
            read_sub_header(b, hu);
            if (pair) read_sub_header(b, hv);
            bit_reader shift_bits = b;
            if (shift != 0) {
                shifted = true;
                b.skip(static_cast<std::size_t>(shift) * num * (pair ? 2 : 1));
            }
            for (int ch = 0; ch < (pair ? 2 : 1); ++ch) {
                sub_header& h = ch == 0 ? hu : hv;
                int32_t* dst = ch == 0 ? u : v;
                const uint32_t pb = (c_.pb * h.pb_factor) / 4;
                if (!decode_residuals(b, predictor_.data(), num, chan_bits, pb, c_.mb, c_.kb)) return -1;
                if (h.mode == 0) {
                    unpredict(predictor_.data(), dst, num, h.coefs, h.num, chan_bits, h.den_shift);
                } else {
                    unpredict(predictor_.data(), predictor_.data(), num, nullptr, 31, chan_bits, 0);
                    unpredict(predictor_.data(), dst, num, h.coefs, h.num, chan_bits, h.den_shift);
                }
            }
            if (shifted) {
                const std::size_t count = static_cast<std::size_t>(num) * (pair ? 2 : 1);
                for (std::size_t i = 0; i < count; ++i) shift_[i] = static_cast<uint16_t>(shift_bits.read(shift));
            }
        } else {
            // Stored as they are: the source's samples, interleaved for a pair.
            chan_bits = depth;
            const unsigned ext = 32 - chan_bits;
            for (uint32_t i = 0; i < num; ++i) {
                for (int ch = 0; ch < (pair ? 2 : 1); ++ch) {
                    uint32_t x;
                    if (chan_bits <= 16) {
                        x = b.read(chan_bits);
                    } else {
                        x = b.read(16) << (chan_bits - 16);
                        x |= b.read(chan_bits - 16);
                    }
                    (ch == 0 ? u : v)[i] = extend(x, ext);
                }
            }
        }
        if (b.overrun()) return -1;
        // Out, left-justified at 32 bits.
        const unsigned up = 32 - depth;
        auto put = [&](std::size_t ch, uint32_t i, int32_t value, uint16_t low) {
            int64_t s = shifted ? static_cast<int64_t>(static_cast<uint32_t>(value) << shift | low) : value;
            out[i * channels + ch] = static_cast<int32_t>(static_cast<uint32_t>(s) << up);
        };
        if (pair) {
            for (uint32_t i = 0; i < num; ++i) {
                int32_t l = u[i], r = v[i];
                if (mix_res != 0) {
                    l = static_cast<int32_t>(static_cast<int64_t>(u[i]) + v[i] -
                                             ((static_cast<int64_t>(mix_res) * v[i]) >> mix_bits));
                    r = static_cast<int32_t>(static_cast<int64_t>(l) - v[i]);
                }
                put(channel, i, l, shifted ? shift_[2 * i] : 0);
                put(channel + 1, i, r, shifted ? shift_[2 * i + 1] : 0);
            }
            channel += 2;
        } else {
            for (uint32_t i = 0; i < num; ++i) put(channel, i, u[i], shifted ? shift_[i] : 0);
            channel += 1;
        }
    }
    if (channel != channels || frames < 0) return -1;
    return frames;
}

}  // namespace nb
