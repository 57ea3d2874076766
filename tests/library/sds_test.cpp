// Reading MIDI Sample Dump Standard files.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "nimbrel.h"
#include "cases.hpp"

using namespace fixture;

namespace {

// The defaults describe a valid 16-bit dump without a loop, so a test changes only the fields it
// is about.
struct sds_fields {
    unsigned bits = 16;
    // 1e9 / 22676 is about 44099.49, so getting 44100 takes more than rounding; PeriodGivesTheRate
    // covers this.
    uint32_t period = 22676;  // ns: 44100 Hz
    int64_t length = -1;      // words; -1: the samples given
    uint32_t loop_start = 0, loop_end = 0;
    uint8_t loop_type = 0x7F;
    uint16_t sample_number = 3;
};

// Writes the lowest 7 bits first: 22676 in three bytes is 0x14 0x31 0x01. Bits above 7 * n are
// dropped, so three bytes hold at most 2097151.
void put7(builder& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.u8(static_cast<uint8_t>(v >> (7 * i) & 0x7F));
}

// The result is 21 bytes long, which DamagedDumpsAreWarnings relies on. The length is a separate
// argument so that it can disagree with the samples that follow.
bytes sds_header(const sds_fields& s, uint32_t length) {
    builder b;
    b.u8(0xF0).u8(0x7E).u8(0x00).u8(0x01);
    put7(b, s.sample_number, 2);
    b.u8(static_cast<uint8_t>(s.bits));
    put7(b, s.period, 3);
    put7(b, length, 3);
    put7(b, s.loop_start, 3);
    put7(b, s.loop_end, 3);
    b.u8(s.loop_type).u8(0xF7);
    return b.b;
}

// One data packet of 120 bytes, numbered n, with a right (or wrong) checksum.
bytes sds_packet(const bytes& data, unsigned n, bool good_sum = true) {
    bytes p = {0xF0, 0x7E, 0x00, 0x02, static_cast<uint8_t>(n & 0x7F)};
    p.insert(p.end(), data.begin(), data.end());
    // Short data is padded with zeros to the fixed 120 bytes, making every packet 127 bytes long;
    // data beyond 120 would be cut.
    p.resize(5 + 120, 0);
    uint8_t sum = 0;
    // The sum starts at index 1, leaving out the opening 0xF0 but taking in the packet number and
    // the padding.
    for (std::size_t i = 1; i < p.size(); ++i) sum ^= p[i];
    // A wrong checksum differs only in its lowest bit, so it is still a 7-bit byte and the
    // packet's framing holds.
    p.push_back(static_cast<uint8_t>((sum & 0x7F) ^ (good_sum ? 0 : 1)));
    p.push_back(0xF7);
    return p;
}

// Signed samples of s.bits bits, stored offset binary, left-justified in
// 7-bit bytes.
bytes sds_file(const sds_fields& s, const std::vector<int32_t>& samples, std::vector<bytes> extra = {},
               int bad_sum_packet = -1) {
    // Bytes per sample, rounded up: 8 and 14 bits take 2, 16 bits take 3, giving 40 samples a
    // packet at 16 bits.
    const int wb = static_cast<int>((s.bits + 6) / 7);
    const std::size_t per = 120 / static_cast<std::size_t>(wb);
    bytes out = sds_header(s, s.length >= 0 ? static_cast<uint32_t>(s.length) : static_cast<uint32_t>(samples.size()));
    for (std::size_t first = 0, n = 0; first < samples.size(); first += per, ++n) {
        bytes data;
        for (std::size_t i = first; i < std::min(samples.size(), first + per); ++i) {
            // Adding half the range turns signed into offset binary: at 16 bits -32768 becomes 0
            // and 0x4000 becomes 0xC000. The mask removes the carry of the unsigned addition.
            uint32_t v = (static_cast<uint32_t>(samples[i]) + (1u << (s.bits - 1))) & ((1u << s.bits) - 1);
            // Moves the sample to the top of its 7-bit groups: 0xC000 shifted by 21 - 16 = 5 is
            // 0x180000, stored as 0x60 0x00 0x00. Samples fit in 32 bits up to a width of 28; the
            // 29-bit test passes none.
            v <<= 7 * wb - static_cast<int>(s.bits);
            // Sample bytes go highest group first, the reverse of put7.
            for (int j = wb - 1; j >= 0; --j) data.push_back(static_cast<uint8_t>(v >> (7 * j) & 0x7F));
        }
        const bytes p = sds_packet(data, static_cast<unsigned>(n), static_cast<int>(n) != bad_sum_packet);
        out.insert(out.end(), p.begin(), p.end());
    }
    for (const auto& e : extra) out.insert(out.end(), e.begin(), e.end());
    return out;
}

}  // namespace

TEST(SdsRead, EveryWidthDecodesToSignedPcm) {
    struct width_case {
        unsigned bits;
        int32_t format;
        std::vector<int32_t> samples;  // in the sample's own bits
        double peak;                   // in units of the format's PCM width
        std::vector<int32_t> ints;
    };
    // Widths between whole bytes go into the next larger PCM format, and the peak scales with
    // them: 12-bit -2048 in 16 bits is 2048 * 16 = 32768, and 20-bit 0x7FFFF in 24 bits is
    // 8388592.
    const std::vector<width_case> cases = {
        {8, 0x110001, {-128, 127, 1}, 128, {INT32_MIN, 127 << 24, 1 << 24}},
        {12, 0x110002, {-2048, 2047, -1}, 32768, {INT32_MIN, 2047 << 20, -1 * (1 << 20)}},
        {16, 0x110002, {0x4000, -32768, 32767}, 32768, {0x40000000, INT32_MIN, 32767 << 16}},
        {20, 0x110003, {-5, 0x7FFFF}, 8388592, {-5 * (1 << 12), 0x7FFFF << 12}},
        {24, 0x110003, {-8388608, 1}, 8388608, {INT32_MIN, 1 << 8}},
        {28, 0x110004, {0x7FFFFFF, -3}, 2147483632.0, {0x7FFFFFF << 4, -3 * 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits");
        sds_fields s;
        s.bits = c.bits;
        temp_file t(sds_file(s, c.samples));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.samplerate, 44100);
        EXPECT_EQ(f.info.channels, 1);
        EXPECT_EQ(f.info.frames, static_cast<int64_t>(c.samples.size()));
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        EXPECT_EQ(f.read_all(), c.ints);
        nb_instrument in{};
        ASSERT_TRUE(f.instrument(in));
        // Loop type 0x7F, the default in sds_fields, means no loop, yet the instrument call still
        // succeeds.
        EXPECT_EQ(in.loop_count, 0);
    }
}

TEST(SdsRead, ManyPacketsReadAndSeek) {
    sds_fields s;  // 16 bits: 40 samples a packet
    std::vector<int32_t> v(1000);
    // The ramp runs from -15000 to 15969, inside 16 bits, and no value repeats, so a misplaced
    // sample shows.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>(i * 31) - 15000;
    temp_file t(sds_file(s, v));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.frames, 1000);
    std::vector<int32_t> want;
    for (int32_t x : v) want.push_back(x * 65536);
    EXPECT_EQ(f.read_all(), want);
    // 517 = 12 * 40 + 37, so the seek lands in the middle of a packet rather than at its start.
    ASSERT_EQ(nb_seek(f.h, 517), 517);
    int32_t one = 0;
    ASSERT_EQ(nb_readf_int(f.h, &one, 1), 1);
    EXPECT_EQ(one, want[517]);
    EXPECT_TRUE(contains(f.log(), "Data packets : 25")) << f.log();
}

TEST(SdsRead, LoopFillsTheInstrument) {
    for (uint8_t type : {0, 1, 5}) {
        sds_fields s;
        s.loop_type = type;
        s.loop_start = 10;
        s.loop_end = 29;
        temp_file t(sds_file(s, std::vector<int32_t>(30, 0)));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        nb_instrument in{};
        ASSERT_TRUE(f.instrument(in));
        ASSERT_EQ(in.loop_count, 1);
        // Type 5 is neither of the two known modes: the loop and its points are kept, with mode
        // -1.
        EXPECT_EQ(in.loops[0].mode, type == 0 ? NB_LOOP_FORWARD : type == 1 ? NB_LOOP_ALTERNATING : -1);
        EXPECT_EQ(in.loops[0].start, 10);
        EXPECT_EQ(in.loops[0].end, 29);
        // The header has no field for a note, so 60 has to come from the reader itself.
        EXPECT_EQ(in.base_note, 60);
    }
}

TEST(SdsRead, DamagedDumpsAreWarnings) {
    sds_fields s;
    sds_fields lying = s;
    // Still below 2097151, so the header's three 7-bit bytes hold it unchanged.
    lying.length = 2000000;  // far more than the packets hold
    sds_fields bad_loop = s;
    bad_loop.loop_type = 0;
    bad_loop.loop_start = 50;
    bad_loop.loop_end = 40;
    // 50 samples fill one packet of 40 and put 10 in a second, whose other 30 places are padding.
    const std::vector<int32_t> v(50, 7);
    bytes stray = sds_file(s, v);
    // Offset 21 is the end of the header, so the stray bytes fall between two complete messages.
    stray.insert(stray.begin() + 21, {1, 2, 3});
    // Each row must open with a warning containing the given text and with the given frame count.
    // The header's length of 50 normally hides the padding; when it claims too much, the count is
    // limited to the 2 * 40 = 80 the packets hold.
    expect_warned({
        {"bad checksum", sds_file(s, v, {}, 1), "has checksum", 50},
        {"length past the packets", sds_file(lying, v), "the 2 data packets hold 80", 80},
        {"extra packets", sds_file(s, v, {sds_packet({}, 2)}), "1 data packets after the 2", 50},
        {"cut packet", sds_file(s, v, {bytes{0xF0, 0x7E, 0x00, 0x02, 0x02, 0x11}}), "cut off after 6", 50},
        {"stray bytes", stray, "3 bytes outside System Exclusive", 50},
        {"loop backwards", sds_file(bad_loop, v), "after its end", 50},
    });
}

TEST(SdsRead, BadHeadersFailClearly) {
    sds_fields wide;
    // 29 and 7 lie just outside the widths 8 and 28 that EveryWidthDecodesToSignedPcm reads.
    wide.bits = 29;
    sds_fields narrow;
    narrow.bits = 7;
    sds_fields no_period;
    no_period.period = 0;
    expect_refused({
        {"29 bits", sds_file(wide, {}), "29 bits"},
        {"7 bits", sds_header(narrow, 0), "7 bits"},
        {"zero period", sds_file(no_period, {1}), "period of 0"},
    });
}

TEST(SdsRead, TruncatedAtEveryByte) {
    sds_fields s;
    // At 14 bits a sample fills its two bytes exactly, with no shift, and 60 fit a packet, so the
    // 70 samples also put cuts inside a second packet.
    s.bits = 14;
    s.loop_type = 0;
    s.loop_end = 70;
    std::vector<int32_t> v(70);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>(i) * 100 - 3000;
    truncation_sweep(sds_file(s, v), 70);
}

TEST(SdsRead, PeriodGivesTheRate) {
    // Whole nanoseconds round most rates; a common rate's own period maps back to it.
    const std::pair<uint32_t, int32_t> cases[] = {{22676, 44100}, {20833, 48000}, {125000, 8000}, {100000, 10000}, {22000, 45455}};
    // Plain rounding would turn 20833 into 48001, but 20833 is the rounded period of 48000 and
    // must give that rate. 22000 matches no common rate, so 45454.55 is simply rounded to 45455.
    for (const auto& [period, rate] : cases) {
        SCOPED_TRACE(period);
        sds_fields s;
        s.period = period;
        temp_file t(sds_file(s, {1}));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.samplerate, rate);
    }
}
