// Reading Sun/NeXT AU files, big- and little-endian.
#include <gtest/gtest.h>

#include "containers.hpp"
#include "cases.hpp"

using namespace fixture;

namespace {

// Each value is written as exactly `width` bytes in the chosen order. `little` has to match the
// header's `little_endian`, because nothing here ties the sample order to the header's.
bytes samples(int width, std::initializer_list<uint64_t> values, bool little = false) {
    builder b(!little);
    for (uint64_t v : values) little ? b.raw_le(v, width) : b.raw_be(v, width);
    return b.b;
}

// Fields not set here keep the defaults of `au_header`; the 8000 Hz that EveryEncoding expects
// depends on that.
au_header hdr(uint32_t encoding, uint32_t channels = 1, bool little = false) {
    au_header h;
    h.encoding = encoding;
    h.channels = channels;
    h.little_endian = little;
    return h;
}

}  // namespace

TEST(AuRead, EveryEncoding) {
    // The float and double go into the file as raw bit patterns, so `samples` can order their
    // bytes like any integer's: -0.5f becomes 0xBF000000.
    const float fv = -0.5f;
    uint32_t fb;
    std::memcpy(&fb, &fv, 4);
    const double dv = 0.125;
    uint64_t dbits;
    std::memcpy(&dbits, &dv, 8);
    struct au_case {
        const char* name;
        bytes file;
        int32_t format;
        int64_t frames;
        // The first sample as `nb_readf_int` returns it, scaled to the full 32 bits: the 8-bit
        // 0xC0 is -64, and -64 * 2^24 gives -0x40000000; the float -0.5 times 2^31 gives the same.
        int32_t first;
        // The largest magnitude over all channels, in the encoding's own units: 32768 for the
        // stereo case, from 0x8000 in its second channel, but 0.5 for the float.
        double peak;
    };
    // Little-endian files expect the same format code with 0x10000000 added. The companded bytes
    // are checked at 16-bit scale: A-law 0xD5 decodes to 8, hence 8 << 16.
    const std::vector<au_case> cases = {
        {"u-law", au_file(hdr(1), samples(1, {0xFF, 0x80})), 0x030010, 2, 0, 32124},
        {"8-bit signed", au_file(hdr(2), samples(1, {0xC0, 0x7F})), 0x030001, 2, -0x40000000, 127},
        {"16-bit stereo", au_file(hdr(3, 2), samples(2, {0x4000, 0x8000, 1, 2})), 0x030002, 2, 0x40000000, 32768},
        {"24-bit", au_file(hdr(4), samples(3, {0x800000})), 0x030003, 1, INT32_MIN, 8388608},
        {"32-bit", au_file(hdr(5), samples(4, {0x7FFFFFFF})), 0x030004, 1, 0x7FFFFFFF, 2147483647.0},
        {"float", au_file(hdr(6), samples(4, {fb})), 0x030006, 1, -0x40000000, 0.5},
        {"double", au_file(hdr(7), samples(8, {dbits})), 0x030007, 1, 0x10000000, 0.125},
        {"A-law", au_file(hdr(27), samples(1, {0xD5})), 0x030011, 1, 8 << 16, 8},
        {"little-endian 16-bit", au_file(hdr(3, 1, true), samples(2, {0x1234}, true)), 0x10030002, 1, 0x12340000, 0x1234},
        {"little-endian float", au_file(hdr(6, 1, true), samples(4, {fb}, true)), 0x10030006, 1, -0x40000000, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file, ".au");
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.frames, c.frames);
        EXPECT_EQ(f.info.samplerate, 8000);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        // One frame fills a sample per channel, so the stereo case needs room for two.
        std::vector<int32_t> s(f.info.channels);
        ASSERT_EQ(nb_readf_int(f.h, s.data(), 1), 1);
        EXPECT_EQ(s[0], c.first);
    }
}

TEST(AuRead, AnnotationAndUnknownDataSize) {
    au_header h = hdr(3);
    h.annotation = "recorded at home";
    h.data_size = 0xFFFFFFFF;
    temp_file t(au_file(h, samples(2, {1, 2, 3})));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.frames, 3);
    EXPECT_EQ(f.text(NB_STR_COMMENT), "recorded at home");
    const std::string log = f.log();
    EXPECT_TRUE(contains(log, "Annotation      : recorded at home")) << log;
    EXPECT_TRUE(contains(log, "Data size       : unknown (to the end of the file)")) << log;
    EXPECT_TRUE(contains(log, "Encoding        : 3 (16-bit PCM)")) << log;
}

TEST(AuRead, BrokenHeaders) {
    struct bad {
        const char* name;
        au_header h;
        bytes data;
        const char* text;
        int64_t frames;  // -1: the open fails
    };
    // The header is taken by value, so each case changes its own copy.
    auto with = [](au_header h, auto change) { change(h); return h; };
    // The last two cases still open, with the frames the data can fill: 6 bytes of 16-bit mono
    // make 3 frames, while in stereo they make one 4-byte frame and leave 2 bytes over.
    const std::vector<bad> cases = {
        {"header size below 24", with(hdr(3), [](au_header& h) { h.header_size = 16; }), bytes(4, 0), "less than the 24", -1},
        {"header size beyond the file", with(hdr(3), [](au_header& h) { h.header_size = 100000; }), bytes(4, 0),
         "more than the file's", -1},
        {"zero channels", hdr(3, 0), bytes(4, 0), "0 channels", -1},
        {"huge channel count", hdr(3, 0x7FFFFFFF), bytes(4, 0), "more than the 1024", -1},
        {"zero rate", with(hdr(3), [](au_header& h) { h.rate = 0; }), bytes(4, 0), "sample rate of 0", -1},
        {"G.722", hdr(24), bytes(4, 0), "G.722 ADPCM", -1},
        {"unknown encoding", hdr(99), bytes(4, 0), "encoding 99", -1},
        {"data size too big", with(hdr(3), [](au_header& h) { h.data_size = 1000; }), bytes(6, 0),
         "claims 1000 bytes of data, the file has 6", 3},
        {"partial frame", hdr(3, 2), bytes(6, 0), "not a whole frame", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(au_file(c.h, c.data));
        opened f(t);
        // A failed open leaves no handle, so the error is read through a null one. The log must
        // already show the header size, even when that field is the reason for refusal.
        if (c.frames < 0) {
            EXPECT_EQ(f.h, nullptr);
            EXPECT_TRUE(contains(nb_strerror(nullptr), c.text)) << nb_strerror(nullptr);
            EXPECT_TRUE(contains(failed_open_log(), "Header size")) << failed_open_log();
            continue;
        }
        // A tolerated fault is reported in the open file's log instead of as an error.
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.frames, c.frames);
        EXPECT_TRUE(contains(f.log(), c.text)) << f.log();
    }
}
