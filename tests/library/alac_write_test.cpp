// Apple Lossless written into CAF: every width and channel count reads back
// sample for sample, at packet-edge lengths and on signals that push the
// coder to its escapes; the header fields agree with the packets; sfinfo
// and sfconvert read the files, and their ALAC reads here; the encoder
// stays close to Apple's sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/alac.hpp"
#include "fixture.hpp"
#include "opened.hpp"
#include "write_support.hpp"
#include "nimbrel.h"

using namespace fixture;
using namespace write_support;

namespace {

int alac_codec(int bits) {
    return bits == 16 ? NB_FORMAT_ALAC_16 : bits == 20 ? NB_FORMAT_ALAC_20 : bits == 24 ? NB_FORMAT_ALAC_24 : NB_FORMAT_ALAC_32;
}

// Music-like samples of the given width, left-justified: a few tones with
// a slow swell and some noise, different in each channel but correlated.
std::vector<int32_t> music(int bits, int channels, int frames, uint32_t seed = 1) {
    std::vector<int32_t> s(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
    uint32_t x = seed;
    const double full = std::ldexp(1.0, bits - 1) - 1;
    for (int i = 0; i < frames; ++i) {
        const double t = i;
        const double common = 0.4 * std::sin(0.031 * t) * (0.6 + 0.4 * std::sin(0.0007 * t)) + 0.2 * std::sin(0.173 * t + 1);
        for (int c = 0; c < channels; ++c) {
            x = x * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 0.002;
            const double v = common * (1.0 - 0.1 * c) + 0.15 * std::sin(0.05 * (c + 1) * t) + noise;
            const int32_t q = static_cast<int32_t>(std::lround(v * full));
            s[static_cast<std::size_t>(i) * channels + c] = static_cast<int32_t>(static_cast<uint32_t>(q) << (32 - bits));
        }
    }
    return s;
}

// Samples at the width's extremes and full-range noise: nothing predicts.
std::vector<int32_t> hostile(int bits, int channels, int frames, int kind) {
    std::vector<int32_t> s(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
    const uint32_t keep = bits == 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1);
    uint32_t x = 99;
    for (std::size_t i = 0; i < s.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        uint32_t v = 0;
        switch (kind) {
        case 0: v = x; break;                                             // full-range noise
        case 1: v = (i / static_cast<std::size_t>(channels)) % 2 ? 0x80000000u : 0x7FFFFFFFu; break;  // min, max, ...
        case 2: v = i % 977 == 0 ? 0x7FFFFFFFu : 0; break;                // impulses in silence
        case 3: v = 0; break;                                             // silence
        case 4: v = (i / 300) % 2 ? 0x80000000u : 0x7FFFFFFFu; break;     // a full-scale square wave
        }
        s[i] = static_cast<int32_t>(v & keep);
    }
    return s;
}

std::string path_of(const temp_dir& dir, int bits, int channels, int frames) {
    return dir.file("alac_" + std::to_string(bits) + "_" + std::to_string(channels) + "_" + std::to_string(frames) + ".caf");
}

void expect_round_trip(const std::string& path, int bits, int channels, const std::vector<int32_t>& s, int rate = 44100) {
    const written w = write_file_of(path, NB_FORMAT_CAF | alac_codec(bits), channels, rate, s);
    ASSERT_EQ(w.closed, 0) << w.error;
    nb_info info{};
    const std::vector<int32_t> got = read_all(path, info);
    EXPECT_EQ(info.format, NB_FORMAT_CAF | alac_codec(bits));
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.samplerate, rate);
    EXPECT_EQ(info.frames, static_cast<int64_t>(s.size()) / channels);
    ASSERT_EQ(got.size(), s.size());
    std::size_t diff = 0;
    while (diff < got.size() && got[diff] == s[diff]) ++diff;
    EXPECT_EQ(diff, got.size()) << "first difference at sample " << diff;
}

uint64_t be(const bytes& b, std::size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// The chunks of a CAF file: type and the offset and size of the body.
struct caf_chunk_at {
    std::string type;
    std::size_t at, size;
};
std::vector<caf_chunk_at> chunks_of(const bytes& b) {
    std::vector<caf_chunk_at> out;
    for (std::size_t p = 8; p + 12 <= b.size();) {
        const uint64_t n = be(b, p + 4, 8);
        out.push_back({std::string(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p) + 4), p + 12,
                       static_cast<std::size_t>(n)});
        p += 12 + static_cast<std::size_t>(n);
    }
    return out;
}
const caf_chunk_at* find(const std::vector<caf_chunk_at>& cs, const char* type) {
    for (const auto& c : cs)
        if (c.type == type) return &c;
    return nullptr;
}

// A 16-bit stereo ALAC file opened for writing at 44.1 kHz.
nb_handle open_stereo_alac(const std::string& path) {
    nb_info info{};
    info.format = NB_FORMAT_CAF | NB_FORMAT_ALAC_16;
    info.channels = 2;
    info.samplerate = 44100;
    return nb_open(path.c_str(), NB_MODE_WRITE, &info);
}

// A stereo writer that has been given 1000 frames of s.
nb_handle stereo_alac_after(const std::string& path, const std::vector<int32_t>& s) {
    nb_handle h = open_stereo_alac(path);
    if (h != nullptr) {
        EXPECT_EQ(nb_writef_int(h, s.data(), 1000), 1000);
    }
    return h;
}

}  // namespace

TEST(AlacWrite, EveryWidthAndChannelCountReadsBackExactly) {
    temp_dir dir;
    for (int bits : {16, 20, 24, 32}) {
        for (int channels = 1; channels <= 8; ++channels) {
            SCOPED_TRACE(std::to_string(bits) + "-bit, " + std::to_string(channels) + " channels");
            const std::vector<int32_t> s = music(bits, channels, 5000, static_cast<uint32_t>(bits * 10 + channels));
            const std::string path = path_of(dir, bits, channels, 5000);
            expect_round_trip(path, bits, channels, s);
            // It compresses: well under the PCM size of the same frames (the
            // low 16 bits of 32-bit samples, noise here, are stored as they are).
            const auto size = std::filesystem::file_size(path);
            const unsigned pcm = 5000u * static_cast<unsigned>(channels) * static_cast<unsigned>(bits) / 8;
            EXPECT_LT(size, bits == 32 ? pcm * 8 / 10 : pcm * 7 / 10);
        }
    }
}

TEST(AlacWrite, PacketEdgeLengthsReadBackExactly) {
    temp_dir dir;
    for (int bits : {16, 24}) {
        for (int channels : {1, 2, 5}) {
            for (int frames : {1, 2, 9, 40, 4095, 4096, 4097, 8192, 8197}) {
                SCOPED_TRACE(std::to_string(bits) + "-bit, " + std::to_string(channels) + " channels, " +
                             std::to_string(frames) + " frames");
                expect_round_trip(path_of(dir, bits, channels, frames), bits, channels, music(bits, channels, frames));
            }
        }
    }
    // No frames at all: a valid empty file.
    const std::string empty = dir.file("empty.caf");
    expect_round_trip(empty, 16, 2, {});
}

TEST(AlacWrite, SignalsNothingPredictsReadBackExactly) {
    temp_dir dir;
    static const char* const k_kinds[] = {"noise", "alternating extremes", "impulses", "silence", "square wave"};
    for (int bits : {16, 20, 24, 32}) {
        for (int channels : {1, 2}) {
            for (int kind = 0; kind < 5; ++kind) {
                SCOPED_TRACE(std::to_string(bits) + "-bit, " + std::to_string(channels) + " channels, " + k_kinds[kind]);
                const std::vector<int32_t> s = hostile(bits, channels, 9000, kind);
                const std::string path = path_of(dir, bits, channels, kind);
                expect_round_trip(path, bits, channels, s);
                // Never much more than the PCM: escaped elements where nothing
                // predicts.
                EXPECT_LE(std::filesystem::file_size(path), 9000u * channels * bits / 8 + 4096);
                // Silence codes to almost nothing (32-bit: the low byte of each
                // sample is still stored as it is).
                if (kind == 3) {
                    EXPECT_LT(std::filesystem::file_size(path), (bits == 32 ? 9000u * channels : 0) + 2000u);
                }
            }
        }
    }
}

TEST(AlacWrite, HeaderFieldsAgreeWithThePackets) {
    temp_dir dir;
    const std::string path = dir.file("six.caf");
    const std::vector<int32_t> s = music(24, 6, 10000);
    const written w = write_file_of(path, NB_FORMAT_CAF | NB_FORMAT_ALAC_24, 6, 48000, s, [](nb_handle h) {
        EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, "Six channels"), 0);
    });
    ASSERT_EQ(w.closed, 0) << w.error;
    const bytes b = read_file(path);
    const std::vector<caf_chunk_at> cs = chunks_of(b);
    ASSERT_GE(cs.size(), 6u);
    EXPECT_EQ(cs[0].type, "desc");
    const caf_chunk_at* desc = find(cs, "desc");
    const caf_chunk_at* kuki = find(cs, "kuki");
    const caf_chunk_at* chan = find(cs, "chan");
    const caf_chunk_at* pakt = find(cs, "pakt");
    const caf_chunk_at* data = find(cs, "data");
    ASSERT_TRUE(desc && kuki && chan && pakt && data && find(cs, "info"));
    EXPECT_EQ(std::string(b.begin() + static_cast<long>(desc->at) + 8, b.begin() + static_cast<long>(desc->at) + 12), "alac");
    EXPECT_EQ(be(b, desc->at + 12, 4), 3u);     // the flags: a 24-bit source
    EXPECT_EQ(be(b, desc->at + 16, 4), 0u);     // variable packet size
    EXPECT_EQ(be(b, desc->at + 20, 4), 4096u);  // frames a packet
    EXPECT_EQ(be(b, desc->at + 24, 4), 6u);
    // The cookie: 24 bytes and the layout record of 5.1 in ALAC's order.
    ASSERT_EQ(kuki->size, 48u);
    EXPECT_EQ(be(b, kuki->at, 4), 4096u);
    EXPECT_EQ(b[kuki->at + 5], 24);
    EXPECT_EQ(b[kuki->at + 9], 6);
    EXPECT_EQ(be(b, kuki->at + 20, 4), 48000u);
    EXPECT_EQ(be(b, kuki->at + 36, 4), 0x7C0006u);
    EXPECT_EQ(be(b, chan->at, 4), 0x7C0006u);
    // The packet table: three packets, 10000 valid frames, 2288 left over;
    // the sizes add up to the data, and the largest is the cookie's.
    EXPECT_EQ(be(b, pakt->at, 8), 3u);
    EXPECT_EQ(be(b, pakt->at + 8, 8), 10000u);
    EXPECT_EQ(be(b, pakt->at + 16, 4), 0u);
    EXPECT_EQ(be(b, pakt->at + 20, 4), 3 * 4096u - 10000u);
    uint64_t total = 0, largest = 0, v = 0;
    int count = 0;
    for (std::size_t i = pakt->at + 24; i < pakt->at + pakt->size; ++i) {
        v = v << 7 | (b[i] & 0x7F);
        if (b[i] & 0x80) continue;
        total += v;
        largest = std::max(largest, v);
        v = 0;
        ++count;
    }
    EXPECT_EQ(count, 3);
    EXPECT_EQ(total + 4, data->size);
    EXPECT_EQ(be(b, kuki->at + 12, 4), largest);
    EXPECT_EQ(be(b, kuki->at + 16, 4), total * 8 * 48000 / 10000);

    opened f(path);
    ASSERT_NE(f.h, nullptr);
    const std::vector<int32_t> want = {NB_CHANNEL_MAP_FRONT_CENTER, NB_CHANNEL_MAP_FRONT_LEFT, NB_CHANNEL_MAP_FRONT_RIGHT,
                                       NB_CHANNEL_MAP_REAR_LEFT,    NB_CHANNEL_MAP_REAR_RIGHT, NB_CHANNEL_MAP_LFE};
    EXPECT_EQ(f.channel_map(), want);
    EXPECT_STREQ(nb_get_string(f.h, NB_STR_TITLE), "Six channels");
    EXPECT_TRUE(contains(f.log(), "(24-bit source)")) << f.log();
    EXPECT_FALSE(contains(f.log(), "Warning")) << f.log();
}

TEST(AlacWrite, TheLayoutOfEveryChannelCountReadsBack) {
    using P = std::vector<int32_t>;
    const int32_t C = NB_CHANNEL_MAP_FRONT_CENTER, L = NB_CHANNEL_MAP_FRONT_LEFT, R = NB_CHANNEL_MAP_FRONT_RIGHT,
                  Ls = NB_CHANNEL_MAP_REAR_LEFT, Rs = NB_CHANNEL_MAP_REAR_RIGHT, Cs = NB_CHANNEL_MAP_REAR_CENTER,
                  LFE = NB_CHANNEL_MAP_LFE, Lc = NB_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                  Rc = NB_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER;
    const P k_maps[] = {{C, L, R}, {C, L, R, Cs}, {C, L, R, Ls, Rs}, {C, L, R, Ls, Rs, LFE}, {C, L, R, Ls, Rs, Cs, LFE},
                        {C, Lc, Rc, L, R, Ls, Rs, LFE}};
    temp_dir dir;
    for (int channels = 3; channels <= 8; ++channels) {
        SCOPED_TRACE(channels);
        const std::string path = path_of(dir, 16, channels, 100);
        ASSERT_EQ(write_file_of(path, NB_FORMAT_CAF | NB_FORMAT_ALAC_16, channels, 44100, music(16, channels, 100)).closed, 0);
        opened f(path);
        ASSERT_NE(f.h, nullptr);
        EXPECT_EQ(f.channel_map(), k_maps[channels - 3]);
    }
    // A channel map set before the samples is the one 'chan' gives.
    const P map = {L, R, C, LFE, Ls, Rs};
    const std::string path = dir.file("mapped.caf");
    const written w = write_file_of(path, NB_FORMAT_CAF | NB_FORMAT_ALAC_24, 6, 48000, music(24, 6, 100), {}, [&](nb_handle h) {
        EXPECT_EQ(nb_command(h, NB_CMD_SET_CHANNEL_MAP, const_cast<int32_t*>(map.data()), static_cast<int>(4 * map.size())), 1);
    });
    ASSERT_EQ(w.closed, 0) << w.error;
    opened f(path);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.channel_map(), map);
}

TEST(AlacWrite, AppleFilesReencodedGiveTheirSamplesBack) {
    const std::string data = NIMBREL_TEST_DATA "/alac/";
    temp_dir dir;
    for (const char* name : {"1ch_44100_16", "1ch_44100_32", "2ch_48000_16", "2ch_96000_24", "6ch_48000_16", "6ch_48000_24"}) {
        SCOPED_TRACE(name);
        nb_info info{};
        const std::vector<int32_t> s = read_all(data + "source_" + name + ".wav", info);
        const int bits = std::string(name).find("_16") != std::string::npos ? 16 : std::string(name).find("_24") != std::string::npos ? 24 : 32;
        const std::string path = dir.file(std::string(name) + ".caf");
        expect_round_trip(path, bits, info.channels, s, info.samplerate);
        // Within a tenth of the size Apple's encoder gives the same samples.
        const auto ours = std::filesystem::file_size(path);
        const auto apple = std::filesystem::file_size(data + "alac_" + name + ".caf");
        EXPECT_LT(ours, apple + apple / 10) << ours << " bytes against Apple's " << apple;
    }
}

TEST(AlacWrite, OutsideReadersAgree) {
    temp_dir dir;
    for (int bits : {16, 24}) {
        for (int channels : {1, 2, 6}) {
            SCOPED_TRACE(std::to_string(bits) + "-bit, " + std::to_string(channels) + " channels");
            const std::vector<int32_t> s = music(bits, channels, 9000);
            const std::string path = path_of(dir, bits, channels, 9000);
            ASSERT_EQ(write_file_of(path, NB_FORMAT_CAF | alac_codec(bits), channels, 48000, s).closed, 0);
            expect_sfinfo_agrees(path, channels, 9000, 48000, s);
            // And the other way: sfconvert's own ALAC decodes here to the
            // samples it was made from.
            if (!encoded::have_tool("sfconvert")) continue;
            const std::string wav = path + ".wav", theirs = path + ".theirs.caf";
            ASSERT_EQ(write_file_of(wav, NB_FORMAT_WAV | (bits == 16 ? NB_FORMAT_PCM_16 : NB_FORMAT_PCM_24), channels, 48000, s)
                          .closed,
                      0);
            int status = -1;
            const std::string out =
                command_output("sfconvert '" + wav + "' '" + theirs + "' format caf compression alac", &status);
            ASSERT_EQ(status, 0) << out;
            nb_info info{};
            EXPECT_EQ(read_all(theirs, info), s);
            EXPECT_EQ(info.format, NB_FORMAT_CAF | alac_codec(bits));
        }
    }
}

TEST(AlacWrite, RefusedShapesMakeNoFile) {
    temp_dir dir;
    struct refusal {
        int format, channels, rate;
    };
    for (const refusal& r : {refusal{NB_FORMAT_CAF | NB_FORMAT_ALAC_16, 0, 44100}, refusal{NB_FORMAT_CAF | NB_FORMAT_ALAC_16, 9, 44100},
                             refusal{NB_FORMAT_CAF | NB_FORMAT_ALAC_24, 2, 0}, refusal{NB_FORMAT_WAV | NB_FORMAT_ALAC_16, 2, 44100}}) {
        SCOPED_TRACE(std::to_string(r.channels) + " channels, " + std::to_string(r.rate) + " Hz");
        const std::string path = dir.file("refused.caf");
        nb_info info{};
        info.format = r.format;
        info.channels = r.channels;
        info.samplerate = r.rate;
        EXPECT_EQ(nb_open(path.c_str(), NB_MODE_WRITE, &info), nullptr);
        EXPECT_STRNE(nb_strerror(nullptr), "");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Abandoned: no file either.
    const std::string path = dir.file("abandoned.caf");
    nb_handle h = open_stereo_alac(path);
    ASSERT_NE(h, nullptr);
    const std::vector<int32_t> s = music(16, 2, 5000);
    EXPECT_EQ(nb_writef_int(h, s.data(), 5000), 5000);
    EXPECT_EQ(nb_abandon(h), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AlacWrite, FramesSkippedBySeekingAreSilence) {
    temp_dir dir;
    const std::string path = dir.file("gap.caf");
    const std::vector<int32_t> s = music(16, 2, 1000);
    nb_handle h = stereo_alac_after(path, s);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(nb_seek(h, 6000), 6000);
    EXPECT_EQ(nb_writef_int(h, s.data(), 1000), 1000);
    ASSERT_EQ(nb_close(h), 0);
    std::vector<int32_t> want = s;
    want.resize(12000, 0);
    want.insert(want.end(), s.begin(), s.end());
    nb_info info{};
    EXPECT_EQ(read_all(path, info), want);
}

TEST(AlacWrite, NoMoreFramesThanThePacketTableTheReaderTakes) {
    // The reader takes 64 MiB of packet sizes, at most 3 bytes each: 22369621
    // packets of 4096 frames. The writer refuses to go past them.
    temp_dir dir;
    const std::string path = dir.file("long.caf");
    nb_handle h = stereo_alac_after(path, music(16, 2, 1000));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(nb_seek(h, INT64_C(22369621) * 4096 + 1), -1);
    EXPECT_NE(std::string(nb_strerror(h)).find("holds at most 91625967616 frames"), std::string::npos) << nb_strerror(h);
    EXPECT_NE(nb_close(h), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AlacWrite, PredictorsOfAnyCoefficientsAndShiftDecodeExactly) {
    // Packets coded with set coefficients and denominators, which the
    // encoder never chooses itself, decode to their samples: the decoder's
    // fast predictors of order 4 and 8 and its general one follow the
    // format's serial adaptation exactly, wherever each applies: the
    // usual denominator 2^9 and the others, coefficients at the largest
    // the fast path takes (28671, with 4096 steps of one) and past it, and
    // impulses in silence, whose runs of zeros the fast path decodes too.
    uint32_t x = 12345;
    auto next = [&] {
        x = x * 1664525u + 1013904223u;
        return x;
    };
    for (int bits : {16, 20, 24}) {
        for (int channels : {1, 2}) {
            for (unsigned order : {1u, 3u, 4u, 8u, 12u}) {
                for (unsigned den_shift : {0u, 1u, 5u, 9u, 12u, 15u}) {
                    for (int16_t scale : {int16_t{40}, int16_t{900}, int16_t{28671}, int16_t{28672}, int16_t{30000}}) {
                        SCOPED_TRACE(std::to_string(bits) + "-bit, " + std::to_string(channels) + " channels, order " +
                                     std::to_string(order) + ", shift " + std::to_string(den_shift) + ", coefficients up to " +
                                     std::to_string(scale));
                        nb::alac_fixed_predictor p;
                        p.order = order;
                        p.den_shift = den_shift;
                        for (unsigned k = 0; k < order; ++k)
                            p.coefs[k] = static_cast<int16_t>(static_cast<int32_t>(next() % (2u * scale + 1)) - scale);
                        if (scale == 28671 || scale == 28672) p.coefs[order - 1] = static_cast<int16_t>(-scale);
                        nb::alac_encoder enc(channels, bits);
                        enc.use_fixed_predictor(&p);
                        const std::vector<int32_t> s = scale == 900  ? hostile(bits, channels, 4096, 0)
                                                       : scale == 40 && den_shift == 9 ? hostile(bits, channels, 4096, 2)
                                                                                       : music(bits, channels, 4096, next());
                        std::vector<uint8_t> packet;
                        enc.encode_packet(s.data(), 4096, packet);
                        nb::alac_decoder dec(enc.config());
                        std::vector<int32_t> got(s.size());
                        ASSERT_EQ(dec.decode(packet.data(), packet.size(), got.data()), 4096);
                        std::size_t diff = 0;
                        while (diff < got.size() && got[diff] == s[diff]) ++diff;
                        ASSERT_EQ(diff, got.size()) << "first difference at sample " << diff;
                    }
                }
            }
        }
    }
}

TEST(AlacWrite, AMeanFallingLowAtAChannelsLastValueDecodesExactly) {
    // Noise, then silence that ends the packet: the running mean falls
    // below the run threshold somewhere in the silence, and for one of
    // the noise lengths it does so at the channel's last value, where no
    // run of zeros follows (a decoder that read one there would take the
    // bits after the channel for it). Both fast predictor orders and the
    // general one.
    for (unsigned order : {4u, 8u, 3u}) {
        nb::alac_fixed_predictor p;
        p.order = order;
        p.den_shift = 9;
        nb::alac_encoder enc(1, 16);
        enc.use_fixed_predictor(&p);
        uint32_t x = 5;
        for (int quiet = 1; quiet <= 160; ++quiet) {
            SCOPED_TRACE("order " + std::to_string(order) + ", " + std::to_string(quiet) + " silent frames");
            std::vector<int32_t> s(4096);
            for (std::size_t i = 0; i + static_cast<std::size_t>(quiet) < s.size(); ++i) {
                x = x * 1664525u + 1013904223u;
                s[i] = static_cast<int32_t>((x >> 20) << 16);  // 12-bit noise, left-justified
            }
            std::vector<uint8_t> packet;
            enc.encode_packet(s.data(), 4096, packet);
            nb::alac_decoder dec(enc.config());
            std::vector<int32_t> got(s.size());
            ASSERT_EQ(dec.decode(packet.data(), packet.size(), got.data()), 4096);
            ASSERT_EQ(got, s);
        }
    }
}
