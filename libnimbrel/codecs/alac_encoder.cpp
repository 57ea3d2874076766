// Apple Lossless encoder. Every choice it makes is checked by the decoder's
// rules: the predictor it runs is the decoder's, adaptation included, so
// the residuals it codes give the samples back exactly.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "alac.hpp"

namespace nb {

namespace {

enum element { k_sce = 0, k_cpe = 1, k_end = 7 };

// The Rice coder's tuning, as the cookie gives it to the decoder.
constexpr uint8_t k_pb = 40, k_mb = 10, k_kb = 14;
constexpr uint16_t k_max_run = 255;
constexpr unsigned k_den_shift = 9;     // predictor coefficients in units of 1/512
constexpr unsigned k_pb_factor = 4;     // pb as the cookie gives it
constexpr unsigned k_mix_bits = 2;      // mix weights in quarters
constexpr int k_max_mix_res = 4;
constexpr unsigned k_qbshift = 9;
constexpr unsigned k_max_prefix = 9;

inline unsigned lead(uint32_t x) { return x == 0 ? 32 : static_cast<unsigned>(__builtin_clz(x)); }

inline int32_t extend(uint32_t v, unsigned shift) { return static_cast<int32_t>(v << shift) >> shift; }

inline uint32_t zigzag(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }

// Bits most significant first, appended to a byte vector.
struct bit_writer {
    std::vector<uint8_t>& out;
    uint64_t acc = 0;
    unsigned n = 0;

    void put(uint32_t v, unsigned bits) {
        if (bits == 0) return;
        acc = acc << bits | (v & (bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1));
        n += bits;
        while (n >= 8) {
            n -= 8;
            out.push_back(static_cast<uint8_t>(acc >> n));
        }
    }
    void ones(unsigned count) { put((1u << count) - 1, count); }
    void align() {
        if (n) put(0, 8 - n);
    }
};

// Counts the bits a bit_writer would write.
struct bit_counter {
    uint64_t bits = 0;
    void put(uint32_t, unsigned n) { bits += n; }
    void ones(unsigned count) { bits += count; }
};

// A value of the adaptive Golomb-Rice code with parameter k (m = 2^k - 1):
// the quotient in unary, then the remainder; from 9 ones on, the value
// itself in max_bits bits.
template <class W>
void put_value(W& w, uint32_t v, uint32_t m, unsigned k, unsigned max_bits) {
    const uint32_t q = k == 1 ? v : v / m;
    if (q >= k_max_prefix) {
        w.ones(k_max_prefix);
        w.put(v, max_bits);
        return;
    }
    w.ones(q);
    w.put(0, 1);
    if (k == 1) return;
    const uint32_t r = v - q * m;
    if (r == 0)
        w.put(0, k - 1);
    else
        w.put(r + 1, k);
}

// A run length of zeros: the same code with the escape in 16 bits.
template <class W>
void put_run(W& w, uint32_t run, uint32_t m, unsigned k) {
    const uint32_t q = run / m;
    if (q >= k_max_prefix) {
        w.ones(k_max_prefix);
        w.put(run, 16);
        return;
    }
    w.ones(q);
    w.put(0, 1);
    const uint32_t r = run - q * m;
    if (r == 0)
        w.put(0, k - 1);
    else
        w.put(r + 1, k);
}

// The residuals of one channel, with the adaptation the decoder follows.
template <class W>
void put_residuals(W& w, const int32_t* res, uint32_t n, unsigned max_bits) {
    const uint32_t pb = static_cast<uint32_t>(k_pb) * k_pb_factor / 4;
    const uint32_t wb = (1u << k_kb) - 1;
    uint32_t mb = k_mb;
    uint32_t zero = 0;
    uint32_t c = 0;
    while (c < n) {
        unsigned k = 31 - lead((mb >> k_qbshift) + 3);
        k = std::min<unsigned>(k, k_kb);
        const uint32_t m = (1u << k) - 1;
        const uint32_t nd = zigzag(res[c]);
        const uint32_t v = nd - zero;
        put_value(w, v, m, k, max_bits);
        ++c;
        mb = pb * nd + mb - ((pb * mb) >> k_qbshift);
        if (v > 0xFFFF) mb = 0xFFFF;
        zero = 0;
        if ((mb << 2) < (1u << k_qbshift) && c < n) {
            zero = 1;
            const unsigned kr = lead(mb) - 24 + ((mb + 16) >> 6);
            const uint32_t mz = ((1u << kr) - 1) & wb;
            uint32_t run = 0;
            while (c + run < n && res[c + run] == 0 && run < 65535) ++run;
            put_run(w, run, std::max<uint32_t>(mz, 1), kr);
            c += run;
            if (run >= 65535) zero = 0;
            mb = 0;
        }
    }
}

inline int32_t sign_of(int32_t v) { return (v > 0) - (v < 0); }

// The residuals of x (values of chan_bits bits) through the adaptive
// predictor of the given order, starting from coefs (which adapt).
void predict(const int32_t* x, int32_t* res, uint32_t n, int16_t* coefs, unsigned order, unsigned chan_bits,
             unsigned den_shift) {
    if (n == 0) return;
    const unsigned shift = 32 - chan_bits;
    const uint32_t den_half = den_shift ? 1u << (den_shift - 1) : 0;
    res[0] = x[0];
    const uint32_t lim = std::min<uint32_t>(order + 1, n);
    for (uint32_t j = 1; j < lim; ++j) res[j] = extend(static_cast<uint32_t>(x[j]) - static_cast<uint32_t>(x[j - 1]), shift);
    const int o = static_cast<int>(order);
    for (uint32_t j = order + 1; j < n; ++j) {
        const int32_t* p = x + j - 1;
        const int32_t top = x[j - order - 1];
        uint32_t sum = den_half;
        for (int k = 0; k < o; ++k)
            sum += static_cast<uint32_t>(static_cast<int32_t>(coefs[k])) * (static_cast<uint32_t>(p[-k]) - static_cast<uint32_t>(top));
        const int32_t pred = static_cast<int32_t>(sum) >> den_shift;
        const int32_t del = extend(static_cast<uint32_t>(x[j]) - static_cast<uint32_t>(top) - static_cast<uint32_t>(pred), shift);
        res[j] = del;
        int32_t del0 = del;
        if (del > 0) {
            for (int k = o - 1; k >= 0; --k) {
                const int32_t dd = top - p[-k];
                const int32_t sgn = sign_of(dd);
                coefs[k] = static_cast<int16_t>(coefs[k] - sgn);
                del0 -= (o - k) * ((sgn * dd) >> den_shift);
                if (del0 <= 0) break;
            }
        } else if (del < 0) {
            for (int k = o - 1; k >= 0; --k) {
                const int32_t dd = top - p[-k];
                const int32_t sgn = sign_of(dd);
                coefs[k] = static_cast<int16_t>(coefs[k] + sgn);
                del0 -= (o - k) * ((-sgn * dd) >> den_shift);
                if (del0 >= 0) break;
            }
        }
    }
}

// Least-squares coefficients of the decoder's predictor form: x[j] is
// predicted as top + sum c_k (x[j-1-k] - top), top = x[j-order-1].
void fit(const int32_t* x, uint32_t n, unsigned order, int16_t* coefs) {
    std::fill(coefs, coefs + order, 0);
    if (n < 4 * order + 8) return;
    double r[8][8] = {}, b[8] = {};
    double z[8];
    for (uint32_t j = order + 1; j < n; ++j) {
        const double top = x[j - order - 1];
        for (unsigned k = 0; k < order; ++k) z[k] = x[j - 1 - k] - top;
        const double y = x[j] - top;
        for (unsigned a = 0; a < order; ++a) {
            b[a] += z[a] * y;
            for (unsigned c = 0; c <= a; ++c) r[a][c] += z[a] * z[c];
        }
    }
    // Cholesky, with a little ridge against singular (silent or constant)
    // input.
    double trace = 0;
    for (unsigned a = 0; a < order; ++a) trace += r[a][a];
    if (!(trace > 0)) return;
    const double ridge = trace * 1e-9 / order + 1e-9;
    double l[8][8] = {};
    for (unsigned a = 0; a < order; ++a) {
        for (unsigned c = 0; c <= a; ++c) {
            double s = r[a][c] + (a == c ? ridge : 0);
            for (unsigned k = 0; k < c; ++k) s -= l[a][k] * l[c][k];
            if (a == c) {
                if (!(s > 0)) return;
                l[a][a] = std::sqrt(s);
            } else {
                l[a][c] = s / l[c][c];
            }
        }
    }
    double y[8], c[8];
    for (unsigned a = 0; a < order; ++a) {
        double s = b[a];
        for (unsigned k = 0; k < a; ++k) s -= l[a][k] * y[k];
        y[a] = s / l[a][a];
    }
    for (int a = static_cast<int>(order) - 1; a >= 0; --a) {
        double s = y[a];
        for (unsigned k = static_cast<unsigned>(a) + 1; k < order; ++k) s -= l[k][a] * c[k];
        c[a] = s / l[a][a];
    }
    for (unsigned a = 0; a < order; ++a) {
        const double q = std::nearbyint(c[a] * (1 << k_den_shift));
        if (!std::isfinite(q)) {
            std::fill(coefs, coefs + order, 0);
            return;
        }
        coefs[a] = static_cast<int16_t>(std::clamp(q, -32768.0, 32767.0));
    }
}

// A cheap measure of how well a channel predicts: the sum of magnitudes of
// its second differences.
double roughness(const int32_t* x, uint32_t n) {
    double s = 0;
    for (uint32_t j = 2; j < n; ++j) s += std::fabs(static_cast<double>(x[j]) - 2.0 * x[j - 1] + x[j - 2]);
    return s;
}

// One channel coded: the order chosen, its starting coefficients and the
// residuals.
struct coded_channel {
    unsigned order = 0;
    unsigned den_shift = k_den_shift;
    int16_t coefs[32] = {};
    uint64_t bits = 0;  // sub-header and residuals
};

}  // namespace

struct alac_encoder::work {
    std::vector<int32_t> chan[2], mixed[2], res[2], trial, low;
    coded_channel coded[2];
};

uint32_t alac_layout_tag(int channels) {
    static const uint32_t k_tags[k_alac_max_channels] = {
        100u << 16 | 1,  // mono
        101u << 16 | 2,  // stereo
        114u << 16 | 3,  // C L R
        116u << 16 | 4,  // C L R Cs
        120u << 16 | 5,  // C L R Ls Rs
        124u << 16 | 6,  // C L R Ls Rs LFE
        142u << 16 | 7,  // C L R Ls Rs Cs LFE
        127u << 16 | 8,  // C Lc Rc L R Ls Rs LFE
    };
    return channels >= 1 && channels <= k_alac_max_channels ? k_tags[channels - 1] : 0;
}

alac_encoder::alac_encoder(int channels, int bit_depth, uint32_t frame_length) : w_(std::make_unique<work>()) {
    c_.frame_length = frame_length;
    c_.bit_depth = static_cast<uint8_t>(bit_depth);
    c_.pb = k_pb;
    c_.mb = k_mb;
    c_.kb = k_kb;
    c_.channels = static_cast<uint8_t>(channels);
    c_.max_run = k_max_run;
    for (int i = 0; i < 2; ++i) {
        w_->chan[i].resize(frame_length);
        w_->mixed[i].resize(frame_length);
        w_->res[i].resize(frame_length);
    }
    w_->trial.resize(frame_length);
    w_->low.resize(2 * static_cast<std::size_t>(frame_length));
}

alac_encoder::~alac_encoder() = default;

std::vector<uint8_t> alac_encoder::cookie(uint32_t sample_rate, uint32_t max_frame_bytes, uint32_t avg_bit_rate) const {
    std::vector<uint8_t> out;
    bit_writer w{out};
    w.put(c_.frame_length, 32);
    w.put(0, 8);  // compatible version
    w.put(c_.bit_depth, 8);
    w.put(c_.pb, 8);
    w.put(c_.mb, 8);
    w.put(c_.kb, 8);
    w.put(c_.channels, 8);
    w.put(c_.max_run, 16);
    w.put(max_frame_bytes, 32);
    w.put(avg_bit_rate, 32);
    w.put(sample_rate, 32);
    if (c_.channels > 2) {
        w.put(24, 32);
        w.put(0x6368616Eu, 32);  // 'chan'
        w.put(0, 32);            // version and flags
        w.put(alac_layout_tag(c_.channels), 32);
        w.put(0, 32);
        w.put(0, 32);
    }
    return out;
}

namespace {

// Picks the order (4 or 8) and coefficients that code x shortest, leaving
// its residuals in res.
void code_channel(const int32_t* x, uint32_t n, unsigned chan_bits, std::vector<int32_t>& res,
                  std::vector<int32_t>& trial, coded_channel& out, const alac_fixed_predictor* fixed) {
    if (fixed != nullptr) {
        int16_t adapted[32];
        out.order = std::clamp(fixed->order, 1u, 30u);
        out.den_shift = fixed->den_shift & 15;
        std::memcpy(out.coefs, fixed->coefs, sizeof out.coefs);
        std::memcpy(adapted, fixed->coefs, sizeof adapted);
        predict(x, res.data(), n, adapted, out.order, chan_bits, out.den_shift);
        bit_counter count;
        put_residuals(count, res.data(), n, chan_bits);
        out.bits = count.bits + 16 + 16 * out.order;
        return;
    }
    out.bits = UINT64_MAX;
    out.den_shift = k_den_shift;
    for (unsigned order : {4u, 8u}) {
        int16_t start[8], adapted[8];
        fit(x, n, order, start);
        std::memcpy(adapted, start, sizeof start);
        predict(x, trial.data(), n, adapted, order, chan_bits, k_den_shift);
        bit_counter count;
        put_residuals(count, trial.data(), n, chan_bits);
        const uint64_t bits = count.bits + 16 + 16 * order;
        if (bits < out.bits) {
            out.bits = bits;
            out.order = order;
            std::memcpy(out.coefs, start, sizeof start);
            res.swap(trial);
        }
    }
}

}  // namespace

// The predicted part of each sample (above the low shift bits), mixed for
// a pair with the weight whose trial costs least, each channel coded;
// returns the bits of the element's compressed form past its header.
uint64_t alac_encoder::plan(uint32_t frames, unsigned count, unsigned shift, int& mix_res) {
    work& w = *w_;
    const unsigned chan_bits = c_.bit_depth - shift + (count == 2 ? 1 : 0);
    const auto mix = [&](int res) {
        const int32_t* l = w.chan[0].data();
        const int32_t* r = w.chan[1].data();
        int32_t* u = w.mixed[0].data();
        int32_t* v = w.mixed[1].data();
        for (uint32_t j = 0; j < frames; ++j) {
            const int32_t hl = l[j] >> shift, hr = r[j] >> shift;
            if (res == 0) {
                u[j] = hl;
                v[j] = hr;
            } else {
                u[j] = static_cast<int32_t>((static_cast<int64_t>(res) * hl + static_cast<int64_t>((1 << k_mix_bits) - res) * hr) >>
                                            k_mix_bits);
                v[j] = hl - hr;
            }
        }
    };
    mix_res = 0;
    if (count == 2) {
        double best = 0;
        for (int res = 0; res <= k_max_mix_res; ++res) {
            mix(res);
            const double cost = std::log2(roughness(w.mixed[0].data(), frames) + 1) + std::log2(roughness(w.mixed[1].data(), frames) + 1);
            if (res == 0 || cost < best) {
                best = cost;
                mix_res = res;
            }
        }
        mix(mix_res);
    } else {
        for (uint32_t j = 0; j < frames; ++j) w.mixed[0][j] = w.chan[0][j] >> shift;
    }
    uint64_t bits = 16 + static_cast<uint64_t>(shift) * frames * count;
    for (unsigned i = 0; i < count; ++i) {
        code_channel(w.mixed[i].data(), frames, chan_bits, w.res[i], w.trial, w.coded[i], fixed_);
        bits += w.coded[i].bits;
    }
    return bits;
}

void alac_encoder::encode_packet(const int32_t* in, uint32_t frames, std::vector<uint8_t>& out) {
    if (frames == 0 || frames > c_.frame_length) return;
    work& w = *w_;
    const unsigned depth = c_.bit_depth;
    const unsigned channels = c_.channels;
    const bool partial = frames != c_.frame_length;
    bit_writer b{out};

    unsigned ch = 0;
    unsigned element_index = 0;
    while (ch < channels) {
        // ALAC's element order: a single channel, then pairs; 4 and 6 to 8
        // channels end with a single one (the rear centre or the LFE).
        const bool single = channels == 1 || (channels > 2 && ch == 0) || (channels >= 4 && ch == channels - 1) ||
                            (channels == 7 && ch == 5);
        const unsigned count = single ? 1 : 2;
        uint32_t low = 0;
        for (unsigned i = 0; i < count; ++i) {
            int32_t* dst = w.chan[i].data();
            for (uint32_t j = 0; j < frames; ++j) {
                dst[j] = in[static_cast<std::size_t>(j) * channels + ch + i] >> (32 - depth);
                low |= static_cast<uint32_t>(dst[j]);
            }
        }
        // 24- and 32-bit samples: the low byte (bytes) stored as they are and
        // the rest predicted, which keeps a pair's mixed values within 32
        // bits. Where those bytes are all zero (silence, or a narrower
        // source), fewer shifted bytes may code shorter: both are tried.
        unsigned bytes_shifted = depth == 32 ? 2 : depth == 24 ? 1 : 0;
        int mix_res = 0;
        uint64_t coded_bits = plan(frames, count, 8 * bytes_shifted, mix_res);
        if (bytes_shifted != 0 && (low & ((1u << (8 * bytes_shifted)) - 1)) == 0 && fixed_ == nullptr) {
            const unsigned fewer = bytes_shifted - 1;
            int fewer_mix = 0;
            const uint64_t fewer_bits = plan(frames, count, 8 * fewer, fewer_mix);
            if (fewer_bits < coded_bits) {
                bytes_shifted = fewer;
                coded_bits = fewer_bits;
                mix_res = fewer_mix;
            } else {
                (void)plan(frames, count, 8 * bytes_shifted, mix_res);
            }
        }
        const unsigned shift = 8 * bytes_shifted;
        const unsigned chan_bits = depth - shift + (count == 2 ? 1 : 0);
        const uint64_t escape_bits = static_cast<uint64_t>(frames) * depth * count;

        b.put(single ? k_sce : k_cpe, 3);
        b.put(element_index & 15, 4);
        b.put(0, 12);
        const bool escape = escape_bits <= coded_bits && fixed_ == nullptr;
        b.put((partial ? 8u : 0u) | (escape ? 1u : bytes_shifted << 1), 4);
        if (partial) b.put(frames, 32);
        if (escape) {
            const uint32_t mask = depth == 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
            for (uint32_t j = 0; j < frames; ++j)
                for (unsigned i = 0; i < count; ++i) b.put(static_cast<uint32_t>(w.chan[i][j]) & mask, depth);
        } else {
            b.put(mix_res != 0 ? k_mix_bits : 0, 8);
            b.put(static_cast<uint32_t>(mix_res), 8);
            for (unsigned i = 0; i < count; ++i) {
                const coded_channel& cc = w.coded[i];
                b.put(0 << 4 | cc.den_shift, 8);  // mode 0: the predictor on the samples
                b.put(k_pb_factor << 5 | cc.order, 8);
                for (unsigned k = 0; k < cc.order; ++k) b.put(static_cast<uint16_t>(cc.coefs[k]), 16);
            }
            if (shift != 0) {
                const uint32_t mask = (1u << shift) - 1;
                for (uint32_t j = 0; j < frames; ++j)
                    for (unsigned i = 0; i < count; ++i) b.put(static_cast<uint32_t>(w.chan[i][j]) & mask, shift);
            }
            for (unsigned i = 0; i < count; ++i) put_residuals(b, w.res[i].data(), frames, chan_bits);
        }
        ch += count;
        ++element_index;
    }
    b.put(k_end, 3);
    b.align();
}

void alac_packet_encoder::put(const int32_t* in, uint32_t frames, std::vector<uint8_t>& out) {
    const std::size_t before = out.size();
    enc_.encode_packet(in, frames, out);
    const auto n = static_cast<uint32_t>(out.size() - before);
    sizes_.push_back(n);
    max_bytes_ = std::max(max_bytes_, n);
    bytes_ += n;
    frames_ += frames;
}

void alac_packet_encoder::encode(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    const std::size_t packet = enc_.config().frame_length;
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t have = pending_.size() / ch;
        if (have == 0 && frames - done >= packet) {
            put(in + done * ch, static_cast<uint32_t>(packet), out);
            done += packet;
            continue;
        }
        const std::size_t n = std::min(packet - have, frames - done);
        pending_.insert(pending_.end(), in + done * ch, in + (done + n) * ch);
        done += n;
        if (pending_.size() / ch == packet) {
            put(pending_.data(), static_cast<uint32_t>(packet), out);
            pending_.clear();
        }
    }
}

void alac_packet_encoder::finish(std::vector<uint8_t>& out) {
    if (pending_.empty()) return;
    put(pending_.data(), static_cast<uint32_t>(pending_.size() / static_cast<std::size_t>(channels_)), out);
    pending_.clear();
}

}  // namespace nb
