// The coders of coder.hpp over the kernels of vox.hpp, g72x.hpp and dwvw.hpp.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "../../library/nimbrel.h"
#include "coder.hpp"
#include "dwvw.hpp"
#include "g72x.hpp"
#include "vox.hpp"

namespace nb {

namespace {

// The state of plain-data members as bytes: each part appended in turn,
// read back in the same order.
struct state_writer {
    // The caller's vector, added to at its end and not cleared here, so each save() clears it
    // first.
    std::vector<uint8_t>& out;
    template <class T>
    void put(const T* p, std::size_t n) {
        // Members are copied as raw memory, so the bytes follow this build's own layout and byte
        // order; a type that owned memory would save only its pointers.
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* b = reinterpret_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n * sizeof(T));
    }
};

struct state_reader {
    const uint8_t* p;
    std::size_t left;
    // False, reading nothing, where fewer bytes are left than asked.
    template <class T>
    bool get(T* to, std::size_t n) {
        static_assert(std::is_trivially_copyable_v<T>);
        // The length is checked before anything is copied, so a short state leaves both the target
        // and the position as they were.
        if (left < n * sizeof(T)) return false;
        std::memcpy(static_cast<void*>(to), p, n * sizeof(T));
        p += n * sizeof(T);
        left -= n * sizeof(T);
        return true;
    }
};

class vox_decoder final : public sample_decoder {
public:
    explicit vox_decoder(int channels) : st_(static_cast<std::size_t>(channels)) {}
    void reset() override {
        std::fill(st_.begin(), st_.end(), vox_state{});
        next_ = 0;
    }
    // Each byte holds two 4-bit codes.
    std::size_t max_samples(std::size_t n) const override { return 2 * n; }
    std::size_t decode(const uint8_t* in, std::size_t n, int32_t* out) override {
        const std::size_t ch = st_.size();
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // The high half of a byte is the earlier code, matching the order in which vox_encoder
            // fills it.
            for (unsigned code : {static_cast<unsigned>(in[i] >> 4), static_cast<unsigned>(in[i] & 15)}) {
                // Moves a 12-bit value to the top of the word: 2047 becomes 0x7FF00000. The shift
                // is done unsigned because the value may be negative.
                out[k++] = static_cast<int32_t>(static_cast<uint32_t>(vox_decode(st_[next_], code)) << 20);
                // The channel carries over between bytes and calls, as a byte can end inside a
                // frame: with 3 channels the first byte holds channels 0 and 1, and the second
                // starts at channel 2.
                if (++next_ == ch) next_ = 0;
            }
        }
        return k;
    }
    void save(std::vector<uint8_t>& out) const override {
        out.clear();
        state_writer w{out};
        w.put(st_.data(), st_.size());
        w.put(&next_, 1);
    }
    void restore(const uint8_t* state, std::size_t n) override {
        state_reader r{state, n};
        // A failed read may already have overwritten some channels, so everything goes back to the
        // start. The check on next_ keeps it a valid index into st_.
        if (!r.get(st_.data(), st_.size()) || !r.get(&next_, 1) || next_ >= st_.size()) reset();
    }

private:
    std::vector<vox_state> st_;
    std::size_t next_ = 0;  // channel of the next code
};

class vox_encoder final : public sample_encoder {
public:
    explicit vox_encoder(int channels) : st_(static_cast<std::size_t>(channels)) {}
    void encode(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) override {
        const std::size_t ch = st_.size();
        // Input is whole frames, so every call starts at channel 0 and i % ch finds the channel.
        // The clamp matters at the top: INT32_MAX rounds up to 2048, one past the 12-bit range.
        for (std::size_t i = 0; i < frames * ch; ++i) {
            // 12 bits, rounded to nearest.
            const int64_t r = std::clamp<int64_t>((static_cast<int64_t>(in[i]) + (1 << 19)) >> 20, -2048, 2047);
            const unsigned code = vox_encode(st_[i % ch], static_cast<int>(r));
            // A code waits in high_ until its partner arrives, possibly in the next call, since an
            // odd number of samples ends in half a byte.
            if (odd_) {
                out.push_back(static_cast<uint8_t>(high_ << 4 | code));
                odd_ = false;
            } else {
                high_ = code;
                odd_ = true;
            }
        }
    }
    void finish(std::vector<uint8_t>& out) override {
        // The unused low half is zero. A decoder can't tell it from a code and gives one extra
        // sample for it.
        if (odd_) out.push_back(static_cast<uint8_t>(high_ << 4));
        odd_ = false;
    }

private:
    std::vector<vox_state> st_;
    unsigned high_ = 0;
    bool odd_ = false;
};

class g72x_decoder final : public sample_decoder {
public:
    // reset() also gives the unpacker the real code width in place of its initial 4.
    g72x_decoder(int bits, int channels) : bits_(bits), st_(static_cast<std::size_t>(channels)) { reset(); }
    void reset() override {
        std::fill(st_.begin(), st_.end(), g72x_state{});
        un_ = g72x_unpacker{bits_};
        next_ = 0;
    }
    // Allows for up to 7 bits held over from earlier bytes, plus one spare: one byte of 3-bit
    // codes gives a bound of 15 / 3 + 1 = 6.
    std::size_t max_samples(std::size_t n) const override { return (n * 8 + 7) / static_cast<std::size_t>(bits_) + 1; }
    std::size_t decode(const uint8_t* in, std::size_t n, int32_t* out) override {
        codes_.resize(max_samples(n));
        const std::size_t got = un_.unpack(in, n, codes_.data());
        const std::size_t ch = st_.size();
        // Each channel's codes in one run, every ch-th code from its first.
        for (std::size_t c = 0; c < ch && c < got; ++c) {
            const std::size_t first = c;
            // The first code belongs to next_, not always to channel 0. With 2 channels, next_ 1
            // and 5 codes, channel 1 takes codes 0, 2 and 4, channel 0 takes 1 and 3, and next_
            // becomes 0.
            const std::size_t chan = (next_ + c) % ch;
            g72x_decode_run(st_[chan], bits_, codes_.data() + first, (got - first + ch - 1) / ch, ch, out + first, ch);
        }
        next_ = (next_ + got) % ch;
        return got;
    }
    void save(std::vector<uint8_t>& out) const override {
        out.clear();
        state_writer w{out};
        w.put(st_.data(), st_.size());
        // The unpacker is part of the state because the input can stop in the middle of a code.
        w.put(&un_, 1);
        w.put(&next_, 1);
    }
    void restore(const uint8_t* state, std::size_t n) override {
        state_reader r{state, n};
        // A state saved with another code width is refused too, since its unpacker would split the
        // bytes at the wrong places.
        if (!r.get(st_.data(), st_.size()) || !r.get(&un_, 1) || !r.get(&next_, 1) || next_ >= st_.size() ||
            un_.bits != bits_)
            reset();
    }

private:
    int bits_;
    std::vector<g72x_state> st_;
    g72x_unpacker un_{4};
    std::size_t next_ = 0;  // channel of the next code
    std::vector<uint8_t> codes_;
};

class g72x_encoder final : public sample_encoder {
public:
    g72x_encoder(int bits, int channels) : bits_(bits), st_(static_cast<std::size_t>(channels)), pk_{bits} {}
    void encode(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) override {
        const std::size_t ch = st_.size();
        const std::size_t total = frames * ch;
        pcm_.resize(total);
        codes_.resize(total);
        for (std::size_t i = 0; i < total; ++i) pcm_[i] = to_16_bits(in[i]);
        // Each channel is coded in one run with its own state, reading and writing every ch-th
        // place, so codes_ ends up interleaved like the input.
        for (std::size_t c = 0; c < ch && c < total; ++c)
            g72x_encode_run(st_[c], bits_, pcm_.data() + c, frames, ch, codes_.data() + c, ch);
        const std::size_t at = out.size();
        // Makes room for the most that can come out, then trims to what pack() wrote. The extra
        // byte covers bits left from the last call: 3 codes of 5 bits after 7 held bits make 22
        // bits, 2 whole bytes, and 15 / 8 + 1 = 2.
        out.resize(at + total * static_cast<std::size_t>(bits_) / 8 + 1);
        out.resize(at + pk_.pack(codes_.data(), total, out.data() + at));
    }
    void finish(std::vector<uint8_t>& out) override {
        uint8_t b[1];
        if (pk_.flush(b)) out.push_back(b[0]);
    }

private:
    int bits_;
    std::vector<g72x_state> st_;
    g72x_packer pk_;
    std::vector<int16_t> pcm_;
    std::vector<uint8_t> codes_;
};

class dwvw_sample_decoder final : public sample_decoder {
public:
    explicit dwvw_sample_decoder(int res) : res_(res), d_(res) {}
    void reset() override { d_.reset(); }
    void save(std::vector<uint8_t>& out) const override { d_.save(out); }
    void restore(const uint8_t* state, std::size_t n) override {
        if (!d_.restore(state, n)) d_.reset();
    }
    // Codes vary in length, so the bound counts a sample for every bit, plus 8.
    std::size_t max_samples(std::size_t n) const override { return n * 8 + 8; }
    std::size_t decode(const uint8_t* in, std::size_t n, int32_t* out) override {
        const std::size_t k = d_.decode(in, n, out);
        // Left-justifies in place; at 12 bits the shift is 20, at 32 bits it is 0.
        for (std::size_t i = 0; i < k; ++i) out[i] = static_cast<int32_t>(static_cast<uint32_t>(out[i]) << (32 - res_));
        return k;
    }

private:
    int res_;
    dwvw_decoder d_;
};

class dwvw_sample_encoder final : public sample_encoder {
public:
    explicit dwvw_sample_encoder(int res) : res_(res), e_(res) {}
    void encode(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) override {
        // There is one channel, so frames is also the number of samples.
        scratch_.resize(frames);
        // Zero at 32 bits, where there is nothing to round and the half-step's shift - 1 would be
        // negative.
        const int shift = 32 - res_;
        for (std::size_t i = 0; i < frames; ++i) {
            // Rounded to the resolution, clipped at full scale.
            const int64_t r = shift == 0 ? in[i] : (static_cast<int64_t>(in[i]) + (int64_t{1} << (shift - 1))) >> shift;
            // At 12 bits hi is 2047 and the range is -2048 to 2047; rounding up near full scale
            // can pass hi.
            const int64_t hi = (int64_t{1} << (res_ - 1)) - 1;
            scratch_[i] = static_cast<int32_t>(std::clamp<int64_t>(r, -hi - 1, hi));
        }
        e_.encode(scratch_.data(), frames, out);
    }
    void finish(std::vector<uint8_t>& out) override { e_.finish(out); }

private:
    int res_;
    dwvw_encoder e_;
    std::vector<int32_t> scratch_;
};

}  // namespace

void doubles_to_ints(const double* in, std::size_t n, int32_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = in[i] * 2147483648.0;
        // The limits are tested before the cast, which is undefined for values outside int32_t. A
        // NaN fails both tests and v == v, and gives 0. Other values are cut toward zero.
        out[i] = v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : v == v ? static_cast<int32_t>(v) : 0;
    }
}

bool is_coded_codec(uint16_t codec) {
    switch (codec) {
    case NB_FORMAT_VOX_ADPCM:
    case NB_FORMAT_G721_32:
    case NB_FORMAT_G723_24:
    case NB_FORMAT_G723_40:
    case NB_FORMAT_DWVW_12:
    case NB_FORMAT_DWVW_16:
    case NB_FORMAT_DWVW_24:
    case NB_FORMAT_DWVW_N:
        return true;
    default:
        return false;
    }
}

int coded_bits(uint16_t codec) {
    switch (codec) {
    case NB_FORMAT_VOX_ADPCM:
    case NB_FORMAT_G721_32:
        return 4;
    case NB_FORMAT_G723_24:
        return 3;
    case NB_FORMAT_G723_40:
        return 5;
    default:
        // Zero also tells make_decoder and make_encoder to try DWVW next.
        return 0;
    }
}

int dwvw_resolution(uint16_t codec, int bits) {
    switch (codec) {
    case NB_FORMAT_DWVW_12:
        return 12;
    case NB_FORMAT_DWVW_16:
        return 16;
    case NB_FORMAT_DWVW_24:
        return 24;
    case NB_FORMAT_DWVW_N:
        // A width outside 2 to 32 counts as unsupported, which keeps the coders' shift of 32 -
        // res_ between 0 and 30.
        return bits >= 2 && bits <= 32 ? bits : 0;
    default:
        return 0;
    }
}

std::unique_ptr<sample_decoder> make_decoder(uint16_t codec, int channels, int bits) {
    // At least one channel is needed: the coders index st_ by channel and take remainders by its
    // size.
    if (channels < 1 || channels > 1024) return nullptr;
    // Vox must be picked out before coded_bits() is asked, as it also has 4-bit codes and would
    // otherwise get the G.72x decoder.
    if (codec == NB_FORMAT_VOX_ADPCM) return std::make_unique<vox_decoder>(channels);
    if (const int b = coded_bits(codec); b != 0) return std::make_unique<g72x_decoder>(b, channels);
    if (const int res = dwvw_resolution(codec, bits); res != 0 && channels == 1)
        return std::make_unique<dwvw_sample_decoder>(res);
    return nullptr;
}

std::unique_ptr<sample_encoder> make_encoder(uint16_t codec, int channels, int bits) {
    // Same limits and order of tests as make_decoder, so the same arguments are accepted for both
    // directions.
    if (channels < 1 || channels > 1024) return nullptr;
    if (codec == NB_FORMAT_VOX_ADPCM) return std::make_unique<vox_encoder>(channels);
    if (const int b = coded_bits(codec); b != 0) return std::make_unique<g72x_encoder>(b, channels);
    if (const int res = dwvw_resolution(codec, bits); res != 0 && channels == 1)
        return std::make_unique<dwvw_sample_encoder>(res);
    return nullptr;
}

}  // namespace nb
