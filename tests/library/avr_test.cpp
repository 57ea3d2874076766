// Reading AVR files: 8-bit signed and unsigned, 16-bit, stereo, the loop
// and note as an instrument record, the texts, and broken headers.
#include <gtest/gtest.h>

#include "cases.hpp"

using namespace fixture;

namespace {

// The defaults describe a mono file of signed 16-bit samples at 44100 Hz, without a loop or a
// note. A test changes just the fields it is about, so changing a default here also changes what
// the tests below feed to the reader.
struct avr_fields {
    std::string name = "snare";
    uint16_t stereo = 0, rez = 16, sign = 0xFFFF, loop = 0, midi = 0xFFFF;
    uint32_t rate = 0xFF00AC44;  // 44100 with a replay code in the high byte
    int64_t length = -1;          // -1: the frames of the samples given
    uint32_t loop_begin = 0, loop_end = 0;
    uint16_t key_split = 0, compression = 0, reserved = 0;
    std::string ext, user;
};

// Writes the header fields in file order, high byte first, then the samples. The widths add up to
// the 128 bytes the tests expect: 4 for the id, 8 name, 10 for five 16-bit fields, 4 rate, 4
// length, 8 loop, 6 for three more 16-bit fields, 20 extension and 64 text.
bytes avr(const avr_fields& x, const bytes& samples) {
    // A resolution other than 8 counts as two bytes, and a nonzero stereo flag doubles the frame,
    // so even the odd flag 1 gives 4-byte frames at 16 bits.
    const int bytes_per_frame = (x.rez == 8 ? 1 : 2) * (x.stereo ? 2 : 1);
    builder b(true);
    b.id("2BIT").text(x.name, 8).u16(x.stereo).u16(x.rez).u16(x.sign).u16(x.loop).u16(x.midi).u32(x.rate);
    // A negative length is replaced by the whole frames in the samples: 8 bytes of 16-bit stereo
    // give 8 / 4 = 2. Zero and above are written as they are, which lets a test state a length
    // that disagrees with the data.
    b.u32(static_cast<uint32_t>(x.length >= 0 ? x.length : static_cast<int64_t>(samples.size()) / bytes_per_frame));
    b.u32(x.loop_begin).u32(x.loop_end).u16(x.key_split).u16(x.compression).u16(x.reserved);
    b.text(x.ext, 20).text(x.user, 64).data(samples);
    return b.b;
}

bytes be16(std::initializer_list<int32_t> v) {
    builder b(true);
    for (int32_t x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

}  // namespace

TEST(AvrRead, EveryCoding) {
    struct avr_case {
        const char* name;
        avr_fields x;
        bytes data;
        int32_t format;
        int channels;
        double peak;
        std::vector<int32_t> samples;
    };
    avr_fields u8, s8, s16, st;
    u8.rez = 8;
    u8.sign = 0;
    s8.rez = 8;
    st.stereo = 0xFFFF;
    // Decoded samples fill the 32-bit range from the top. Unsigned bytes are centred on 0x80
    // first: 0x80 becomes 0, 0xFF becomes 127 and so 0x7F000000, and 0x00 becomes -128 and so
    // INT32_MIN. The peak stays in the units of the stored width, hence 128.
    const std::vector<avr_case> cases = {
        {"unsigned 8-bit", u8, {0x80, 0xFF, 0x00}, 0x120005, 1, 128, {0, 0x7F000000, INT32_MIN}},
        {"signed 8-bit", s8, {0x7F, 0x80}, 0x120001, 1, 128, {0x7F000000, INT32_MIN}},
        {"16-bit", s16, be16({0x1234, -5}), 0x120002, 1, 0x1234, shifted({0x1234, -5}, 16)},
        {"16-bit stereo", st, be16({1, -1, 300, -300}), 0x120002, 2, 300, shifted({1, -1, 300, -300}, 16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_decoded(avr(c.x, c.data), {c.format, c.channels, c.peak, c.samples, 44100}, ".avr");
    }
}

TEST(AvrRead, LoopNoteTextsAndLog) {
    avr_fields x;
    x.loop = 0xFFFF;
    x.midi = 0x0545;  // key split 5, note 69
    x.loop_begin = 1;
    x.loop_end = 3;
    x.ext = "-ext";
    x.user = "from the sampler";
    temp_file t(avr(x, be16({1, 2, 3, 4})));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.text(NB_STR_TITLE), "snare");
    EXPECT_EQ(f.text(NB_STR_COMMENT), "from the sampler");
    nb_instrument in{};
    ASSERT_EQ(nb_command(f.h, NB_CMD_GET_INSTRUMENT, &in, sizeof in), 1);
    EXPECT_EQ(in.base_note, 69);
    EXPECT_EQ(in.loop_count, 1);
    EXPECT_EQ(in.loops[0].mode, NB_LOOP_FORWARD);
    EXPECT_EQ(in.loops[0].start, 1);
    EXPECT_EQ(in.loops[0].end, 3);
    const std::string log = f.log();
    // Each line is looked up on its own, so a failure names the one that is missing; their order
    // in the log is not checked.
    for (const char* s : {"AVR header, 128 bytes", "Name            : 'snare'", "Channels        : 0x0000 (mono)",
                          "Resolution      : 16 bits", "Sign            : 0xFFFF (signed)", "Loop            : 0xFFFF (on)",
                          "MIDI note       : 69, key split 5", "Sample rate     : 44100 (field 0xFF00AC44)",
                          "Length          : 4 samples", "Loop begin      : 1", "Loop end        : 3",
                          "Name extension  : '-ext'", "Text            : 'from the sampler'"})
        EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;

    // With the loop flag at 0 and the note at 0xFFFF there is nothing to report, and the command
    // must return 0 instead of filling the record.
    avr_fields plain;
    temp_file t2(avr(plain, be16({1})));
    opened g(t2);
    ASSERT_NE(g.h, nullptr);
    EXPECT_EQ(nb_command(g.h, NB_CMD_GET_INSTRUMENT, &in, sizeof in), 0);
}

TEST(AvrRead, BrokenHeadersFailClearly) {
    auto with = [](auto change) {
        avr_fields x;
        change(x);
        return avr(x, be16({1, 2}));
    };
    // A header without samples is exactly 128 bytes long, so keeping the first 100 cuts it inside
    // the text field.
    const bytes whole = avr(avr_fields{}, {});
    // The zero rate keeps 0xFF in the high byte: just the low 24 bits are the rate, so the field
    // must be refused although it is not zero as a whole.
    expect_refused({
        {"12 bits", with([](avr_fields& x) { x.rez = 12; }), "12 bits"},
        {"unsigned 16-bit", with([](avr_fields& x) { x.sign = 0; }), "unsigned 16-bit"},
        {"zero rate", with([](avr_fields& x) { x.rate = 0xFF000000; }), "sample rate of 0"},
        {"header cut", bytes(whole.begin(), whole.begin() + 100), "fewer than the 128"},
    });
}

TEST(AvrRead, ToleratedFaultsAreWarnings) {
    auto with = [](auto change, const bytes& data) {
        avr_fields x;
        change(x);
        return avr(x, data);
    };
    const bytes four = be16({1, 2, 3, 4});
    // The last number is the frames still readable. Seven bytes of 16-bit stereo hold one whole
    // frame and 3 bytes over; the stereo flag 1 is still taken as stereo, so four samples make 2
    // frames.
    expect_warned({
        {"length past the data", with([](avr_fields& x) { x.length = 1000; }, four), "gives 1000 samples, the file holds 4", 4},
        {"partial frame", with([](avr_fields& x) { x.stereo = 0xFFFF; x.length = 1; }, bytes(7, 0)), "not a whole frame", 1},
        {"odd stereo flag", with([](avr_fields& x) { x.stereo = 1; }, four), "neither 0 nor -1", 2},
        {"odd sign", with([](avr_fields& x) { x.sign = 7; }, four), "neither 0 nor -1", 4},
        {"compressed", with([](avr_fields& x) { x.compression = 1; }, four), "read as uncompressed", 4},
        {"loop past the end", with([](avr_fields& x) { x.loop = 0xFFFF; x.loop_end = 99; }, four), "does not lie within", 4},
    });
}

TEST(AvrRead, StereoLengthCountingBothChannels) {
    avr_fields x;
    x.stereo = 0xFFFF;
    // The field equals frames times channels, 2 * 2, which the reader accepts with a remark in the
    // log, whereas a length that fits neither count, such as 1000, gets a warning.
    x.length = 4;  // two frames of two samples
    temp_file t(avr(x, be16({1, 2, 3, 4})));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.frames, 2);
    EXPECT_NE(f.log().find("counts the samples of both channels"), std::string::npos);
    EXPECT_EQ(f.log().find("Warning"), std::string::npos);
}

TEST(AvrRead, TruncatedAtEveryByte) {
    avr_fields x;
    x.stereo = 0xFFFF;
    // Six samples over two channels are the 3 frames passed here, 12 bytes after the header.
    truncation_sweep(avr(x, be16({1, 2, 3, 4, 5, 6})), 3);
}
