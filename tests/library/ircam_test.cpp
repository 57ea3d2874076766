// Reading IRCAM files: the four machines' magic numbers in both byte
// orders, every encoding, the header's codes and broken headers.
#include <gtest/gtest.h>

#include <cmath>

#include "cases.hpp"

using namespace fixture;

namespace {

// Builds IRCAM files byte by byte in memory and checks how the library opens, decodes, refuses or
// warns about them. A test fills in ircam_fields, ircam() turns the fields and sample bytes into a
// file image, and that image goes to a temp_file or to one of the shared checkers. The defaults
// describe a valid big-endian, 16-bit mono file at 8000 Hz, so a test changes just the field it is
// about. The flag be governs the numeric fields alone, so samples and codes must be built with the
// same order by the caller.
struct ircam_fields {
    uint8_t machine = 2;       // 1 VAX, 2 Sun, 3 MIPS, 4 NeXT
    bool magic_reversed = false;  // 00 0m A3 64 instead of 64 A3 0m 00
    bool be = true;
    float rate = 8000;
    uint32_t channels = 1;
    uint32_t encoding = 0x00002;
    bytes codes;               // after the fixed fields
};

bytes ircam(const ircam_fields& x, const bytes& samples) {
    // The magic goes out as single bytes, so its order depends on magic_reversed and not on be.
    builder b(x.be);
    if (x.magic_reversed) b.u8(0).u8(x.machine).u8(0xA3).u8(0x64);
    else b.u8(0x64).u8(0xA3).u8(x.machine).u8(0);
    b.f32(x.rate).u32(x.channels).u32(x.encoding).data(x.codes);
    // The samples start at byte 1024 whatever the codes hold. The fixed fields take 16 bytes, so
    // codes may take at most 1008; more would make this unsigned subtraction wrap.
    b.zeros(1024 - b.b.size());
    b.data(samples);
    return b.b;
}

// The size counts the code's own 4-byte header and the closing NUL: "take 3" gives 4 + 6 + 1 = 11.
bytes comment_code(const std::string& text, bool be) {
    builder b(be);
    b.u16(2).u16(static_cast<uint16_t>(4 + text.size() + 1)).text(text, text.size() + 1);
    return b.b;
}

// n must not exceed the size of b, as the end iterator is not checked.
bytes cut(const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Negative values keep their two's complement bits: -3 becomes 0xFFFD, stored as FF FD when be is
// true.
bytes s16(std::initializer_list<int32_t> v, bool be) {
    builder b(be);
    for (int32_t x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

}  // namespace

TEST(IrcamRead, EveryMachineAndByteOrder) {
    for (uint8_t machine = 1; machine <= 4; ++machine) {
        // The order of the magic and the order of the data vary independently, so a reader that
        // inferred one from the other would fail here.
        for (bool reversed : {false, true}) {
            for (bool be : {false, true}) {
                SCOPED_TRACE(std::to_string(machine) + (reversed ? " reversed" : "") + (be ? " big" : " little"));
                ircam_fields x;
                x.machine = machine;
                x.magic_reversed = reversed;
                x.be = be;
                x.channels = 2;
                x.rate = 44100;
                temp_file t(ircam(x, s16({100, -200, 300, -400}, be)), ".sf");
                opened f(t);
                ASSERT_NE(f.h, nullptr) << failed_open_log();
                // The codec half stays the same, and the endian flag must follow the byte order of
                // the fields and samples.
                EXPECT_EQ(f.info.format, 0x0A0002 | (be ? 0x20000000 : 0x10000000));
                EXPECT_EQ(f.info.samplerate, 44100);
                EXPECT_EQ(f.info.channels, 2);
                EXPECT_EQ(f.info.frames, 2);
                EXPECT_EQ(f.read_all(7), shifted({100, -200, 300, -400}, 16));
            }
        }
    }
}

TEST(IrcamRead, EveryEncoding) {
    struct enc_case {
        const char* name;
        uint32_t encoding;
        bytes data;  // big-endian
        int32_t codec;
        double peak;
        std::vector<int32_t> samples;
    };
    builder f32(true);
    f32.f32(0.5f).f32(-0.25f);
    builder f64(true);
    f64.f64(0.75).f64(-0.125);
    // Integer samples are expected left-aligned in 32 bits: the 24-bit FF FF FE is -2 and reads as
    // -2 * 256 = -512. Floats scale by 2^31, so 0.5 becomes 0x40000000. The peak stays in the
    // units of the encoding, hence 7 for 16-bit but 0.5 for float. Encodings 0x40004 and 0x00004
    // differ in the upper half alone, yet mean integer and float.
    const std::vector<enc_case> cases = {
        {"8-bit", 0x00001, {0x40, 0x80}, 0x0001, 128, {0x40000000, INT32_MIN}},
        {"16-bit", 0x00002, s16({-3, 7}, true), 0x0002, 7, shifted({-3, 7}, 16)},
        {"32-bit", 0x40004, {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF}, 0x0004, 0x12345678, {0x12345678, -1}},
        {"float", 0x00004, f32.b, 0x0006, 0.5, {0x40000000, -0x20000000}},
        // 0x10001 is A-law and 0x20001 u-law, as other programs write them.
        {"A-law", 0x10001, {0xD5, 0x2A}, 0x0011, 32256, {8 << 16, -32256 * 65536}},
        {"u-law", 0x20001, {0x00, 0xFF}, 0x0010, 32124, {-32124 * 65536, 0}},
        {"24-bit", 0x00003, {0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFE}, 0x0003, 0x123456, {0x12345600, -512}},
        {"double", 0x00008, f64.b, 0x0007, 0.75, {0x60000000, -0x10000000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ircam_fields x;
        x.encoding = c.encoding;
        ASSERT_EQ(c.samples.size(), 2u);  // two frames of one channel
        expect_decoded(ircam(x, c.data), {0x200A0000 | c.codec, 1, c.peak, c.samples});
    }
}

TEST(IrcamRead, CommentCodeIsATextItemAndTheLogShowsTheHeader) {
    ircam_fields x;
    x.be = false;
    x.machine = 3;
    x.rate = 22050.5f;
    x.codes = comment_code("take 3", false);
    builder other;
    // This second code starts at 16 + 11 = 27, the offset the log must name, which also proves
    // that the reader steps over the comment by its stated size.
    other.u16(1).u16(8).u32(0);  // maximum amplitude, not decoded
    x.codes.insert(x.codes.end(), other.b.begin(), other.b.end());
    temp_file t(ircam(x, s16({1}, false)));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.text(NB_STR_COMMENT), "take 3");
    // The format field is an integer, so 22050.5 is rounded up, while the log keeps the exact rate
    // and remarks on it.
    EXPECT_EQ(f.info.samplerate, 22051);
    const std::string log = f.log();
    for (const char* s : {"IRCAM header (MIPS), little-endian", "Magic           : 0x0003A364", "Sample rate     : 22050.5",
                          "Channels        : 1", "Encoding        : 0x00002 (16-bit linear)", "Comment         : 'take 3'",
                          "maximum amplitudes at offset 27", "not a whole number"})
        EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
}

TEST(IrcamRead, BrokenHeadersFailClearly) {
    // The samples are valid and one field is changed at a time, so the refusal can be traced to
    // that field.
    auto with = [](auto change) {
        ircam_fields x;
        change(x);
        return ircam(x, s16({1, 2}, true));
    };
    // The last two cases cut the file itself: one ends at byte 600 inside the padding, the other
    // after 6 bytes, halfway through the rate.
    expect_refused({
        {"zero channels", with([](ircam_fields& x) { x.channels = 0; }), "0 channels"},
        {"huge channels", with([](ircam_fields& x) { x.channels = 0x7FFFFFFF; }), "2147483647 channels"},
        {"zero rate", with([](ircam_fields& x) { x.rate = 0; }), "sample rate 0"},
        {"NaN rate", with([](ircam_fields& x) { x.rate = NAN; }), "not usable"},
        {"huge rate", with([](ircam_fields& x) { x.rate = 1e30f; }), "not usable"},
        {"unknown encoding", with([](ircam_fields& x) { x.encoding = 0x30003; }), "encoding 0x30003"},
        {"header cut", cut(ircam(ircam_fields{}, {}), 600), "fewer than the 1024"},
        {"fields cut", bytes{0x64, 0xA3, 0x02, 0x00, 0x45, 0xFA}, "too few"},
    });
}

TEST(IrcamRead, ToleratedFaultsAreWarnings) {
    auto with = [](auto change, const bytes& data) {
        ircam_fields x;
        change(x);
        return ircam(x, data);
    };
    // Both codes are big-endian to match the default header. A size of 2 cannot cover the code's
    // 4-byte header, and 2000 bytes from offset 16 would run past byte 1024.
    builder bad_size(true);
    bad_size.u16(2).u16(2);
    builder long_code(true);
    long_code.u16(2).u16(2000);
    // Two 16-bit channels make a 4-byte frame, so 5 bytes leave one over. The other cases carry 2
    // bytes, one whole mono frame, to keep the code the sole cause of a warning.
    expect_warned({
        {"partial frame", with([](ircam_fields& x) { x.channels = 2; }, bytes(5, 0)), "not a whole frame", 1},
        {"code smaller than its header", with([&](ircam_fields& x) { x.codes = bad_size.b; }, bytes(2, 0)), "less than its own 4 bytes", 1},
        {"code past the header", with([&](ircam_fields& x) { x.codes = long_code.b; }, bytes(2, 0)), "claims 2000 bytes", 1},
    });
}

TEST(IrcamRead, TruncatedAtEveryByte) {
    ircam_fields x;
    x.channels = 2;
    x.codes = comment_code("hello", true);
    // Six samples over two channels are the 3 frames of the uncut file.
    truncation_sweep(ircam(x, s16({1, 2, 3, 4, 5, 6}, true)), 3);
}
