// Reading NIST SPHERE files: header fields, codecs, byte orders and broken
// headers.
#include <gtest/gtest.h>

#include "cases.hpp"

using namespace fixture;

namespace {

// A SPHERE file: the two fixed lines, the given field lines and end_head,
// padded with spaces to header_size, then the sample bytes.
bytes sphere(const std::string& fields, const bytes& samples, int header_size = 1024, bool end_head = true,
             const std::string& size_line = "") {
    std::string h = "NIST_1A\n";
    // A given size_line replaces only the text of the second line. The padding still follows
    // header_size, so the declared and the real header length can be made to disagree.
    if (size_line.empty()) {
        char line[16];
        // Seven columns and a newline make 8 bytes, so the two fixed lines take 16 together; 1024
        // is written after three spaces.
        std::snprintf(line, sizeof line, "%7d\n", header_size);
        h += line;
    } else {
        h += size_line;
    }
    h += fields;
    if (end_head) h += "end_head\n";
    // Only pads, never cuts: a header already longer than header_size keeps its full length. The
    // casts keep the comparison unsigned, so header_size must not be negative.
    if (h.size() < static_cast<std::size_t>(header_size)) h.append(static_cast<std::size_t>(header_size) - h.size(), ' ');
    bytes out(h.begin(), h.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

// Field lines for linear samples. The length after -s is computed from order, so it is right for
// strings such as "01" and "210". The count is written as given and may contradict the data, which
// the warning tests use.
std::string pcm_fields(int channels, int rate, int n_bytes, const char* order, long count) {
    return "database_id -s5 TIMIT\n"
           "sample_count -i " + std::to_string(count) + "\n"
           "sample_rate -i " + std::to_string(rate) + "\n"
           "channel_count -i " + std::to_string(channels) + "\n"
           "sample_n_bytes -i " + std::to_string(n_bytes) + "\n"
           "sample_byte_format -s" + std::to_string(std::string(order).size()) + " " + order + "\n"
           "sample_sig_bits -i " + std::to_string(8 * n_bytes) + "\n";
}

// The cast keeps the low 16 bits, so -2 is stored as 0xFFFE, and 0x1234 becomes the bytes 12 34
// when big-endian.
bytes s16(std::initializer_list<int32_t> v, bool be) {
    builder b(be);
    for (int32_t x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

// What one file must open as. The peak is in the units of the stored samples, while the samples
// are interleaved and moved to the top of 32 bits.
struct nist_case {
    const char* name;
    bytes file;
    int32_t format;
    int rate, channels;
    int64_t frames;
    double peak;
    std::vector<int32_t> samples;
};

}  // namespace

TEST(NistRead, EveryCodecAndByteOrder) {
    std::vector<nist_case> cases;
    cases.push_back({"16-bit little-endian stereo", sphere(pcm_fields(2, 16000, 2, "01", 3), s16({1, -2, 300, -32768, 5, 6}, false)),
                     0x10070002, 16000, 2, 3, 32768, shifted({1, -2, 300, -32768, 5, 6}, 16)});
    cases.push_back({"16-bit big-endian", sphere(pcm_fields(1, 8000, 2, "10", 2), s16({0x1234, -7}, true)), 0x20070002, 8000, 1,
                     2, 0x1234, shifted({0x1234, -7}, 16)});
    {
        builder b(true);
        // 0xFFFFFE is -2 in 24 bits. Shifted left by 8 it reads as -0x200, so a missing sign
        // extension would show up here.
        b.u24(0x123456).u24(0xFFFFFE);
        cases.push_back({"24-bit big-endian", sphere(pcm_fields(1, 48000, 3, "210", 2), b.b), 0x20070003, 48000, 1, 2, 0x123456,
                         {0x12345600, -0x200}});
    }
    {
        builder b;
        // The second sample is the most negative one. Its magnitude, 2147483648, does not fit an
        // int32, so the expected peak is a double.
        b.u32(0x40000000u).u32(0x80000000u);
        cases.push_back({"32-bit little-endian", sphere(pcm_fields(1, 8000, 4, "0123", 2), b.b), 0x10070004, 8000, 1, 2,
                         2147483648.0, {0x40000000, INT32_MIN}});
    }
    // One-byte samples are signed here: 0x80 is -128, which gives the peak of 128 and reads as
    // INT32_MIN.
    cases.push_back({"8-bit signed", sphere(pcm_fields(1, 8000, 1, "1", 3), bytes{0x7F, 0x80, 0x01}), 0x070001, 8000, 1, 3, 128,
                     {0x7F000000, INT32_MIN, 0x01000000}});
    // u-law bytes expand to 16-bit values: 0x00 is the negative extreme, -32124, and 0xFF is zero.
    // The peak is in those expanded units.
    cases.push_back({"u-law", sphere("sample_coding -s4 ulaw\nsample_count -i 2\nsample_rate -i 8000\nchannel_count -i 1\n"
                                     "sample_n_bytes -i 1\n",
                                     bytes{0x00, 0xFF}),
                     0x070010, 8000, 1, 2, 32124, {-32124 * 65536, 0}});
    // The A-law byte 0xD5 expands to 8, not 0: the code has no exact zero.
    cases.push_back({"A-law", sphere("sample_coding -s4 alaw\nsample_count -i 1\nsample_rate -i 8000\nchannel_count -i 1\n"
                                     "sample_n_bytes -i 1\n",
                                     bytes{0xD5}),
                     0x070011, 8000, 1, 1, 8, {8 << 16}});
    // The rate is a real number with a whole value, so 22050.0 must give 22050. The carriage
    // returns must not become part of values such as "01", and the samples start at offset 256 as
    // the second line says.
    cases.push_back({"real rate, a small header, comments and CRs",
                     sphere("; made by hand\r\nsample_rate -r 22050.0\r\nsample_count -i 1\r\nsample_n_bytes -i 2\r\n"
                            "sample_byte_format -s2 01\r\nchannel_count -i 1\r\n",
                            s16({-1}, false), 256),
                     0x10070002, 22050, 1, 1, 1, {-65536}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file, ".sph");
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.samplerate, c.rate);
        EXPECT_EQ(f.info.channels, c.channels);
        EXPECT_EQ(f.info.frames, c.frames);
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        EXPECT_EQ(f.read_all(7), c.samples);
    }
}

TEST(NistRead, LogShowsEveryField) {
    // The last two fields play no part in decoding, yet they have to appear in the log with their
    // values.
    temp_file t(sphere(pcm_fields(1, 16000, 2, "01", 2) + "utterance_id -s8 dr1_fcjf\nsample_max -i 300\n", s16({1, 2}, false)));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    const std::string log = f.log();
    for (const char* s : {"NIST SPHERE header, 1024 bytes", "database_id     : 'TIMIT'", "sample_count    : 2",
                          "sample_rate     : 16000", "sample_byte_format: '01'", "utterance_id    : 'dr1_fcjf'",
                          "sample_max      : 300", "Samples from offset 1024"})
        EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
    // The declared count matches the 2 samples and the header is complete, so the log must be free
    // of warnings.
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

TEST(NistRead, BrokenHeadersFailClearly) {
    // Four bytes of samples, which with a header of 1024 make the 1028 bytes that one message
    // mentions.
    const bytes two = s16({1, 2}, false);
    // The rows with their own size line test the 8-byte field itself. "    1024" fills all 8 bytes
    // and pushes the newline to the ninth, so the line does not end in time. A size of 8 would not
    // even cover the two fixed lines. A size of 16 covers them exactly and is accepted as a size,
    // so that file fails later, for want of a sample_rate.
    expect_refused({
        {"shorten", sphere("sample_coding -s26 pcm,embedded-shorten-v2.00\nsample_rate -i 8000\n", two), "compressed"},
        {"wavpack", sphere("sample_coding -s21 pcm,embedded-wavpack\nsample_rate -i 8000\n", two), "compressed"},
        {"shortpack", sphere("sample_byte_format -s12 shortpack-v0\nsample_rate -i 8000\n", two), "compressed"},
        {"zero channels", sphere(pcm_fields(0, 8000, 2, "01", 1), two), "channel_count is 0"},
        {"huge channels", sphere(pcm_fields(100000, 8000, 2, "01", 1), two), "channel_count is 100000"},
        {"no rate", sphere("sample_count -i 1\nchannel_count -i 1\n", two), "no sample_rate"},
        {"zero rate", sphere(pcm_fields(1, 0, 2, "01", 1), two), "sample_rate 0"},
        {"five bytes a sample", sphere(pcm_fields(1, 8000, 5, "01234", 1), two), "5 bytes"},
        {"u-law of two bytes", sphere("sample_coding -s4 ulaw\nsample_rate -i 8000\nsample_n_bytes -i 2\n", two), "2 bytes"},
        {"unknown coding", sphere("sample_coding -s6 pculaw\nsample_rate -i 8000\n", two), "'pculaw'"},
        {"odd byte order", sphere(pcm_fields(1, 8000, 4, "1032", 1), two), "'1032'"},
        {"not interleaved", sphere(pcm_fields(2, 8000, 2, "01", 1) + "channels_interleaved -s5 FALSE\n", two), "interleaved"},
        {"header size larger than the file", sphere(pcm_fields(1, 8000, 2, "01", 1), two, 1024, true, "   4096\n"), "only 1028"},
        {"header size huge", sphere(pcm_fields(1, 8000, 2, "01", 1), two, 1024, true, "9999999\n"), "more than"},
        {"header size too small", sphere(pcm_fields(1, 8000, 2, "01", 1), two, 1024, true, "      8\n"), "first two lines"},
        {"header size not a number", sphere(pcm_fields(1, 8000, 2, "01", 1), two, 1024, true, "   1x24\n"), "not a header size"},
        {"header size line too long", sphere(pcm_fields(1, 8000, 2, "01", 1), two, 1024, true, "    1024\n"), "does not end"},
        {"header of 16 bytes", sphere("", {}, 16, false, "     16\n"), "no sample_rate"},
        {"only the magic", bytes{'N', 'I', 'S', 'T', '_', '1', 'A', '\n', ' '}, "first two lines"},
    });
}

TEST(NistRead, ToleratedFaultsAreWarnings) {
    // Eight bytes, four mono frames, which is what most rows below must still deliver.
    const bytes four = s16({1, 2, 3, 4}, false);
    // When sample_count is missing, negative or too large, the length comes from the data, hence 4
    // frames in those rows. The row without a sample_count also has no channel_count and is read
    // as mono. Three samples in a stereo file are 6 bytes: one frame of 4 bytes and 2 left over.
    // Without end_head the fields stop at the header size, and the samples are still found.
    expect_warned({
        {"sample_count beyond the data", sphere(pcm_fields(1, 8000, 2, "01", 1000), four), "sample_count is 1000, but the file holds 4", 4},
        {"no sample_count", sphere("sample_rate -i 8000\nsample_n_bytes -i 2\nsample_byte_format -s2 01\n", four), "no sample_count", 4},
        {"negative sample_count", sphere(pcm_fields(1, 8000, 2, "01", -5), four), "sample_count is -5", 4},
        {"no end_head", sphere(pcm_fields(1, 8000, 2, "01", 4), four, 1024, false), "no end_head", 4},
        {"no byte format", sphere("sample_rate -i 8000\nsample_count -i 4\nsample_n_bytes -i 2\n", four), "little-endian samples are assumed", 4},
        {"string length lies", sphere(pcm_fields(1, 8000, 2, "01", 4) + "database_id -s9 TIMIT\n", four), "declares 9 characters but has 5", 4},
        {"integer that is not", sphere(pcm_fields(1, 8000, 2, "01", 4) + "sample_max -i lots\n", four), "'lots' is not one", 4},
        {"unknown type", sphere(pcm_fields(1, 8000, 2, "01", 4) + "x -q 1\n", four), "unknown type '-q'", 4},
        {"fractional rate", sphere("sample_rate -r 8000.4\nsample_count -i 4\nsample_n_bytes -i 2\nsample_byte_format -s2 01\n", four),
         "not a whole number", 4},
        {"partial frame", sphere(pcm_fields(2, 8000, 2, "01", 1000), s16({1, 2, 3}, false)), "not a whole frame", 1},
        {"header not a multiple of 1024", sphere(pcm_fields(1, 8000, 2, "01", 4), four, 600), "not a multiple of 1024", 4},
    });
}

// The whole file is 528 bytes: 512 of header and 16 of samples, which make 4 stereo frames.
TEST(NistRead, TruncatedAtEveryByte) {
    // A header of 512 bytes keeps the sweep quick; the cut falls in the
    // fixed lines, the fields, the padding and the samples.
    truncation_sweep(sphere(pcm_fields(2, 8000, 2, "10", 4), s16({1, 2, 3, 4, 5, 6, 7, 8}, true), 512), 4);
}
