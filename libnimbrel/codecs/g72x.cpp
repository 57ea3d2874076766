// G.721/G.723 ADPCM: the coder's entry points (the kernel is in
// g72x_kernel.hpp) and the packing of codes into bytes.
#include "g72x.hpp"

#include "g72x_kernel.hpp"


namespace nb {

namespace {

template <int Bits>
void decode_run(g72x_state& s, const uint8_t* codes, std::size_t n, std::size_t stride, int32_t* out,
                std::size_t out_stride) {
#if NIMBREL_G72X_AVX2
    // Runs long enough to repay the setup go to the vector unit's predictors.
    if (n >= 16 && __builtin_cpu_supports("avx2")) {
        g72x_decode_run_avx2(s, Bits, codes, n, stride, out, out_stride);
        return;
    }
#endif
    decode_codes<Bits, scalar_predictor>(s, codes, n, stride, out, out_stride);
}

template <int Bits>
void encode_run(g72x_state& s, const int16_t* in, std::size_t n, std::size_t stride, uint8_t* codes,
                std::size_t code_stride) {
    coder<Bits, scalar_predictor> c(s);
    for (std::size_t i = 0; i < n; ++i) codes[i * code_stride] = static_cast<uint8_t>(c.encode(in[i * stride]));
    c.store(s);
}

}  // namespace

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

std::size_t g72x_unpacker::unpack(const uint8_t* in, std::size_t n, uint8_t* out) {
    const uint32_t mask = (1u << bits) - 1;
    std::size_t codes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (high_first) {
            acc = (acc << 8) | in[i];
            have += 8;
            while (have >= bits) {
                have -= bits;
                out[codes++] = static_cast<uint8_t>((acc >> have) & mask);
            }
            acc &= (1u << have) - 1;
        } else {
            acc |= static_cast<uint32_t>(in[i]) << have;
            have += 8;
            while (have >= bits) {
                out[codes++] = static_cast<uint8_t>(acc & mask);
                acc >>= bits;
                have -= bits;
            }
        }
    }
    return codes;
}

std::size_t g72x_packer::pack(const uint8_t* codes, std::size_t n, uint8_t* out) {
    const uint32_t mask = (1u << bits) - 1;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t c = codes[i] & mask;
        if (high_first) {
            acc = (acc << bits) | c;
            have += bits;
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

std::size_t g72x_packer::flush(uint8_t* out) {
    if (have == 0) return 0;
    out[0] = static_cast<uint8_t>(high_first ? acc << (8 - have) : acc);
    acc = 0;
    have = 0;
    return 1;
}

}  // namespace nb
