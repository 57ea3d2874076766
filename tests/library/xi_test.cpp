// Reading FastTracker 2 extended instruments.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "nimbrel.h"
#include "cases.hpp"

using namespace fixture;

namespace {

// Builds FastTracker 2 instruments in memory and checks that the library reads the first sample as
// the audio, turns its loop and tuning into an instrument record, and warns about or refuses
// headers that do not match the data. Tests fill xi_sample with plain values and loop positions in
// samples; xi() converts them to the deltas and byte counts the file stores. The override fields
// make a header lie while the data stays as it was.
struct xi_sample {
    std::vector<int32_t> values;  // plain values; stored as deltas
    bool wide = false;
    unsigned loop = 0;            // 0 none, 1 forward, 2 ping-pong
    uint32_t loop_start = 0, loop_length = 0;  // in samples
    int8_t finetune = 0, relative_note = 0;
    uint8_t volume = 64;
    int64_t length_override = -1;  // bytes stated
    std::string name = "smp";
};

// Writes the 298 bytes up to and including the sample count, then every 40-byte sample header,
// then all the sample data in the same order, since a reader can find the data only after passing
// the last header. A negative count_override states the real number of samples.
bytes xi(const std::vector<xi_sample>& samples, int count_override = -1, uint16_t version = 0x0102) {
    builder b;
    b.text("Extended Instrument: ", 21).text("Test instrument", 22).u8(0x1A).text("FastTracker v2.00", 20);
    b.u16(version).zeros(96 + 48 + 48);
    b.u8(3).u8(2).zeros(8);           // envelope points, sustain and loop points, types
    b.u8(1).u8(2).u8(3).u8(4);        // vibrato
    b.u16(0x100).zeros(22);
    b.u16(static_cast<uint16_t>(count_override >= 0 ? count_override : static_cast<int>(samples.size())));
    for (const auto& s : samples) {
        const uint32_t w = s.wide ? 2 : 1;
        // Lengths and loop points are stored in bytes, so 16-bit samples double them: a loop start
        // of 4 is written as 8.
        b.u32(s.length_override >= 0 ? static_cast<uint32_t>(s.length_override) : static_cast<uint32_t>(s.values.size() * w));
        b.u32(s.loop_start * w).u32(s.loop_length * w);
        b.u8(s.volume).u8(static_cast<uint8_t>(s.finetune)).u8(static_cast<uint8_t>(s.loop | (s.wide ? 0x10 : 0)));
        b.u8(128).u8(static_cast<uint8_t>(s.relative_note)).u8(0).text(s.name, 22);
    }
    for (const auto& s : samples) {
        // Each sample's deltas start again from 0, so one sample can be decoded without the one
        // before it.
        int32_t last = 0;
        for (int32_t v : s.values) {
            // The difference wraps at the sample width. From 10 to -128 it is -138, stored as the
            // byte 118; adding 118 to 10 gives 128, which is -128 again in 8 bits.
            s.wide ? b.u16(static_cast<uint16_t>(v - last)) : b.u8(static_cast<uint8_t>(v - last));
            last = v;
        }
    }
    return b.b;
}

}  // namespace

TEST(XiRead, DeltaCodedSamplesOfBothWidths) {
    struct width_case {
        const char* name;
        xi_sample s;
        int32_t format;
        double peak;  // 16-bit units for both widths
        std::vector<int32_t> ints;
    };
    xi_sample s8;
    s8.values = {10, -128, 127, 0};
    xi_sample s16;
    s16.wide = true;
    s16.values = {1000, -32768, 32767, -1};
    const std::vector<width_case> cases = {
        {"8-bit", s8, 0x0F0050, 32768, {10 << 24, INT32_MIN, 127 << 24, 0}},
        {"16-bit", s16, 0x0F0051, 32768, {1000 << 16, INT32_MIN, 32767 << 16, -65536}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second sample must appear in the log but add nothing to the audio: frames stay at 4
        // and sections at 1.
        xi_sample second;
        second.values = {5, 5};
        second.name = "other";
        temp_file t(xi({c.s, second}));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.samplerate, 8363);
        EXPECT_EQ(f.info.channels, 1);
        EXPECT_EQ(f.info.frames, 4);
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        EXPECT_EQ(f.read_all(), c.ints);
        // Seeking restarts the running sum correctly.
        ASSERT_EQ(nb_seek(f.h, 2), 2);
        // The delta stored for frame 2 is -1 in both widths (127 + 128 = 255 in 8 bits), so a sum
        // begun at the seek target would give -1 instead of the maximum.
        int32_t v = 0;
        ASSERT_EQ(nb_readf_int(f.h, &v, 1), 1);
        EXPECT_EQ(v, c.ints[2]);
        const std::string log = f.log();
        EXPECT_TRUE(contains(log, "Name            : Test instrument")) << log;
        EXPECT_TRUE(contains(log, "\"other\", 2 bytes of 8-bit, no loop")) << log;
    }
}

TEST(XiRead, PeakOfEightBitSamplesIsInSixteenBitUnits) {
    xi_sample s;
    s.values = {0, 100, -64};
    temp_file t(xi({s}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_DOUBLE_EQ(f.peak(), 100 * 256);
    // A size of 0 passes no flag and turns scaling off, so the doubles come back in the same
    // 16-bit units as the peak.
    nb_command(f.h, NB_CMD_SET_DOUBLE_SCALING, nullptr, 0);
    double d[3];
    ASSERT_EQ(nb_readf_double(f.h, d, 3), 3);
    EXPECT_DOUBLE_EQ(d[1], 100 * 256);
}

TEST(XiRead, FirstSampleFillsTheInstrument) {
    struct loop_case {
        unsigned loop;
        bool wide;
        int32_t mode;
        int loop_count;
    };
    // The case without a loop still gets a loop start and length, so the type bits alone must
    // decide that there is none.
    for (const auto& c : std::vector<loop_case>{{1, false, NB_LOOP_FORWARD, 1}, {2, true, NB_LOOP_ALTERNATING, 1}, {0, false, 0, 0}}) {
        SCOPED_TRACE(c.loop);
        xi_sample s;
        s.values = std::vector<int32_t>(20, 1);
        s.wide = c.wide;
        s.loop = c.loop;
        s.loop_start = 4;
        s.loop_length = 10;
        // The note offset moves the base note the other way, 60 + 12 = 72. The finetune is in
        // 1/128 semitones: 64 is half a semitone, reported as -50 cents.
        s.relative_note = -12;
        s.finetune = 64;
        temp_file t(xi({s}));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        nb_instrument in{};
        ASSERT_TRUE(f.instrument(in));
        EXPECT_EQ(in.base_note, 72);
        EXPECT_EQ(in.byte_after_base_note, -50);
        ASSERT_EQ(in.loop_count, c.loop_count);
        if (c.loop_count) {
            EXPECT_EQ(in.loops[0].mode, c.mode);
            EXPECT_EQ(in.loops[0].start, 4);
            // The end is exclusive: 4 + 10 = 14. For the 16-bit case the file holds the bytes 8
            // and 20, which must be halved first.
            EXPECT_EQ(in.loops[0].end, 14);
            // A count of 0 means the loop plays forever.
            EXPECT_EQ(in.loops[0].count, 0);
        }
    }
}

TEST(XiRead, LyingHeadersAreWarningsOrErrors) {
    xi_sample s;
    s.values = {1, 2, 3, 4};
    xi_sample lying = s;
    lying.length_override = 100000;
    xi_sample loop_past = s;
    loop_past.loop = 1;
    loop_past.loop_start = 2;
    loop_past.loop_length = 50;
    xi_sample empty_loop = s;
    empty_loop.loop = 2;
    // Seven bytes hold three whole 16-bit samples, hence the 3 frames expected below.
    xi_sample odd = s;
    odd.wide = true;
    odd.length_override = 7;
    // Each of these still opens, and the last number is the frames left to read.
    expect_warned({
        {"sample longer than the file", xi({lying}), "claims 100000 bytes", 4},
        {"huge sample count", xi({s}, 65535), "only 1 sample headers fit", 4},
        {"loop past the end", xi({loop_past}), "past the 4 frames", 4},
        {"loop of length 0", xi({empty_loop}), "of length 0", 4},
        {"odd 16-bit length", xi({odd}), "last byte is ignored", 3},
        {"unknown version", xi({s}, -1, 0x0101), "version 0x0101", 4},
    });
    // With no sample header at all there is nothing to decode, whether the count says 0 or 3.
    expect_refused({
        {"no samples", xi({}), "holds no samples"},
        {"count but no headers", xi({}, 3), "ends before the first sample header"},
    });
}

TEST(XiRead, TruncatedAtEveryByte) {
    xi_sample s;
    s.values = {1, -2, 3, -4, 5};
    s.wide = true;
    s.loop = 1;
    // Some cuts leave fewer frames than this loop of 2 covers.
    s.loop_length = 2;
    truncation_sweep(xi({s}), 5);
}
