// Reading AIFF and AIFC files: every compression type, the instrument and
// its loops, text items, channel layouts, the log, and broken files.
#include <gtest/gtest.h>

#include "adpcm_reference.hpp"
#include "containers.hpp"
#include "cases.hpp"

using namespace fixture;

namespace {

// Each value is a bit pattern of which `width` bytes are written, so negative samples and floats
// have to be passed as their raw bits: 0xC0 in one byte is the signed sample -64. With `little`
// set only the byte order changes, which lets one value serve both 'twos' and 'sowt' layouts.
bytes be_samples(int width, std::initializer_list<uint64_t> values, bool little = false) {
    builder b(!little);
    for (uint64_t v : values) little ? b.raw_le(v, width) : b.raw_be(v, width);
    return b.b;
}

// `frames` goes into 'COMM' as given and is not worked out from `data`, so the caller must keep
// the two in step. For 'ima4' it has to be a packet count. The rate is fixed at 44100.
bytes aifc(const char* type, int16_t bits, int16_t channels, const bytes& data, uint32_t frames) {
    return aiff_form({chunk("FVER", bytes{0xA2, 0x80, 0x51, 0x40}, true),
                      chunk("COMM", aiff_comm(channels, frames, bits, 44100, type, "a name"), true),
                      chunk("SSND", aiff_ssnd(data), true)},
                     true);
}

// `first` is scaled to the full 32 bits, while `peak` stays in the units of the stored coding. A
// 16-bit 0x4000 therefore gives a first sample of 0x40000000 but counts as 16384 towards the peak,
// and a float 0.5 has a peak of 0.5.
struct aiff_case {
    const char* name;
    bytes file;
    int32_t format;
    int64_t frames;
    int32_t first;  // first sample through nb_readf_int
    double peak;
};

}  // namespace

// The expected formats show what the reader folds together: 12-bit samples sit left-justified in
// two bytes and report as 16-bit, and the byte-swapped types 'sowt', '42ni' and '23ni' add
// 0x10000000 to the format of their big-endian twins. 'raw ' is unsigned, so 0xC0 means 192 - 128
// = 64, whereas the same byte in 'twos' is -64.
TEST(AiffRead, EveryCompressionType) {
    const float f1 = 0.5f, f2 = -0.25f;
    uint32_t b1, b2;
    // The floats are copied out as bit patterns because be_samples takes integers; passing 0.5f
    // itself would convert it to 0.
    std::memcpy(&b1, &f1, 4);
    std::memcpy(&b2, &f2, 4);
    const double d1 = -0.75;
    uint64_t db;
    std::memcpy(&db, &d1, 8);
    const std::vector<aiff_case> cases = {
        {"AIFF 16-bit", aiff_pcm(2, 44100, 16, {0x4000, -2, -32768, 5}), 0x020002, 2, 0x40000000, 32768},
        {"AIFF 8-bit is signed", aiff_pcm(1, 8000, 8, {0x40, -128, 3}), 0x020001, 3, 0x40000000, 128},
        {"AIFF 24-bit", aiff_pcm(1, 48000, 24, {0x123456, -5}), 0x020003, 2, 0x12345600, 0x123456},
        {"AIFF 32-bit", aiff_pcm(1, 48000, 32, {-7, 0x7FFFFFFF}), 0x020004, 2, -7, 2147483647.0},
        {"AIFF 12-bit left-justified", aiff_pcm(1, 8000, 12, {0x7FF0, 0x0010}), 0x020002, 2, 0x7FF00000, 0x7FF0},
        {"AIFC NONE", aifc("NONE", 16, 1, be_samples(2, {0x1234, 0x8000}), 2), 0x020002, 2, 0x12340000, 32768},
        {"AIFC twos 8-bit", aifc("twos", 8, 1, be_samples(1, {0xC0, 0x10}), 2), 0x020001, 2, -0x40000000, 64},
        {"AIFC sowt", aifc("sowt", 16, 1, be_samples(2, {0x1234, 0x0100}, true), 2), 0x10020002, 2, 0x12340000, 0x1234},
        {"AIFC in24", aifc("in24", 24, 1, be_samples(3, {0x400000}), 1), 0x020003, 1, 0x40000000, 0x400000},
        {"AIFC 42ni", aifc("42ni", 24, 1, be_samples(3, {0x400000}, true), 1), 0x10020003, 1, 0x40000000, 0x400000},
        {"AIFC in32", aifc("in32", 32, 1, be_samples(4, {0x40000000}), 1), 0x020004, 1, 0x40000000, 1073741824.0},
        {"AIFC 23ni", aifc("23ni", 32, 1, be_samples(4, {0x40000000}, true), 1), 0x10020004, 1, 0x40000000, 1073741824.0},
        {"AIFC fl32", aifc("fl32", 32, 1, be_samples(4, {b1, b2}), 2), 0x020006, 2, 0x40000000, 0.5},
        {"AIFC FL32", aifc("FL32", 32, 1, be_samples(4, {b2}), 1), 0x020006, 1, -0x20000000, 0.25},
        {"AIFC fl64", aifc("fl64", 64, 1, be_samples(8, {db}), 1), 0x020007, 1, -0x60000000, 0.75},
        {"AIFC ulaw", aifc("ulaw", 16, 1, be_samples(1, {0xFF, 0x80}), 2), 0x020010, 2, 0, 32124},
        {"AIFC alaw", aifc("alaw", 16, 1, be_samples(1, {0xD5, 0xAA}), 2), 0x020011, 2, 8 << 16, 32256},
        {"AIFC raw 8-bit", aifc("raw ", 8, 1, be_samples(1, {0xC0, 0x80}), 2), 0x020005, 2, 0x40000000, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file, ".aif");
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.frames, c.frames);
        EXPECT_EQ(f.info.sections, 1);
        // The peak is asked for before anything is read, so the read that follows also checks that
        // finding it leaves the position at frame 0.
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        std::vector<int32_t> s(f.info.channels);
        ASSERT_EQ(nb_readf_int(f.h, s.data(), 1), 1);
        EXPECT_EQ(s[0], c.first);
    }
}

// The 20 bytes of 'SSND' are the two 4-byte fields for offset and block size, 6 bytes to skip and
// 6 bytes of samples. A reader that ignored the offset would return the skipped bytes as its first
// three frames. 'COMM' starts after the 12-byte FORM header, and 12 + 8 + 18 puts 'SSND' at 38.
TEST(AiffRead, SampleRateAndOffsetInSsnd) {
    const bytes data = be_samples(2, {100, 200, 300});
    temp_file t(aiff_form({chunk("COMM", aiff_comm(1, 3, 16, 22050), true), chunk("SSND", aiff_ssnd(data, 6, 0), true)}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.samplerate, 22050);
    EXPECT_EQ(f.read_all(), (std::vector<int32_t>{100 << 16, 200 << 16, 300 << 16}));
    const std::string log = f.log();
    EXPECT_TRUE(contains(log, "AIFF, FORM size ")) << log;
    EXPECT_TRUE(contains(log, "'COMM' at offset 12, 18 bytes")) << log;
    EXPECT_TRUE(contains(log, "Sample rate     : 22050")) << log;
    EXPECT_TRUE(contains(log, "'SSND' at offset 38, 20 bytes")) << log;
    EXPECT_TRUE(contains(log, "Offset          : 6")) << log;
}

TEST(AiffRead, Ima4PacketsAreDecoded) {
    for (int ch : {1, 2}) {
        SCOPED_TRACE(ch);
        std::vector<ref_adpcm::ima> st(ch);
        // The coder state is kept across the five packets, one entry per channel, and `decoded`
        // gathers the reference output of all of them for the comparison below.
        std::vector<int16_t> decoded;
        bytes data;
        for (int p = 0; p < 5; ++p) {
            bytes pk = ref_adpcm::ima4_packets(ref_adpcm::signal(64, ch, 64 * p), ch, st, decoded);
            data.insert(data.end(), pk.begin(), pk.end());
        }
        // 'COMM' counts packets for this coding.
        temp_file t(aifc("ima4", 16, static_cast<int16_t>(ch), data, 5));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, 0x020012);
        // 5 packets of 64 frames make 320. The count is the same for stereo, since a packet in
        // 'COMM' stands for one packet of every channel.
        EXPECT_EQ(f.info.frames, 320);
        const auto got = f.read_all();
        ASSERT_EQ(got.size(), decoded.size());
        // The 16-bit value is scaled by multiplication because shifting a negative number left is
        // undefined before C++20.
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], decoded[i] * 65536) << i;
        // Frame 130 is the third frame of the third packet (128 to 191), so the seek has to decode
        // from the packet's start and drop two frames, not just land on a packet boundary.
        ASSERT_EQ(nb_seek(f.h, 130), 130);
        std::vector<int32_t> one(ch);
        ASSERT_EQ(nb_readf_int(f.h, one.data(), 1), 1);
        EXPECT_EQ(one[0], decoded[130 * ch] * 65536);
    }
}

// Loops name markers by id and not by position in the list: id 7 is the third of three markers, so
// using it as an index would run past the end. 'INST' is also given ahead of 'MARK', so the loops
// must be resolved whichever chunk comes first.
TEST(AiffRead, InstrumentFromInstAndMark) {
    builder mark(true);
    mark.u16(3);
    mark.u16(1).u32(100).data(pstring("start"));
    mark.u16(2).u32(900).data(pstring("end"));
    mark.u16(7).u32(50).data(pstring(""));
    builder inst(true);
    // The second byte and the final 16-bit gain are signed fields; -5 and -3 would come back as
    // 251 and 65533 if read as unsigned.
    inst.u8(60).u8(static_cast<uint8_t>(-5)).u8(10).u8(100).u8(1).u8(127).u16(static_cast<uint16_t>(-3));
    inst.u16(1).u16(1).u16(2);  // sustain: forward, markers 1 to 2
    inst.u16(2).u16(7).u16(2);  // release: alternating, markers 7 to 2
    temp_file t(aiff_pcm(1, 8000, 16, std::vector<int32_t>(1000, 0), {chunk("INST", inst.b, true), chunk("MARK", mark.b, true)}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    nb_instrument in{};
    ASSERT_EQ(nb_command(f.h, NB_CMD_GET_INSTRUMENT, &in, sizeof in), 1);
    EXPECT_EQ(in.base_note, 60);
    EXPECT_EQ(in.byte_after_base_note, -5);
    EXPECT_EQ(in.key_lo, 10);
    EXPECT_EQ(in.key_hi, 100);
    EXPECT_EQ(in.velocity_lo, 1);
    EXPECT_EQ(in.velocity_hi, 127);
    EXPECT_EQ(in.gain, -3);
    ASSERT_EQ(in.loop_count, 2);
    EXPECT_EQ(in.loops[0].mode, NB_LOOP_FORWARD);
    EXPECT_EQ(in.loops[0].start, 100);
    EXPECT_EQ(in.loops[0].end, 900);
    EXPECT_EQ(in.loops[1].mode, NB_LOOP_ALTERNATING);
    EXPECT_EQ(in.loops[1].start, 50);
    // An AIFF loop holds only a mode and two markers, so there is no repeat count to report and it
    // stays 0.
    EXPECT_EQ(in.loops[1].count, 0);
    EXPECT_TRUE(contains(f.log(), "marker 1 at frame 100: start")) << f.log();
}

// A loop that cannot be resolved is dropped with a warning, but the rest of the instrument is
// still returned: the command gives 1 with no loops. That differs from a file without 'INST',
// where the command gives 0.
TEST(AiffRead, LoopsWithoutModeOrMarkersAreLeftOut) {
    builder inst(true);
    inst.u8(60).u8(0).u8(0).u8(127).u8(0).u8(127).u16(0);
    inst.u16(1).u16(1).u16(2);  // forward, but there are no markers
    inst.u16(0).u16(0).u16(0);  // no loop
    temp_file t(aiff_pcm(1, 8000, 16, {1, 2}, {chunk("INST", inst.b, true)}));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    nb_instrument in{};
    ASSERT_EQ(nb_command(f.h, NB_CMD_GET_INSTRUMENT, &in, sizeof in), 1);
    EXPECT_EQ(in.loop_count, 0);
    EXPECT_TRUE(contains(f.log(), "Warning : the sustain loop names marker 1 to 2, but the file has no 'MARK' chunk")) << f.log();
    // A file without 'INST' has no instrument.
    temp_file plain(aiff_pcm(1, 8000, 16, {1, 2}));
    opened g(plain);
    EXPECT_EQ(nb_command(g.h, NB_CMD_GET_INSTRUMENT, &in, sizeof in), 0);
}

TEST(AiffRead, TextChunksBecomeTextItems) {
    builder comt(true);
    // One comment: time stamp, marker id, a length of 5, then the text. id() writes four
    // characters, so the 'o' is added separately, and the last zero pads the text to an even
    // length without being counted in it.
    comt.u16(1).u32(0).u16(0).u16(5).id("hell").u8('o').u8(0);
    // The 5 bytes of '(c) ' are an odd length, so finding 'ANNO' after it depends on handling the
    // chunk's pad byte. The 'COMT' text goes to the log, while the comment item comes from 'ANNO'.
    temp_file t(aiff_pcm(1, 8000, 16, {1}, {chunk("NAME", bytes{'T', 'u', 'n', 'e'}, true), chunk("AUTH", bytes{'M', 'e'}, true),
                                            chunk("(c) ", bytes{'2', '0', '2', '4', '!'}, true),
                                            chunk("ANNO", bytes{'n', 'o', 't', 'e'}, true), chunk("COMT", comt.b, true)}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.text(NB_STR_TITLE), "Tune");
    EXPECT_EQ(f.text(NB_STR_ARTIST), "Me");
    EXPECT_EQ(f.text(NB_STR_COPYRIGHT), "2024!");
    EXPECT_EQ(f.text(NB_STR_COMMENT), "note");
    EXPECT_TRUE(contains(f.log(), "'(c) ' at offset")) << f.log();
    EXPECT_TRUE(contains(f.log(), "comment 0 (time stamp 0, marker 0): hello")) << f.log();
}

TEST(AiffRead, ChannelLayouts) {
    // A tag holds the layout's number in its upper 16 bits and its channel count in the lower 16,
    // such as 121 and 6 for this 5.1 order. Number 1 means the bitmap is used and a tag of 0 means
    // the descriptions are, each being 20 bytes: label, flags and three coordinates.
    auto layout = [](uint32_t tag, uint32_t bitmap, std::vector<uint32_t> labels) {
        builder b(true);
        b.u32(tag).u32(bitmap).u32(static_cast<uint32_t>(labels.size()));
        for (uint32_t l : labels) b.u32(l).u32(0).zeros(12);
        return chunk("CHAN", b.b, true);
    };
    struct layout_case {
        const char* name;
        int16_t channels;
        bytes chan;
        std::vector<int32_t> map;
    };
    // An unknown label such as 999 only marks its own channel invalid and the map is kept. A tag
    // for 6 channels in a 2-channel file, or two descriptions announced with only 4 bytes behind
    // them, loses the whole map.
    const std::vector<layout_case> cases = {
        {"stereo tag", 2, layout(101u << 16 | 2, 0, {}), {NB_CHANNEL_MAP_LEFT, NB_CHANNEL_MAP_RIGHT}},
        {"5.1 tag", 6, layout(121u << 16 | 6, 0, {}),
         {NB_CHANNEL_MAP_FRONT_LEFT, NB_CHANNEL_MAP_FRONT_RIGHT, NB_CHANNEL_MAP_FRONT_CENTER, NB_CHANNEL_MAP_LFE,
          NB_CHANNEL_MAP_REAR_LEFT, NB_CHANNEL_MAP_REAR_RIGHT}},
        {"bitmap", 3, layout(1u << 16, 0x1 | 0x2 | 0x8, {}),
         {NB_CHANNEL_MAP_FRONT_LEFT, NB_CHANNEL_MAP_FRONT_RIGHT, NB_CHANNEL_MAP_LFE}},
        {"descriptions", 3, layout(0, 0, {3, 42, 999}),
         {NB_CHANNEL_MAP_FRONT_CENTER, NB_CHANNEL_MAP_MONO, NB_CHANNEL_MAP_INVALID}},
        {"count disagrees", 2, layout(121u << 16 | 6, 0, {}), {}},
        {"descriptions cut off", 2, chunk("CHAN", bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1}, true), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(aiff_pcm(c.channels, 8000, 16, std::vector<int32_t>(static_cast<std::size_t>(c.channels), 0), {c.chan}));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.channel_map(), c.map) << f.log();
        // An empty map stands for a layout that was rejected, which must leave a warning in the
        // log while the file itself still opens.
        if (c.map.empty()) {
            EXPECT_TRUE(contains(f.log(), "Warning : ")) << f.log();
        }
    }
}

// Damage that leaves the sample format unknown fails the open, while sizes that overstate the data
// only shorten the sound and leave a note in the log.
TEST(AiffRead, BrokenFiles) {
    struct bad {
        const char* name;
        bytes file;
        const char* text;  // error text, or warning when frames >= 0
        // -1 if the open must fail, otherwise the frames that can really be read.
        int64_t frames;
    };
    // 8 bytes of sound, which is 4 frames of 16-bit mono; the cases that claim more are cut to
    // this number.
    const bytes ssnd = chunk("SSND", aiff_ssnd(bytes(8, 1)), true);
    // A missing 'SSND' is an error only when 'COMM' promises frames, so the last case, with 0
    // frames, opens. An offset of 5000 into 8 bytes of sound leaves nothing to read and gives 0
    // frames.
    const std::vector<bad> cases = {
        {"no COMM", aiff_form({ssnd}), "no 'COMM' chunk", -1},
        {"short COMM", aiff_form({chunk("COMM", bytes(10, 0), true), ssnd}), "fewer than the 18", -1},
        {"zero channels", aiff_form({chunk("COMM", aiff_comm(0, 4, 16, 8000), true), ssnd}), "gives 0 channels", -1},
        {"negative channels", aiff_form({chunk("COMM", aiff_comm(-2, 4, 16, 8000), true), ssnd}), "gives -2 channels", -1},
        {"zero rate", aiff_form({chunk("COMM", aiff_comm(1, 4, 16, 0), true), ssnd}), "not usable", -1},
        {"huge rate", aiff_form({chunk("COMM", aiff_comm(1, 4, 16, 1e300), true), ssnd}), "not usable", -1},
        {"no SSND", aiff_form({chunk("COMM", aiff_comm(1, 4, 16, 8000), true)}), "no 'SSND' chunk", -1},
        {"48-bit PCM", aiff_form({chunk("COMM", aiff_comm(1, 1, 48, 8000), true), ssnd}), "48 bits", -1},
        {"unknown compression", aiff_form({chunk("COMM", aiff_comm(1, 1, 16, 8000, "MAC6", "x"), true), ssnd}, true),
         "'MAC6' is not one", -1},
        {"COMM frames beyond SSND", aiff_form({chunk("COMM", aiff_comm(1, 1000000, 16, 8000), true), ssnd}),
         "'COMM' gives 1000000 frames, the 'SSND' chunk holds 4", 4},
        {"SSND offset beyond the chunk", aiff_form({chunk("COMM", aiff_comm(1, 4, 16, 8000), true),
                                                   chunk("SSND", builder(true).u32(5000).u32(0).zeros(8).b, true)}),
         "beyond the 8 bytes", 0},
        {"SSND claims too much", aiff_form({chunk("COMM", aiff_comm(1, 4, 16, 8000), true),
                                           chunk("SSND", aiff_ssnd(bytes(8, 1)), true, 99999)}),
         "claims 99999 bytes", 4},
        {"FORM size too big", aiff_form({chunk("COMM", aiff_comm(1, 4, 16, 8000), true), ssnd}, false, 1 << 30),
         "FORM size says", 4},
        {"empty file of 0 frames", aiff_form({chunk("COMM", aiff_comm(1, 0, 16, 8000), true)}), "AIFF", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        opened f(t);
        if (c.frames < 0) {
            EXPECT_EQ(f.h, nullptr);
            EXPECT_TRUE(contains(nb_strerror(nullptr), c.text)) << nb_strerror(nullptr);
            // Even a failed open must leave a log that got as far as naming one of the two chunks.
            EXPECT_TRUE(contains(failed_open_log(), "'COMM'") || contains(failed_open_log(), "'SSND'")) << failed_open_log();
            continue;
        }
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.frames, c.frames);
        EXPECT_TRUE(contains(f.log(), c.text)) << f.log();
        EXPECT_EQ(f.read_all().size(), static_cast<std::size_t>(c.frames));
    }
}

// The marker count is limited by what the chunk's 10 bytes can hold, yet the one marker present is
// kept and the loop that names it still resolves. Its position, frame 5, is returned unchanged
// although the sound has only 2 frames.
TEST(AiffRead, HostileMarkerCountsAreCapped) {
    builder mark(true);
    mark.u16(65535).u16(1).u32(5).data(pstring("x"));
    builder inst(true);
    inst.u8(60).u8(0).u8(0).u8(127).u8(0).u8(127).u16(0).u16(1).u16(1).u16(1).u16(0).u16(0).u16(0);
    temp_file t(aiff_pcm(1, 8000, 16, {1, 2}, {chunk("MARK", mark.b, true), chunk("INST", inst.b, true)}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_TRUE(contains(f.log(), "claims 65535 markers")) << f.log();
    nb_instrument in{};
    ASSERT_EQ(nb_command(f.h, NB_CMD_GET_INSTRUMENT, &in, sizeof in), 1);
    ASSERT_EQ(in.loop_count, 1);
    EXPECT_EQ(in.loops[0].start, 5);
}
