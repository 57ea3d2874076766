// G.721/G.723 ADPCM: the coder's entry points (the kernel is in
// g72x_kernel.hpp) and the packing of codes into bytes.
#include "g72x.hpp"

#include "cpu.hpp"
#include "g72x_kernel.hpp"

#if NIMBREL_G72X_AVX2
#include <cpuid.h>
#endif

namespace nb {

namespace {

#if NIMBREL_G72X_AVX2
// The vector file is built for AVX2 with BMI2 and LZCNT (which every
// processor with AVX2 has, but each is checked).
bool have_vector_unit() {
    // A static local is initialised once, even with several threads calling, so later calls only
    // read the answer.
    static const bool ok = [] {
        if (!NB_CPU_HAS("avx2") || !NB_CPU_HAS("bmi2")) return false;
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;  // LZCNT
    }();
    return ok;
}
#endif

// The code width is a template argument, so each rate gets its own loop. Both predictors load from
// and store to the same g72x_state, so one channel may switch between them from run to run.
template <int Bits>
void decode_run(g72x_state& s, const uint8_t* codes, std::size_t n, std::size_t stride, int32_t* out,
                std::size_t out_stride) {
#if NIMBREL_G72X_AVX2
    // Runs long enough to repay the setup go to the vector unit's predictors.
    if (n >= 16 && have_vector_unit()) {
        g72x_decode_run_avx2(s, Bits, codes, n, stride, out, out_stride);
        return;
    }
#endif
    decode_codes<Bits, scalar_predictor>(s, codes, n, stride, out, out_stride);
}

template <int Bits>
void encode_run(g72x_state& s, const int16_t* in, std::size_t n, std::size_t stride, uint8_t* codes,
                std::size_t code_stride) {
    using C = coder<Bits, scalar_predictor>;
    // The coder's Io for encoding: code() quantizes the difference from the estimate, and put()
    // stores the code and remembers the last two reconstructions.
    struct samples {
        const int16_t* in;
        std::size_t stride;
        uint8_t* codes;
        std::size_t code_stride;
        int last = 0, before_last = 0;
        // The coder works in 14 bits, so the sample loses its two lowest bits before the estimate
        // is taken off: 1000 enters as 250.
        unsigned code(std::size_t i, int se, int y) const { return C::quantize((in[i * stride] >> 2) - se, y); }
        void put(std::size_t i, unsigned code, int srv) {
            codes[i * code_stride] = static_cast<uint8_t>(code);
            before_last = last;
            last = srv;
        }
    } io{in, stride, codes, code_stride};
    C c(s);
    c.run_all(io, 0, n);
    // The coder's loop does not keep the signal before last, so it is handed over here. For a run
    // of one, store() takes it from the old state instead. Until this call s is unchanged.
    c.store(s, n, io.before_last);
}

}  // namespace

// Any width other than 3 or 5 runs as 4 bits.
void g72x_decode_run(g72x_state& s, int bits, const uint8_t* codes, std::size_t n, std::size_t stride, int32_t* out,
                     std::size_t out_stride) {
    if (bits == 3)
        decode_run<3>(s, codes, n, stride, out, out_stride);
    else if (bits == 5)
        decode_run<5>(s, codes, n, stride, out, out_stride);
    else
        decode_run<4>(s, codes, n, stride, out, out_stride);
}

void g72x_encode_run(g72x_state& s, int bits, const int16_t* in, std::size_t n, std::size_t stride, uint8_t* codes,
                     std::size_t code_stride) {
    if (bits == 3)
        encode_run<3>(s, in, n, stride, codes, code_stride);
    else if (bits == 5)
        encode_run<5>(s, in, n, stride, codes, code_stride);
    else
        encode_run<4>(s, in, n, stride, codes, code_stride);
}

// A run of one, which loads and stores the whole state for a single code; longer runs spread that
// cost.
int16_t g72x_decode(g72x_state& s, int bits, unsigned code) {
    const uint8_t c = static_cast<uint8_t>(code);
    int32_t out;
    g72x_decode_run(s, bits, &c, 1, 1, &out, 1);
    return static_cast<int16_t>(out >> 16);
}

unsigned g72x_encode(g72x_state& s, int bits, int16_t sample) {
    uint8_t code;
    g72x_encode_run(s, bits, &sample, 1, 1, &code, 1);
    return code;
}

namespace {

// Eight codes from each group of Bits bytes (where the bytes before left
// no bits over): read as one number, the first byte lowest (low-first) or
// highest (high-first). Gives the bytes used.
template <int Bits, bool HighFirst>
std::size_t unpack_groups(const uint8_t* in, std::size_t n, uint8_t* out) {
    // Bits bytes hold exactly eight codes, so no bits pass from one group to the next. Low-first
    // at 3 bits, the bytes 0x88 0xC6 0xFA read as 0xFAC688 and give the codes 0 to 7.
    constexpr uint32_t mask = (1u << Bits) - 1;
    std::size_t i = 0;
    for (; n - i >= Bits; i += Bits, out += 8) {
        uint64_t v = 0;
        for (int k = 0; k < Bits; ++k)
            v |= static_cast<uint64_t>(in[i + static_cast<std::size_t>(k)]) << (HighFirst ? 8 * (Bits - 1 - k) : 8 * k);
        for (int k = 0; k < 8; ++k)
            out[k] = static_cast<uint8_t>((v >> (HighFirst ? Bits * (7 - k) : Bits * k)) & mask);
    }
    return i;
}

}  // namespace

// acc and have live in the struct, so a code split between two calls is completed by the second.
// Between bytes fewer than bits bits are held.
std::size_t g72x_unpacker::unpack(const uint8_t* in, std::size_t n, uint8_t* out) {
    const uint32_t mask = (1u << bits) - 1;
    std::size_t codes = 0;
    std::size_t i = 0;
    const auto one_byte = [&](uint8_t byte) {
        if (high_first) {
            // Held bits come before the new byte. At 3 bits with nothing held, 0xB1 gives 5 and 4
            // and leaves the two bits 01.
            acc = (acc << 8) | byte;
            have += 8;
            while (have >= bits) {
                have -= bits;
                out[codes++] = static_cast<uint8_t>((acc >> have) & mask);
            }
            acc &= (1u << have) - 1;
        } else {
            // Held bits are the older ones, so the new byte goes above them.
            acc |= static_cast<uint32_t>(byte) << have;
            have += 8;
            while (have >= bits) {
                out[codes++] = static_cast<uint8_t>(acc & mask);
                acc >>= bits;
                have -= bits;
            }
        }
    };
    // Byte by byte until no bits are held over (at most bits bytes), then
    // whole groups of eight codes, then the bytes left.
    for (int k = 0; k < bits && i < n && have != 0; ++k) one_byte(in[i++]);
    // Skipped if the input ran out with bits still held. When have is 0 so is acc, and the groups
    // leave both alone, so the byte loop can carry on after them.
    if (have == 0) {
        std::size_t used = 0;
        uint8_t* to = out + codes;
        // The width and the bit order make one key: 5 bits high-first is 11.
        switch (bits * 2 + (high_first ? 1 : 0)) {
        case 6: used = unpack_groups<3, false>(in + i, n - i, to); break;
        case 7: used = unpack_groups<3, true>(in + i, n - i, to); break;
        case 8: used = unpack_groups<4, false>(in + i, n - i, to); break;
        case 9: used = unpack_groups<4, true>(in + i, n - i, to); break;
        case 10: used = unpack_groups<5, false>(in + i, n - i, to); break;
        case 11: used = unpack_groups<5, true>(in + i, n - i, to); break;
        default: break;
        }
        // used is a whole multiple of bits, so the division is exact: 9 bytes at 3 bits are 24
        // codes.
        codes += used / static_cast<std::size_t>(bits) * 8;
        i += used;
    }
    for (; i < n; ++i) one_byte(in[i]);
    return codes;
}

std::size_t g72x_packer::pack(const uint8_t* codes, std::size_t n, uint8_t* out) {
    const uint32_t mask = (1u << bits) - 1;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Bits above the code's width would spill into its neighbours.
        const uint32_t c = codes[i] & mask;
        if (high_first) {
            acc = (acc << bits) | c;
            have += bits;
            // At most 7 bits are held before a code of up to 5 joins them, so one code completes
            // at most one byte.
            if (have >= 8) {
                have -= 8;
                out[bytes++] = static_cast<uint8_t>(acc >> have);
                acc &= (1u << have) - 1;
            }
        } else {
            acc |= c << have;
            have += bits;
            if (have >= 8) {
                out[bytes++] = static_cast<uint8_t>(acc);
                acc >>= 8;
                have -= 8;
            }
        }
    }
    return bytes;
}

// Ends a stream: called in the middle, it would put padding between codes. With the bits 101 held,
// high-first gives 0xA0 and low-first 0x05. The packer is then empty and can start another stream.
std::size_t g72x_packer::flush(uint8_t* out) {
    if (have == 0) return 0;
    out[0] = static_cast<uint8_t>(high_first ? acc << (8 - have) : acc);
    acc = 0;
    have = 0;
    return 1;
}

}  // namespace nb
