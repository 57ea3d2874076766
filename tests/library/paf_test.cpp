// Reading PARIS audio files: both byte orders, 8- and 16-bit samples, and
// the refusal of packed 24-bit files.
#include <gtest/gtest.h>

#include "cases.hpp"

using namespace fixture;

namespace {

struct paf_fields {
    bool be = true;
    uint32_t version = 0;
    int64_t endian = -1;  // -1: the one the magic names
    uint32_t rate = 48000, format = 0, channels = 1, source = 3;
};

bytes paf(const paf_fields& x, const bytes& samples) {
    builder b(x.be);
    b.id(x.be ? " paf" : "fap ").u32(x.version).u32(static_cast<uint32_t>(x.endian >= 0 ? x.endian : (x.be ? 0 : 1)));
    b.u32(x.rate).u32(x.format).u32(x.channels).u32(x.source);
    b.zeros(2048 - b.b.size()).data(samples);
    return b.b;
}

bytes s16(std::initializer_list<int32_t> v, bool be) {
    builder b(be);
    for (int32_t x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

}  // namespace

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
    auto with = [](auto change) {
        paf_fields x;
        change(x);
        return paf(x, s16({1, 2}, x.be));
    };
    const bytes whole = paf(paf_fields{}, {});
    expect_refused({
        {"24-bit", with([](paf_fields& x) { x.format = 1; }), "packed in blocks of ten"},
        {"unknown format", with([](paf_fields& x) { x.format = 7; }), "format 7"},
        {"zero channels", with([](paf_fields& x) { x.channels = 0; }), "0 channels"},
        {"huge channels", with([](paf_fields& x) { x.channels = 0xFFFFFFFF; }), "4294967295 channels"},
        {"zero rate", with([](paf_fields& x) { x.rate = 0; }), "sample rate of 0"},
        {"huge rate", with([](paf_fields& x) { x.rate = 0x80000000; }), "out of range"},
        {"header cut", bytes(whole.begin(), whole.begin() + 1000), "fewer than the 2048"},
        {"fields cut", bytes(whole.begin(), whole.begin() + 20), "within the fields"},
    });
}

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
    });
}

TEST(PafRead, TruncatedAtEveryByte) {
    paf_fields x;
    x.channels = 2;
    const bytes whole = paf(x, s16({1, 2, 3, 4}, true));
    // The fields, then the end of the header and the samples.
    truncation_sweep(bytes(whole.begin(), whole.begin() + 40), 0);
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
