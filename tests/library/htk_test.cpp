// Reading HTK waveform files, and refusing HTK files of speech features.
#include <gtest/gtest.h>

#include "cases.hpp"

using namespace fixture;

namespace {

// Puts the 12-byte header in front of the data exactly as given. Nothing checks n or size against
// the data, so a test can make them disagree.
bytes htk(uint32_t n, uint32_t period, uint16_t size, uint16_t kind, const bytes& data) {
    builder b(true);
    b.u32(n).u32(period).u16(size).u16(kind).data(data);
    return b.b;
}

// Negative values wrap to two's complement: -2 is stored as FF FE.
bytes be16(std::initializer_list<int32_t> v) {
    builder b(true);
    for (int32_t x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

}  // namespace

TEST(HtkRead, Waveforms) {
    struct htk_case {
        const char* name;
        uint32_t period;
        int rate;
    };
    // The period counts units of 100 ns, so the rate is 10,000,000 / period: 625 gives 16000. 227
    // gives about 44053 and is expected as the common rate 44100, while 333 gives 30030.03, near
    // no common rate, and is only rounded.
    for (const auto& c : std::vector<htk_case>{{"16 kHz", 625, 16000}, {"8 kHz", 1250, 8000}, {"44.1 kHz", 227, 44100},
                                              {"22.05 kHz", 454, 22050}, {"unusual", 1000, 10000}, {"odd", 333, 30030}}) {
        SCOPED_TRACE(c.name);
        temp_file t(htk(3, c.period, 2, 0, be16({0x1234, -2, 32767})), ".htk");
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, 0x100002);
        EXPECT_EQ(f.info.samplerate, c.rate);
        EXPECT_EQ(f.info.channels, 1);
        EXPECT_EQ(f.info.frames, 3);
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), 32767);
        // 16-bit samples come back in the top half of an int32, so 0x1234 reads as 0x12340000.
        EXPECT_EQ(f.read_all(7), shifted({0x1234, -2, 32767}, 16));
    }
}

TEST(HtkRead, LogShowsTheHeader) {
    temp_file t(htk(2, 227, 2, 0, be16({1, 2})));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    const std::string log = f.log();
    for (const char* s : {"HTK header, 12 bytes", "Samples         : 2", "Sample period   : 227 (x 100 ns)",
                          "Sample size     : 2 bytes", "Parameter kind  : 0x0000 (WAVEFORM)",
                          "Sample rate     : 44100 (the common rate nearest the period)"})
        EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
    // Taking 44100 for a period of 227 is normal and must not be logged as a warning.
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

TEST(HtkRead, FeatureFilesAndBrokenHeadersFailClearly) {
    // These headers are plausible HTK, so the error has to name the parameter kind or sample size.
    // The data lengths fit their headers: 2 vectors of 156 bytes make 312, and the CRC adds 2
    // bytes to the 52 of PLP.
    expect_refused({
        {"MFCC with energy, deltas and accelerations", htk(2, 100000, 156, 6 | 0x40 | 0x100 | 0x200, bytes(312, 0)),
         "MFCC_E_D_A parameters, not a WAVEFORM"},
        {"FBANK", htk(1, 100000, 96, 7, bytes(96, 0)), "FBANK parameters"},
        {"PLP with CRC", htk(1, 100000, 52, 11 | 0x1000, bytes(54, 0)), "PLP_K parameters"},
        {"four-byte waveform", htk(1, 625, 4, 0, bytes(4, 0)), "4 bytes"},
    });
}

// Here one bad field, or a file of 10 bytes, is enough for the header not to count as HTK, and the
// error is the general one.
TEST(HtkRead, ProbeIgnoresFilesThatAreNotHtk) {
    const std::vector<open_case> cases = {
        {"unknown kind", htk(1, 625, 2, 12, be16({1})), "not a sound file"},
        {"zero period", htk(1, 0, 2, 0, be16({1})), "not a sound file"},
        {"no samples", htk(0, 625, 2, 0, {}), "not a sound file"},
        {"odd sample size", htk(1, 100000, 3, 6, bytes(3, 0)), "not a sound file"},
        {"text", bytes{'j', 'u', 's', 't', ' ', 's', 'o', 'm', 'e', ' ', 't', 'e', 'x', 't'}, "not a sound file"},
        {"short", bytes{0, 0, 0, 1, 0, 0, 2, 0x71, 0, 2}, "not a sound file"},
    };
    expect_refused(cases);
}

TEST(HtkRead, ToleratedFaultsAreWarnings) {
    expect_warned({
        {"count past the data", htk(1000, 625, 2, 0, be16({1, 2})), "gives 1000 samples, the file holds 2", 2},
        {"half a sample", htk(1, 625, 2, 0, {1, 2, 3}), "half a sample", 1},
    });
    // The opposite mismatch: the header's count of 1 wins over the three samples present, leaving
    // 4 bytes unread.
    temp_file t(htk(1, 625, 2, 0, be16({1, 2, 3})));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.info.frames, 1);
    EXPECT_NE(f.log().find("4 bytes after the samples are ignored"), std::string::npos);
}

// The whole file is 20 bytes, so cuts fall in the header, between samples and inside one.
TEST(HtkRead, TruncatedAtEveryByte) { truncation_sweep(htk(4, 625, 2, 0, be16({1, 2, 3, 4})), 4); }
