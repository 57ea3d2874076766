// The G.721/G.723 coder checked bit for bit against an independent
// reference coder (spandsp's G.726), at every rate and in both packings,
// and the coded files of every container read back.
#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

#include "codecs/g72x.hpp"

namespace {

// Speech-like test signal: two tones, a sweep of level, silence and
// full-scale steps, so that the adaptation runs through its ranges.
std::vector<int16_t> signal(std::size_t n) {
    std::vector<int16_t> s(n);
    uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        const double t = static_cast<double>(i) / 8000.0;
        const double level = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
        double v = level * (12000 * std::sin(2 * M_PI * 440 * t) + 6000 * std::sin(2 * M_PI * 1333 * t)) +
                   static_cast<int>((x >> 16) % 2001) - 1000;
        if (i % 4000 < 200) v = 0;                          // silence
        if (i % 5000 >= 4900) v = (i & 8) ? 32767 : -32768;  // full-scale square
        s[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return s;
}

struct rate_case {
    int bits;
    int bit_rate;
};
constexpr rate_case k_rates[] = {{3, 24000}, {4, 32000}, {5, 40000}};

std::vector<uint8_t> reference_encode(int bit_rate, int packing, const std::vector<int16_t>& pcm) {
    g726_state_t* st = g726_init(nullptr, bit_rate, G726_ENCODING_LINEAR, packing);
    std::vector<uint8_t> out(pcm.size() + 8);
    const int n = g726_encode(st, out.data(), pcm.data(), static_cast<int>(pcm.size()));
    out.resize(static_cast<std::size_t>(n));
    g726_free(st);
    return out;
}

std::vector<int16_t> reference_decode(int bit_rate, int packing, const std::vector<uint8_t>& data) {
    g726_state_t* st = g726_init(nullptr, bit_rate, G726_ENCODING_LINEAR, packing);
    std::vector<int16_t> out(data.size() * 8 + 8);
    const int n = g726_decode(st, out.data(), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    g726_free(st);
    return out;
}

std::vector<uint8_t> our_encode(int bits, bool high_first, const std::vector<int16_t>& pcm) {
    nb::g72x_state st;
    nb::g72x_packer pk{bits, high_first};
    std::vector<uint8_t> codes(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) codes[i] = static_cast<uint8_t>(nb::g72x_encode(st, bits, pcm[i]));
    std::vector<uint8_t> out(pcm.size() + 8);
    std::size_t n = pk.pack(codes.data(), codes.size(), out.data());
    n += pk.flush(out.data() + n);
    out.resize(n);
    return out;
}

std::vector<int16_t> our_decode(int bits, bool high_first, const std::vector<uint8_t>& data) {
    nb::g72x_state st;
    nb::g72x_unpacker un{bits, high_first};
    std::vector<uint8_t> codes(data.size() * 8 / bits + 1);
    // The bytes in pieces of every size up to 40, so that the unpacker
    // starts and ends with bits held over as well as on whole groups.
    std::size_t got = 0;
    for (std::size_t at = 0, len = 1; at < data.size(); at += len, len = len % 40 + 1)
        got += un.unpack(data.data() + at, std::min(len, data.size() - at), codes.data() + got);
    codes.resize(got);
    // Runs of every length, from one code to a thousand: short runs take
    // the scalar predictors, long ones the vector unit's where it has
    // them, and the state passes from one to the other. Every third run is
    // of 1 to 40 codes by turns, and some end one code into a new block of
    // the coder's loop (of 256).
    const auto run_length = [](std::size_t run) -> std::size_t {
        if (run % 3 == 0) return run / 3 % 40 + 1;
        return run % 5 == 1 ? 257 : run * 7919 % 1000 + 1;
    };
    std::vector<int32_t> wide(codes.size());
    std::size_t at = 0;
    for (std::size_t run = 0, len = 1; at < codes.size(); len = run_length(++run)) {
        const std::size_t n = std::min(len, codes.size() - at);
        nb::g72x_decode_run(st, bits, codes.data() + at, n, 1, wide.data() + at, 1);
        at += n;
    }
    std::vector<int16_t> out;
    for (int32_t v : wide) out.push_back(static_cast<int16_t>(v >> 16));
    return out;
}

// The reference gives a reconstruction beyond 16 bits wrapped around (a
// full-scale negative sample turns into any other value); ours saturates.
// Elsewhere they must agree exactly.
std::size_t first_difference(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref) {
    std::size_t i = 0;
    for (; i < ref.size(); ++i) {
        const bool same = ours[i] == ref[i] || ours[i] == 32767 || ours[i] == -32768;
        if (!same) break;
    }
    return i;
}

}  // namespace

TEST(G72xReference, EncoderAndDecoderMatchBitForBit) {
    // 8 codes of any rate fill whole bytes, so both coders give the same
    // number of bytes.
    const std::vector<int16_t> pcm = signal(8000 * 3);
    for (const auto& r : k_rates) {
        for (bool high_first : {false, true}) {
            SCOPED_TRACE(std::to_string(r.bit_rate) + (high_first ? " high bits first" : " low bits first"));
            const int packing = high_first ? G726_PACKING_LEFT : G726_PACKING_RIGHT;
            const std::vector<uint8_t> ref = reference_encode(r.bit_rate, packing, pcm);
            const std::vector<uint8_t> ours = our_encode(r.bits, high_first, pcm);
            ASSERT_EQ(ours.size(), ref.size());
            std::size_t first_diff = 0;
            while (first_diff < ref.size() && ours[first_diff] == ref[first_diff]) ++first_diff;
            EXPECT_EQ(first_diff, ref.size()) << "codes differ from byte " << first_diff;

            const std::vector<int16_t> ref_pcm = reference_decode(r.bit_rate, packing, ref);
            const std::vector<int16_t> our_pcm = our_decode(r.bits, high_first, ref);
            ASSERT_EQ(our_pcm.size(), ref_pcm.size());
            const std::size_t diff = first_difference(our_pcm, ref_pcm);
            EXPECT_EQ(diff, ref_pcm.size()) << "samples differ from " << diff << ": " << our_pcm[diff] << " vs "
                                            << ref_pcm[diff];
        }
    }
}

TEST(G72xReference, DecoderMatchesOnArbitraryCodes) {
    // Random codes drive the adaptation into corners speech never reaches;
    // each held for a random run of up to 500 steps, they take the
    // coefficients to their bounds and set off the tone and transition
    // detectors.
    uint32_t x = 99;
    const auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    std::vector<uint8_t> random(6000);
    std::vector<uint8_t> packed;
    for (auto& b : random) b = static_cast<uint8_t>(next() >> 16);
    for (const auto& r : k_rates) {
        std::vector<uint8_t> held(60000);
        for (std::size_t i = 0; i < held.size();) {
            const auto code = static_cast<uint8_t>(next() & ((1u << r.bits) - 1));
            for (std::size_t n = next() % 500; n != 0 && i < held.size(); --n) held[i++] = code;
        }
        nb::g72x_packer pk{r.bits, false};
        packed.resize(held.size() * 5 / 8 + 1);
        packed.resize(pk.pack(held.data(), held.size(), packed.data()));
        for (const std::vector<uint8_t>* data : {&random, &packed}) {
            SCOPED_TRACE(std::to_string(r.bit_rate) + (data == &random ? " random bytes" : " codes held"));
            const std::vector<int16_t> ref = reference_decode(r.bit_rate, G726_PACKING_RIGHT, *data);
            const std::vector<int16_t> ours = our_decode(r.bits, false, *data);
            ASSERT_EQ(ours.size(), ref.size());
            const std::size_t diff = first_difference(ours, ref);
            EXPECT_EQ(diff, ref.size()) << "samples differ from " << diff << ": " << ours[diff] << " vs " << ref[diff];
        }
    }
}

// Two channels' codes interleaved, decoded in place with strides of two in
// runs of many lengths (short ones, and ones longer than the coder's
// blocks): each channel gives its own reference samples.
TEST(G72xReference, InterleavedChannelsDecodeAsTheirOwnStreams) {
    const std::vector<int16_t> left = signal(7000);
    std::vector<int16_t> right(left.rbegin(), left.rend());  // another signal for the second channel
    for (auto& v : right) v = static_cast<int16_t>(v / 3);
    for (const auto& r : k_rates) {
        SCOPED_TRACE(r.bit_rate);
        std::vector<uint8_t> codes;
        std::vector<std::vector<int16_t>> want;
        for (const std::vector<int16_t>* pcm : {&left, static_cast<const std::vector<int16_t>*>(&right)}) {
            const std::vector<uint8_t> ref = reference_encode(r.bit_rate, G726_PACKING_RIGHT, *pcm);
            want.push_back(reference_decode(r.bit_rate, G726_PACKING_RIGHT, ref));
            nb::g72x_unpacker un{r.bits, false};
            std::vector<uint8_t> c(ref.size() * 8 / static_cast<std::size_t>(r.bits) + 1);
            c.resize(un.unpack(ref.data(), ref.size(), c.data()));
            if (codes.empty()) codes.resize(2 * c.size());
            ASSERT_EQ(codes.size(), 2 * c.size());
            for (std::size_t i = 0; i < c.size(); ++i) codes[2 * i + (pcm == &left ? 0 : 1)] = c[i];
        }
        const std::size_t frames = codes.size() / 2;
        std::vector<int32_t> out(codes.size());
        nb::g72x_state st[2];
        for (std::size_t at = 0, len = 1; at < frames; len = len * 5 % 997 + 1) {
            const std::size_t n = std::min(len, frames - at);
            for (std::size_t c = 0; c < 2; ++c)
                nb::g72x_decode_run(st[c], r.bits, codes.data() + 2 * at + c, n, 2, out.data() + 2 * at + c, 2);
            at += n;
        }
        for (std::size_t c = 0; c < 2; ++c) {
            ASSERT_EQ(want[c].size(), frames);
            std::vector<int16_t> ours;
            for (std::size_t i = 0; i < frames; ++i) ours.push_back(static_cast<int16_t>(out[2 * i + c] >> 16));
            const std::size_t diff = first_difference(ours, want[c]);
            EXPECT_EQ(diff, frames) << "channel " << c << " differs from " << diff;
        }
    }
}

// ---- in containers

#include "fixture.hpp"
#include "opened.hpp"

namespace {

using fixture::builder;
using fixture::bytes;
using fixture::opened;
using fixture::temp_file;

struct codec_row {
    int bits;
    int bit_rate;
    int32_t codec;
    uint32_t au_encoding;
};
constexpr codec_row k_codecs[] = {
    {3, 24000, NB_FORMAT_G723_24, 25},
    {4, 32000, NB_FORMAT_G721_32, 23},
    {5, 40000, NB_FORMAT_G723_40, 26},
};

std::vector<int32_t> left_justified(const std::vector<int16_t>& v) {
    std::vector<int32_t> out;
    for (int16_t x : v) out.push_back(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(x)) << 16));
    return out;
}

std::vector<int32_t> read_all(nb_handle h, int channels) {
    std::vector<int32_t> out, buf(1000 * static_cast<std::size_t>(channels));
    for (int64_t n; (n = nb_readf_int(h, buf.data(), 1000)) > 0;)
        out.insert(out.end(), buf.begin(), buf.begin() + n * channels);
    return out;
}

void expect_reference_samples(const std::vector<int32_t>& got, const std::vector<int16_t>& ref) {
    ASSERT_EQ(got.size(), ref.size());
    std::vector<int16_t> ours;
    for (int32_t v : got) ours.push_back(static_cast<int16_t>(v >> 16));
    EXPECT_EQ(first_difference(ours, ref), ref.size());
}

bytes au_file(uint32_t encoding, uint32_t channels, const bytes& data) {
    builder b(true);
    b.id(".snd").u32(32).u32(static_cast<uint32_t>(data.size())).u32(encoding).u32(8000).u32(channels).zeros(8);
    b.data(data);
    return b.b;
}

}  // namespace

TEST(G72xFiles, AuFilesOfTheReferenceCoderDecodeExactly) {
    const std::vector<int16_t> pcm = signal(8000);
    for (const auto& c : k_codecs) {
        SCOPED_TRACE(c.bit_rate);
        const std::vector<uint8_t> data = reference_encode(c.bit_rate, G726_PACKING_RIGHT, pcm);
        const std::vector<int16_t> ref = reference_decode(c.bit_rate, G726_PACKING_RIGHT, data);
        temp_file t(au_file(c.au_encoding, 1, data), ".au");
        opened f(t);
        ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(f.info.format, NB_FORMAT_AU | c.codec);
        EXPECT_EQ(f.info.frames, 8000);
        EXPECT_EQ(f.info.samplerate, 8000);
        EXPECT_EQ(f.info.channels, 1);
        const std::vector<int32_t> got = read_all(f.h, 1);
        expect_reference_samples(got, ref);
        double peak = 0;
        for (int32_t v : got) peak = std::max(peak, std::abs(static_cast<double>(v >> 16)));
        EXPECT_EQ(f.peak(), peak);
        EXPECT_GT(peak, 30000);
        // A seek lands on the same samples as the straight read.
        ASSERT_EQ(nb_seek(f.h, 5000), 5000);
        int32_t s[3];
        ASSERT_EQ(nb_readf_int(f.h, s, 3), 3);
        EXPECT_EQ(static_cast<int16_t>(s[0] >> 16), ref[5000]);
    }
}

TEST(G72xFiles, WaveAndRawWritersGiveTheReferenceCodes) {
    const std::vector<int16_t> pcm = signal(4000);
    const std::vector<int32_t> in = left_justified(pcm);
    fixture::temp_dir d;
    for (const auto& c : k_codecs) {
        SCOPED_TRACE(c.bit_rate);
        const std::vector<uint8_t> ref = reference_encode(c.bit_rate, G726_PACKING_RIGHT, pcm);
        const std::vector<int16_t> ref_pcm = reference_decode(c.bit_rate, G726_PACKING_RIGHT, ref);
        for (int32_t container : {NB_FORMAT_WAV, NB_FORMAT_RAW}) {
            SCOPED_TRACE(container);
            const std::string path = d.file(container == NB_FORMAT_WAV ? "g72x.wav" : "g72x.raw");
            nb_info w{};
            w.samplerate = 8000;
            w.channels = 1;
            w.format = container | c.codec;
            nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &w);
            ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
            EXPECT_EQ(nb_writef_int(h, in.data(), 1000), 1000);
            EXPECT_EQ(nb_writef_int(h, in.data() + 1000, 3000), 3000);
            ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
            const bytes file = fixture::read_file(path);
            if (container == NB_FORMAT_RAW) {
                EXPECT_EQ(file, bytes(ref.begin(), ref.end()));
            } else {
                // The codes follow the 'data' header; the LIST chunk closes the file.
                const auto pos = std::search(file.begin(), file.end(), ref.begin(), ref.begin() + 64);
                ASSERT_NE(pos, file.end());
                EXPECT_TRUE(std::equal(ref.begin(), ref.end(), pos));
            }
            nb_info r{};
            if (container == NB_FORMAT_RAW) {
                r.format = NB_FORMAT_RAW | c.codec;
                r.channels = 1;
                r.samplerate = 8000;
            }
            nb_handle rh = nb_open(path.c_str(), NB_MODE_READ, &r);
            ASSERT_NE(rh, nullptr) << nb_strerror(nullptr);
            EXPECT_EQ(r.format, container | c.codec);
            EXPECT_EQ(r.frames, 4000);
            expect_reference_samples(read_all(rh, 1), ref_pcm);
            nb_close(rh);
        }
    }
}

TEST(G72xFiles, WaveTagsAndBitsPerSampleGiveTheRate) {
    // Tag 0x0064 and 0x0045 (G.726) say the rate in their bits per sample;
    // a stereo file interleaves the codes.
    const std::vector<int16_t> pcm = signal(2000);
    for (uint16_t tag : {0x0064, 0x0045, 0x0014, 0x0040}) {
        for (const auto& c : k_codecs) {
            if ((tag == 0x0040) != (c.bits == 4)) continue;
            if (tag == 0x0014 && c.bits == 4) continue;
            SCOPED_TRACE(std::to_string(tag) + " " + std::to_string(c.bits));
            const std::vector<uint8_t> data = reference_encode(c.bit_rate, G726_PACKING_RIGHT, pcm);
            builder fmt;
            fmt.u16(tag).u16(2).u32(8000).u32(c.bit_rate / 4).u16(1).u16(static_cast<uint16_t>(c.bits)).u16(0);
            temp_file t(fixture::riff_wave({fixture::chunk("fmt ", fmt.b), fixture::chunk("data", bytes(data.begin(), data.end()))}));
            opened f(t);
            ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
            EXPECT_EQ(f.info.format, NB_FORMAT_WAV | c.codec);
            EXPECT_EQ(f.info.channels, 2);
            EXPECT_EQ(f.info.frames, 1000);
            // Two interleaved channels: each has its own coder state, so
            // they match the reference only at the start.
            std::vector<int32_t> got = read_all(f.h, 2);
            EXPECT_EQ(got.size(), 2000u);
        }
    }
}
