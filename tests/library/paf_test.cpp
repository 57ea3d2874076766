// PARIS audio files: both byte orders, 8- and 16-bit samples, and 24-bit
// samples in blocks of ten frames (read, seek, peak, write).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cases.hpp"

using namespace fixture;

namespace {

// The defaults describe a well-formed big-endian mono 16-bit file at 48000 Hz, so a test sets only
// the fields it is about. The header fields are plain 32-bit values, which lets a case store
// counts and rates a reader must turn down.
struct paf_fields {
    bool be = true;
    uint32_t version = 0;
    // Wider than the 32-bit field it fills, so that -1 stays free as a marker beside every value
    // the field can hold.
    int64_t endian = -1;  // -1: the one the magic names
    uint32_t rate = 48000, format = 0, channels = 1, source = 3;
};

// Builds a whole file in memory. The byte order of `x.be` governs the magic and every field, while
// the endianness field can be set apart from it to make the two disagree. The samples are appended
// as they come, so the caller must already have them in the matching order.
bytes paf(const paf_fields& x, const bytes& samples) {
    builder b(x.be);
    b.id(x.be ? " paf" : "fap ").u32(x.version).u32(static_cast<uint32_t>(x.endian >= 0 ? x.endian : (x.be ? 0 : 1)));
    b.u32(x.rate).u32(x.format).u32(x.channels).u32(x.source);
    // The seven fields take 28 bytes, so 2020 zeros follow and the samples begin at byte 2048.
    b.zeros(2048 - b.b.size()).data(samples);
    return b.b;
}

// The cast keeps the low 16 bits, so -9 is stored as 0xFFF7: FF F7 in a big-endian file, F7 FF in
// a little-endian one.
bytes s16(std::initializer_list<int32_t> v, bool be) {
    builder b(be);
    for (int32_t x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

}  // namespace

// Decoded samples are expected left-justified in 32 bits, whereas the peak is in the file's own
// units: the 8-bit byte 0x80 reads as INT32_MIN but gives a peak of 128. The 8-bit rows show that
// samples are signed in both orders.
TEST(PafRead, BothByteOrdersAndWidths) {
    struct paf_case {
        const char* name;
        paf_fields x;
        bytes data;
        int32_t format;
        double peak;
        std::vector<int32_t> samples;
    };
    paf_fields big, little, stereo, eight, eight_le;
    little.be = false;
    stereo.channels = 2;
    stereo.be = false;
    eight.format = 2;
    eight_le.format = 2;
    eight_le.be = false;
    const std::vector<paf_case> cases = {
        {"big-endian 16-bit", big, s16({0x1234, -9}, true), 0x20050002, 0x1234, shifted({0x1234, -9}, 16)},
        {"little-endian 16-bit", little, s16({0x1234, -9}, false), 0x10050002, 0x1234, shifted({0x1234, -9}, 16)},
        {"little-endian stereo", stereo, s16({1, -2, 3, -32768}, false), 0x10050002, 32768, shifted({1, -2, 3, -32768}, 16)},
        {"big-endian 8-bit", eight, {0x7F, 0x80}, 0x20050001, 128, {0x7F000000, INT32_MIN}},
        {"little-endian 8-bit", eight_le, {0x01, 0xFF}, 0x10050001, 1, {1 << 24, -(1 << 24)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_decoded(paf(c.x, c.data), {c.format, static_cast<int>(c.x.channels), c.peak, c.samples, 48000}, ".paf");
    }
}

// The header is the default one, so each field has a known value and the log must hold no warning
// at all. The fragments are checked with EXPECT, so one run names every line that is absent.
TEST(PafRead, LogShowsTheHeader) {
    temp_file t(paf(paf_fields{}, s16({1}, true)));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    const std::string log = f.log();
    for (const char* s : {"PARIS audio file (big-endian, ' paf'), header 2048 bytes", "Version         : 0",
                          "Endianness      : 0 (big)", "Sample rate     : 48000", "Format          : 0 (16-bit PCM)",
                          "Channels        : 1", "Source          : 3"})
        EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

TEST(PafRead, BrokenHeadersFailClearly) {
    // The change is applied before the samples are made, so they follow whatever byte order the
    // case ends up with.
    auto with = [](auto change) {
        paf_fields x;
        change(x);
        return paf(x, s16({1, 2}, x.be));
    };
    // No samples, so this is exactly the 2048-byte header. Cut at 1000 it still has all 28 bytes
    // of fields and lacks only padding; cut at 20 it ends right after the format field, before the
    // channel count.
    const bytes whole = paf(paf_fields{}, {});
    expect_refused({
        {"unknown format", with([](paf_fields& x) { x.format = 7; }), "format 7"},
        {"zero channels", with([](paf_fields& x) { x.channels = 0; }), "0 channels"},
        {"huge channels", with([](paf_fields& x) { x.channels = 0xFFFFFFFF; }), "4294967295 channels"},
        {"zero rate", with([](paf_fields& x) { x.rate = 0; }), "sample rate of 0"},
        {"huge rate", with([](paf_fields& x) { x.rate = 0x80000000; }), "out of range"},
        {"header cut", bytes(whole.begin(), whole.begin() + 1000), "fewer than the 2048"},
        {"fields cut", bytes(whole.begin(), whole.begin() + 20), "within the fields"},
    });
}

// Each row gives the warning and the frames that survive. Six bytes of 16-bit stereo are one
// 4-byte frame and half of another, so 1 frame. In the 24-bit row, 39 bytes are a whole block of
// ten and 7 bytes more; in big-endian order the second sample needs 8, so only one is added,
// making 11. With 1024 channels a block is 32768 bytes, and 100 of them never reach the last
// channel, so the file opens with 0 frames.
TEST(PafRead, ToleratedFaultsAreWarnings) {
    auto with = [](auto change, const bytes& data) {
        paf_fields x;
        change(x);
        return paf(x, data);
    };
    expect_warned({
        {"endianness disagrees", with([](paf_fields& x) { x.endian = 1; }, s16({1}, true)), "the magic's order is used", 1},
        {"version", with([](paf_fields& x) { x.version = 2; }, s16({1}, true)), "version 2 is not 0", 1},
        {"partial frame", with([](paf_fields& x) { x.channels = 2; }, bytes(6, 0)), "not a whole frame", 1},
        {"24-bit, a block cut short", with([](paf_fields& x) { x.format = 1; }, bytes(32 + 7, 0)),
         "the data ends 7 bytes into a block of 32; 1 of that block's ten frames are whole and read", 11},
        {"24-bit, 1024 channels in a part of one block",
         with([](paf_fields& x) { x.format = 1; x.channels = 1024; }, bytes(100, 0)),
         "the data ends 100 bytes into a block of 32768; 0 of that block's ten frames are whole and read", 0},
    });
}

// Cuts are tried in the first 40 bytes and from 2040 on, which covers the fields and the edge of
// the header without opening a file for every padding byte between.
TEST(PafRead, TruncatedAtEveryByte) {
    paf_fields x;
    x.channels = 2;
    const bytes whole = paf(x, s16({1, 2, 3, 4}, true));
    // The fields, then the end of the header and the samples.
    truncation_sweep(bytes(whole.begin(), whole.begin() + 40), 0);
    // The file is 2056 bytes, two stereo frames. A cut at 2048 leaves a bare header, which opens
    // with 0 frames; a cut at 2055 leaves 7 bytes, and 7 / 4 gives 1 frame.
    for (std::size_t n = 2040; n < whole.size(); ++n) {
        temp_file t(bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
        opened f(t);
        if (n < 2048) {
            EXPECT_EQ(f.h, nullptr);
        } else {
            ASSERT_NE(f.h, nullptr);
            EXPECT_EQ(f.info.frames, static_cast<int64_t>(n - 2048) / 4);
            EXPECT_EQ(f.read_all(7).size(), 2 * static_cast<std::size_t>(f.info.frames));
        }
    }
}

// ---- 24-bit samples in blocks

namespace {

// One mono block of the ten samples 0x010203, 0x040506, ... 0x1C1D1E, byte
// by byte: in a little-endian file each sample low byte first, two bytes
// of padding at the end; in a big-endian file the same eight 32-bit words,
// each written high byte first.
const bytes k_block_le = {0x03, 0x02, 0x01, 0x06, 0x05, 0x04, 0x09, 0x08, 0x07, 0x0C, 0x0B,
                          0x0A, 0x0F, 0x0E, 0x0D, 0x12, 0x11, 0x10, 0x15, 0x14, 0x13, 0x18,
                          0x17, 0x16, 0x1B, 0x1A, 0x19, 0x1E, 0x1D, 0x1C, 0x00, 0x00};
// The first word 03 02 01 06 turns into 06 01 02 03, so the second sample's low byte stands ahead
// of the first sample. In the last word the padding comes first, so the tenth sample is complete
// only at the 32nd byte.
const bytes k_block_be = {0x06, 0x01, 0x02, 0x03, 0x08, 0x09, 0x04, 0x05, 0x0A, 0x0B, 0x0C,
                          0x07, 0x12, 0x0D, 0x0E, 0x0F, 0x14, 0x15, 0x10, 0x11, 0x16, 0x17,
                          0x18, 0x13, 0x1E, 0x19, 0x1A, 0x1B, 0x00, 0x00, 0x1C, 0x1D};
// Ten samples of -1, -2, ... -10 (0xFFFFFF, 0xFFFFFE, ...).
const bytes k_negative_le = {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFC, 0xFF,
                             0xFF, 0xFB, 0xFF, 0xFF, 0xFA, 0xFF, 0xFF, 0xF9, 0xFF, 0xFF, 0xF8,
                             0xFF, 0xFF, 0xF7, 0xFF, 0xFF, 0xF6, 0xFF, 0xFF, 0x00, 0x00};
// Negative values make a reader that fails to extend the sign from bit 23 show up at once.
const bytes k_negative_be = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
                             0xFF, 0xFA, 0xFF, 0xFF, 0xFB, 0xFF, 0xF9, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xF8, 0xFF, 0xF6, 0xFF, 0xFF, 0xF7, 0x00, 0x00, 0xFF, 0xFF};

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Moves a 24-bit value to the top of 32 bits: 0x010203 becomes 0x01020300 and -1 becomes -256. The
// shift is done unsigned so that negative values and lost high bits are well defined.
int32_t top(int32_t v24) { return static_cast<int32_t>(static_cast<uint32_t>(v24) << 8); }

// Exact 24-bit samples spread over the range, left-justified.
std::vector<int32_t> sweep24(std::size_t n, uint32_t seed) {
    std::vector<int32_t> s(n);
    // The product wraps modulo 2^32 and so jumps about the whole range, both signs included.
    // Clearing the low byte leaves values that 24 bits hold exactly, so a round trip can be
    // compared for equality.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u + seed) & 0xFFFFFF00u);
    return s;
}

// Opens a 24-bit file for writing. The caller checks the handle for null and must close it before
// looking at the file. The rate of 96000 differs from the 48000 of the hand-built headers.
nb_handle write24(const std::string& path, uint32_t endian, int channels) {
    nb_info info{};
    info.format = static_cast<int32_t>(NB_FORMAT_PAF | NB_FORMAT_PCM_24 | endian);
    info.channels = channels;
    info.samplerate = 96000;
    return nb_open(path.c_str(), NB_MODE_WRITE, &info);
}

}  // namespace

// Two channels, a whole block and one the file cuts short: channel 0's
// part of the second block is there, channel 1's only in part, so the
// frames are those whose every sample is whole.
TEST(Paf24, KnownBytesInBothOrders) {
    // A stereo block is 64 bytes, the 32 of channel 0 and then the 32 of channel 1, so the reader
    // has to interleave the two parts.
    for (const bool be : {false, true}) {
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        const bytes& block = be ? k_block_be : k_block_le;
        const bytes& negative = be ? k_negative_be : k_negative_le;
        // The cut part holds two whole samples: 6 bytes little-endian, 8
        // big-endian (the second sample's first byte ends word 0, the rest
        // is in word 1 and written first).
        const std::size_t cut = be ? 8 : 6;
        paf_fields x;
        x.be = be;
        x.format = 1;
        x.channels = 2;
        // After the header come channel 0 and channel 1 of the first block, channel 0 of the
        // second, and then only `cut` bytes of channel 1.
        const bytes file = paf(x, cat({block, negative, negative, bytes(negative.begin(), negative.begin() + static_cast<long>(cut))}));
        std::vector<int32_t> want;
        for (int i = 0; i < 10; ++i) {
            want.push_back(top(0x010203 + 0x030303 * i));
            want.push_back(top(-1 - i));
        }
        // Ten frames of the first block and two of the second make 12 frames, 24 interleaved
        // values.
        for (int i = 0; i < 2; ++i) {
            want.push_back(top(-1 - i));
            want.push_back(top(-1 - i));
        }
        expect_decoded(file, {static_cast<int32_t>(NB_FORMAT_PAF | NB_FORMAT_PCM_24 | (be ? NB_ENDIAN_BIG : NB_ENDIAN_LITTLE)), 2,
                              0x1C1D1E, want, 48000},
                       ".paf");
        temp_file t(file, ".paf");
        opened f(t);
        ASSERT_NE(f.h, nullptr);
        const std::string log = f.log();
        EXPECT_TRUE(contains(log, "Format          : 1 (24-bit PCM, in blocks of ten frames)")) << log;
        EXPECT_TRUE(contains(log, "Blocks          : 1 whole, of 64 bytes and ten frames each")) << log;
        // The second block holds channel 0's 32 bytes and the cut part, so the warning names 38
        // bytes little-endian and 40 big-endian.
        const std::string warned = "Warning : the data ends " + std::to_string(32 + cut) +
                                   " bytes into a block of 64; 2 of that block's ten frames are whole and read";
        EXPECT_TRUE(contains(log, warned)) << log;
    }
}

// A block cut after each byte of its last channel's part gives the frames
// whose three bytes are all there; big-endian files hold a sample's bytes
// in two words, written high byte first.
TEST(Paf24, ShortLastBlockCountsWholeFrames) {
    struct cut_case {
        bool be;
        std::size_t rest;  // bytes of the last block
        int64_t frames;    // that block gives
    };
    // Channel 0's part is whole from 32 bytes on, so the count depends on `rest` - 32.
    // Little-endian that is a division by 3, at most ten: 61 leaves 29 bytes, 9 samples, and 62
    // leaves 30, all ten, with the padding not needed. Big-endian a sample waits for the end of
    // its last word: 35 leaves 3 bytes and no sample, 36 completes the first, and at 63 the tenth
    // still lacks its final byte.
    const cut_case cases[] = {
        {false, 1, 0},  {false, 32, 0}, {false, 34, 0}, {false, 35, 1}, {false, 38, 2},
        {false, 61, 9}, {false, 62, 10}, {false, 63, 10}, {true, 35, 0}, {true, 36, 1},
        {true, 39, 1},  {true, 40, 2},  {true, 59, 8},  {true, 60, 9},  {true, 63, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rest) + (c.be ? " big-endian" : " little-endian"));
        paf_fields x;
        x.be = c.be;
        x.format = 1;
        x.channels = 2;
        const bytes& negative = c.be ? k_negative_be : k_negative_le;
        // Serves both as the whole first block and as the source of the cut one. Both channels
        // carry the same samples.
        const bytes two = cat({negative, negative});
        temp_file t(paf(x, cat({two, bytes(two.begin(), two.begin() + static_cast<long>(c.rest))})), ".paf");
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.frames, 10 + c.frames);
        const std::vector<int32_t> got = f.read_all(3);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(2 * (10 + c.frames)));
        // `i / 2` is the frame, and the remainder by 10 restarts the values at -1 with each block.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], top(-1 - static_cast<int>(i / 2 % 10))) << i;
    }
}

// What the writer makes of one mono block is the known bytes, with the
// header's format field 1, in either order.
TEST(Paf24, WriterLaysOutTheKnownBytes) {
    temp_dir dir;
    for (const bool be : {false, true}) {
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        const std::string path = dir.file("k.paf");
        nb_handle h = write24(path, be ? NB_ENDIAN_BIG : NB_ENDIAN_LITTLE, 1);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        std::vector<int32_t> s;
        // The extra 0x7F is under half a 24-bit step, so it must leave no trace in the stored
        // bytes.
        for (int i = 0; i < 10; ++i) s.push_back(top(0x010203 + 0x030303 * i) | 0x7F);  // the low byte is dropped
        ASSERT_EQ(nb_writef_int(h, s.data(), 10), 10);
        // The file is examined only after the close, when the block and the header are finished.
        ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
        const bytes file = read_file(path);
        ASSERT_EQ(file.size(), 2048u + 32);
        EXPECT_EQ(bytes(file.begin() + 2048, file.end()), be ? k_block_be : k_block_le);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), be ? " paf" : "fap ");
        // The format field occupies bytes 16 to 19, so its low byte is the last of them big-endian
        // and the first little-endian.
        EXPECT_EQ(file[be ? 19 : 16], 1);  // format 1
    }
}

// Written frames come back, in writes of every size, in both orders and
// for several channels; the last block is filled up with silence, which a
// reader counts; every frame is reached by a seek.
TEST(Paf24, WritesReadBackAndSeek) {
    // The frame counts lie on both sides of the ten-frame block edge, and 37 needs several blocks.
    // NB_ENDIAN_FILE is expected to give a big-endian file.
    temp_dir dir;
    for (const uint32_t endian : {NB_ENDIAN_FILE, NB_ENDIAN_LITTLE, NB_ENDIAN_BIG}) {
        for (const int channels : {1, 2, 3}) {
            for (const int64_t frames : {1, 9, 10, 11, 37}) {
                SCOPED_TRACE(std::to_string(endian) + " " + std::to_string(channels) + " channels, " + std::to_string(frames) +
                             " frames");
                const std::string path = dir.file("w.paf");
                nb_handle h = write24(path, endian, channels);
                ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
                const std::vector<int32_t> s = sweep24(static_cast<std::size_t>(frames * channels), 77u * channels);
                // Writes grow by one frame each time, the last cut to what remains: 37 frames go
                // out as 1, 2, ... 8 and then 1. Some end exactly on a block edge, as 1 + 2 + 3 +
                // 4 does, and others run across one.
                for (int64_t at = 0, step = 1; at < frames; at += step, ++step) {
                    const int64_t n = std::min(step, frames - at);
                    ASSERT_EQ(nb_writef_int(h, s.data() + at * channels, n), n);
                }
                ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
                // Rounds up to whole blocks: 37 frames are held as 40, while 10 stay 10. With 3
                // channels, 40 frames take 4 blocks of 96 bytes, a file of 2432.
                const int64_t held = (frames + 9) / 10 * 10;
                EXPECT_EQ(read_file(path).size(), static_cast<std::size_t>(2048 + held / 10 * 32 * channels));

                opened f(path);
                ASSERT_NE(f.h, nullptr) << failed_open_log();
                EXPECT_EQ(f.info.format, static_cast<int32_t>(NB_FORMAT_PAF | NB_FORMAT_PCM_24 |
                                                              (endian == NB_ENDIAN_LITTLE ? NB_ENDIAN_LITTLE : NB_ENDIAN_BIG)));
                EXPECT_EQ(f.info.channels, channels);
                EXPECT_EQ(f.info.samplerate, 96000);
                EXPECT_EQ(f.info.frames, held);
                EXPECT_EQ(f.log().find("Warning"), std::string::npos) << f.log();
                std::vector<int32_t> want = s;
                want.resize(static_cast<std::size_t>(held * channels), 0);
                EXPECT_EQ(f.read_all(4), want);
                // Going backwards makes each seek leave the end of the file, where the last read
                // stopped. The first target, `held` itself, is a valid position with nothing after
                // it.
                for (int64_t at = held; at >= 0; --at) {
                    ASSERT_EQ(nb_seek(f.h, at), at);
                    EXPECT_EQ(f.read_all(7), std::vector<int32_t>(want.begin() + at * channels, want.end())) << at;
                }
                int32_t peak_want = 0;
                // Shifting down by 8 undoes the left-justification, since the peak is counted in
                // 24-bit steps. It also keeps std::abs clear of INT32_MIN, which has no positive
                // counterpart.
                for (int32_t v : s) peak_want = std::max(peak_want, std::abs(v >> 8));
                // The peak scan must not move the read position: started from the middle, the read
                // after it still has to return exactly the second half.
                ASSERT_EQ(nb_seek(f.h, held / 2), held / 2);
                EXPECT_DOUBLE_EQ(f.peak(), peak_want);
                EXPECT_EQ(f.read_all(5).size(), static_cast<std::size_t>((held - held / 2) * channels));
            }
        }
    }
}

// Doubles are rounded to 24 bits as in every 24-bit writer, and clipped;
// the writer's log says how much of the last block is silence.
TEST(Paf24, DoublesRoundAndTheLogTellsThePadding) {
    temp_dir dir;
    const std::string path = dir.file("d.fap");
    nb_handle h = write24(path, NB_ENDIAN_LITTLE, 1);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    // One step of a 24-bit sample when full scale is 1.0.
    const double lsb = std::ldexp(1.0, -23);
    // 1000.6 steps must become 1001, where truncation would give 1000. The values of 1.5 and -1.5
    // stop at 0x7FFFFF and -0x800000, and 0.25 is 0x200000.
    const double in[] = {1000.6 * lsb, -1000.6 * lsb, 1.5, -1.5, 0.25};
    ASSERT_EQ(nb_writef_double(h, in, 5), 5);
    char log[4096] = {};
    // The log has to be fetched before nb_close, which ends the handle.
    nb_command(h, NB_CMD_GET_LOG_TEXT, log, sizeof log);
    EXPECT_TRUE(contains(log, "Writing PAF (little-endian): 1 channels, 96000 Hz, 24-bit PCM, in blocks of ten frames")) << log;
    ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
    opened f(path);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    const std::vector<int32_t> got = f.read_all();
    // Five frames were written, so the other five of the block read as silence.
    const std::vector<int32_t> want = {top(1001), top(-1001), top(0x7FFFFF), top(-0x800000), top(0x200000), 0, 0, 0, 0, 0};
    EXPECT_EQ(got, want);
}

TEST(Paf24, TruncatedAtEveryByte) {
    for (const bool be : {false, true}) {
        paf_fields x;
        x.be = be;
        x.format = 1;
        x.channels = 2;
        // Two stereo blocks, 20 frames. The parts mix both byte orders, which does no harm because
        // only sizes and counts are checked here, not sample values.
        const bytes whole = paf(x, cat({k_block_le, k_block_be, k_negative_le, k_negative_be}));
        truncation_sweep(bytes(whole.begin(), whole.begin() + 40), 0);
        // Unlike the 16-bit sweep, this one includes the uncut file. How many frames each cut
        // gives is left to the short-block test; here the read must return what the frame count
        // claims.
        for (std::size_t n = 2040; n <= whole.size(); ++n) {
            temp_file t(bytes(whole.begin(), whole.begin() + static_cast<long>(n)), ".paf");
            opened f(t);
            if (n < 2048) {
                EXPECT_EQ(f.h, nullptr);
                continue;
            }
            ASSERT_NE(f.h, nullptr) << n;
            EXPECT_LE(f.info.frames, 20);
            EXPECT_EQ(f.read_all(3).size(), 2 * static_cast<std::size_t>(f.info.frames)) << n;
            // This also runs on files with 0 frames, and a NaN would fail the comparison.
            EXPECT_GE(f.peak(), 0.0);
        }
    }
}
