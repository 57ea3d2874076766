// IMA/DVI ADPCM: 4-bit codes with an adaptive step size.
#include <algorithm>
#include <cstring>

#include "adpcm.hpp"

namespace nb {

namespace {

// Indexed by ima_state::index, 0 to 88. From 16 upwards each entry is roughly a tenth larger than
// the one before, so moving the index scales the step instead of adding to it.
constexpr int16_t k_steps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by a code's low three bits; the sign bit plays no part. Magnitudes 0 to 3 shrink the
// step slowly, 4 to 7 grow it quickly.
constexpr int k_index_change[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Keeps lookups inside k_steps, also for indexes read from block headers, which can hold larger
// values.
int clamp_index(int i) { return std::clamp(i, 0, 88); }

// The code whose decoding comes nearest to sample, and the state after
// it (the decoder's own step, so that both sides stay in step).
unsigned ima_encode_nibble(ima_state& s, int sample) {
    const int step = k_steps[s.index];
    const int diff = sample - s.predictor;
    const unsigned sign = diff < 0 ? 8 : 0;
    const int want = diff < 0 ? -diff : diff;
    unsigned best = 0;
    int best_err = INT32_MAX;
    // Tries every magnitude with the decoder's own truncating shifts. With step 7 and want 5, the
    // candidates are 0, 1, 3, 4, 7, 8, 10 and 11, so m = 3 wins with an error of 1. On a tie the
    // smaller magnitude stays.
    for (unsigned m = 0; m < 8; ++m) {
        int d = step >> 3;
        if (m & 1) d += step >> 2;
        if (m & 2) d += step >> 1;
        if (m & 4) d += step;
        const int err = d > want ? d - want : want - d;
        if (err < best_err) {
            best_err = err;
            best = m;
        }
    }
    const unsigned code = sign | best;
    (void)ima_decode_nibble(s, code);
    return code;
}

}  // namespace

// Bit 8 is the sign, the low bits add fractions of the step. From predictor 0 and index 0 (step
// 7), nibble 7 gives 0 + 1 + 3 + 7 = 11 and moves the index to 8, so the next step is 16.
int16_t ima_decode_nibble(ima_state& s, unsigned nibble) {
    const int step = k_steps[s.index];
    int diff = step >> 3;
    if (nibble & 1) diff += step >> 2;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 4) diff += step;
    s.predictor = std::clamp(nibble & 8 ? s.predictor - diff : s.predictor + diff, -32768, 32767);
    s.index = clamp_index(s.index + k_index_change[nibble & 7]);
    return static_cast<int16_t>(s.predictor);
}

// One frame comes from the 4-byte channel headers, then 8 from each whole group of 4 bytes per
// channel; a partial group at the end is not counted. For 1024 bytes in stereo: 1 + 1016 / 8 * 8 =
// 1017.
std::size_t ima_wave_block_frames(std::size_t n, int channels) {
    const std::size_t head = 4 * static_cast<std::size_t>(channels);
    if (channels <= 0 || n < head) return 0;
    return 1 + (n - head) / head * 8;
}

std::size_t ima_wave_decode_block(const uint8_t* block, std::size_t n, int channels, std::size_t max_frames,
                                  int16_t* out) {
    const std::size_t ch = static_cast<std::size_t>(channels);
    const std::size_t frames = std::min(ima_wave_block_frames(n, channels), max_frames);
    if (frames == 0 || ch > k_adpcm_max_channels) return 0;
    ima_state st[k_adpcm_max_channels];
    for (std::size_t c = 0; c < ch; ++c) {
        const uint8_t* h = block + 4 * c;
        // The cast restores the sign: bytes FF FF give 65535, then -1.
        st[c].predictor = static_cast<int16_t>(h[0] | h[1] << 8);
        st[c].index = clamp_index(h[2]);
        out[c] = static_cast<int16_t>(st[c].predictor);
    }
    // Each group holds 8 frames: 4 bytes for every channel in turn.
    const uint8_t* p = block + 4 * ch;
    for (std::size_t first = 1; first < frames; first += 8, p += 4 * ch) {
        for (std::size_t c = 0; c < ch; ++c) {
            // The second test ends the last group early when max_frames cuts the block short.
            for (std::size_t k = 0; k < 8 && first + k < frames; ++k) {
                // The low nibble comes first. In stereo, channel 1 at k = 5 reads the high nibble
                // of p[6].
                const uint8_t b = p[4 * c + k / 2];
                const unsigned code = k & 1 ? b >> 4 : b & 0x0F;
                out[(first + k) * ch + c] = ima_decode_nibble(st[c], code);
            }
        }
    }
    return frames;
}

// Each channel has its own packet, one after another, and starts from that packet's header, so no
// state is carried between calls.
std::size_t ima4_decode_packet(const uint8_t* packets, std::size_t n, int channels, int16_t* out) {
    const std::size_t ch = static_cast<std::size_t>(channels);
    if (channels <= 0 || n / k_ima4_packet_bytes < ch) return 0;
    for (std::size_t c = 0; c < ch; ++c) {
        const uint8_t* p = packets + k_ima4_packet_bytes * c;
        const unsigned header = static_cast<unsigned>(p[0]) << 8 | p[1];
        ima_state st;
        st.predictor = static_cast<int16_t>(header & 0xFF80);
        st.index = clamp_index(static_cast<int>(header & 0x7F));
        for (std::size_t i = 0; i < 32; ++i) {
            const uint8_t b = p[2 + i];
            out[(2 * i) * ch + c] = ima_decode_nibble(st, b & 0x0F);
            out[(2 * i + 1) * ch + c] = ima_decode_nibble(st, b >> 4);
        }
    }
    return k_ima4_packet_frames;
}

void ima_wave_encode_block(const int16_t* in, int channels, ima_state* st, uint8_t* block, std::size_t n) {
    const std::size_t ch = static_cast<std::size_t>(channels);
    const std::size_t frames = ima_wave_block_frames(n, channels);
    // Codes are ORed in below, so the bytes must start at zero; this also clears each header's
    // fourth byte and any unused tail.
    std::memset(block, 0, n);
    for (std::size_t c = 0; c < ch; ++c) {
        // The first frame is the header's sample; the step index goes on.
        st[c].predictor = in[c];
        uint8_t* h = block + 4 * c;
        h[0] = static_cast<uint8_t>(in[c]);
        h[1] = static_cast<uint8_t>(static_cast<uint16_t>(in[c]) >> 8);
        h[2] = static_cast<uint8_t>(st[c].index);
    }
    uint8_t* p = block + 4 * ch;
    for (std::size_t first = 1; first < frames; first += 8, p += 4 * ch)
        for (std::size_t c = 0; c < ch; ++c)
            for (std::size_t k = 0; k < 8 && first + k < frames; ++k) {
                const unsigned code = ima_encode_nibble(st[c], in[(first + k) * ch + c]);
                p[4 * c + k / 2] |= static_cast<uint8_t>(k & 1 ? code << 4 : code);
            }
}

void ima4_encode_packet(const int16_t* in, int channels, ima_state* st, uint8_t* packets) {
    const std::size_t ch = static_cast<std::size_t>(channels);
    for (std::size_t c = 0; c < ch; ++c) {
        uint8_t* p = packets + k_ima4_packet_bytes * c;
        // The header keeps the predictor's top 9 bits: the nearest such
        // value is where both sides start.
        const int start = std::min((st[c].predictor + 64) & ~127, 32767 & ~127);
        // Coding must start from the rounded value the decoder will read. A predictor of 100
        // becomes 128; 32767 would round to 32768, which reads back as -32768, hence the cap at
        // 32640.
        st[c].predictor = start;
        const unsigned header = (static_cast<unsigned>(start) & 0xFF80u) | static_cast<unsigned>(st[c].index);
        p[0] = static_cast<uint8_t>(header >> 8);
        p[1] = static_cast<uint8_t>(header);
        for (std::size_t i = 0; i < 32; ++i) {
            // Each call advances the state, so the earlier sample must be encoded first.
            const unsigned lo = ima_encode_nibble(st[c], in[(2 * i) * ch + c]);
            const unsigned hi = ima_encode_nibble(st[c], in[(2 * i + 1) * ch + c]);
            p[2 + i] = static_cast<uint8_t>(lo | hi << 4);
        }
    }
}

}  // namespace nb
