// Reading Sound Designer II files: MacBinary, and data forks with an
// AppleDouble file beside them.
#include <gtest/gtest.h>

#include <filesystem>

#include "containers.hpp"
#include "fixture.hpp"
#include "nimbrel.h"
#include "cases.hpp"

using namespace fixture;

namespace {

// The cast keeps the two's complement bits, so -6 is stored as 0xFFFA and negative samples survive
// the unsigned writer.
bytes be16(const std::vector<int16_t>& s) {
    builder b(true);
    for (int16_t v : s) b.u16(static_cast<uint16_t>(v));
    return b.b;
}

}  // namespace

TEST(Sd2Read, DataForkWithAppleDoubleBesideIt) {
    struct codec_case {
        const char* name;
        std::string size;
        bytes data;
        int32_t format;
        double peak;
        std::vector<int32_t> ints;
    };
    // Each row is two-channel data at one sample width. The expected ints are left-justified in 32
    // bits, so the 24-bit sample 0xFFFFFF (-1) reads as -256, while the peak stays in the file's
    // own units: 0x400000 gives 4194304.
    const std::vector<codec_case> cases = {
        {"8-bit", "1", {0x80, 0x40, 0x01, 0xFF}, 0x160001, 128, {INT32_MIN, 0x40000000, 1 << 24, -(1 << 24)}},
        {"16-bit", "2", be16({0x4000, -32768}), 0x160002, 32768, {0x40000000, INT32_MIN}},
        {"24-bit", "3", {0x40, 0, 0, 0xFF, 0xFF, 0xFF}, 0x160003, 4194304, {0x40000000, -256}},
        {"32-bit", "4", {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1}, 0x160004, 0x12345678, {0x12345678, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("take.sd2"), c.data);
        // The sidecar is found by name alone: "._" followed by the data fork's full name, in the
        // same folder. Size, rate and channels are stored as text, so the reader has to parse
        // them.
        write_file(dir.file("._take.sd2"), appledouble(resource_fork(sd2_params(c.size, "44100.000000", "2"))));
        opened f(dir.file("take.sd2"));
        // ASSERT leaves the whole test here, because the checks below need an open handle; later
        // rows then don't run.
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.samplerate, 44100);
        EXPECT_EQ(f.info.channels, 2);
        // Bytes divided by channels times sample size: the 24-bit row has 6 / (2 * 3) = 1 frame,
        // the 8-bit row 4 / (2 * 1) = 2.
        EXPECT_EQ(f.info.frames, static_cast<int64_t>(c.data.size() / (2 * std::stoul(c.size))));
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        EXPECT_EQ(f.read_all(), c.ints);
        EXPECT_TRUE(contains(f.log(), "\"sample-rate\" = \"44100.000000\"")) << f.log();
    }
}

TEST(Sd2Read, NetatalkFolderAndMacBinary) {
    {
        temp_dir dir;
        write_file(dir.file("a"), be16({1, 2, 3}));
        // In this layout the sidecar sits in a subfolder and carries the same name with no prefix.
        // The folder has to exist before the sidecar is written into it.
        std::filesystem::create_directory(dir.file(".AppleDouble"));
        write_file(dir.file(".AppleDouble/a"), appledouble(resource_fork(sd2_params("2", "22050", "1"))));
        opened f(dir.file("a"));
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.samplerate, 22050);
        EXPECT_EQ(f.info.frames, 3);
    }
    {
        // MacBinary packs both forks into one file, so a lone temporary file is enough and no
        // sidecar lookup is involved.
        temp_file t(macbinary(be16({5, -6, 7}), resource_fork(sd2_params("2", "48000", "1"))));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, 0x160002);
        EXPECT_EQ(f.info.samplerate, 48000);
        EXPECT_EQ(f.info.frames, 3);
        // The negative sample is multiplied because left-shifting a negative value is undefined
        // before C++20.
        EXPECT_EQ(f.read_all(), (std::vector<int32_t>{5 << 16, -6 * 65536, 7 << 16}));
        EXPECT_TRUE(contains(f.log(), "'Sd2f', creator 'Sd2a'")) << f.log();
    }
}

TEST(Sd2Read, MissingOrBadResourcesFailClearly) {
    struct sd2_case {
        const char* name;
        bytes sidecar;  // empty: none
        const char* error;
    };
    bytes not_appledouble = appledouble(resource_fork(sd2_params("2", "8000", "1")));
    // Byte 3 is the last of the four-byte AppleDouble magic number, so only the signature is
    // spoiled and the resource fork inside stays intact.
    not_appledouble[3] = 0x00;
    bytes lying_header = resource_fork(sd2_params("2", "8000", "1"));
    // Byte 4 is the top byte of the big-endian map offset, which therefore becomes at least
    // 0x7F000000.
    lying_header[4] = 0x7F;  // map offset far past the end
    const std::vector<sd2_case> cases = {
        {"no sidecar", {}, "looked for in"},
        {"not AppleDouble", not_appledouble, "looked for in"},
        {"no rate", appledouble(resource_fork({{"sample-size", "2"}, {"channels", "1"}})), "\"sample-rate\""},
        {"zero channels", appledouble(resource_fork(sd2_params("2", "8000", "0"))), "\"channels\" is \"0\""},
        {"size 5", appledouble(resource_fork(sd2_params("5", "8000", "1"))), "\"sample-size\" is \"5\""},
        {"rate text", appledouble(resource_fork(sd2_params("2", "fast", "1"))), "not a usable rate"},
        {"other resources only", appledouble(resource_fork(sd2_params("2", "8000", "1"), -1, "ICON")), "none of the Sound Designer II"},
        {"header past the end", appledouble(lying_header), "points past its end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("x.sd2"), be16({1, 2}));
        if (!c.sidecar.empty()) write_file(dir.file("._x.sd2"), c.sidecar);
        opened f(dir.file("x.sd2"));
        EXPECT_EQ(f.h, nullptr);
        // Without a sidecar the data fork is not recognised at all.
        const bool claimed = !c.sidecar.empty() && std::string(c.name) != "not AppleDouble";
        // A sidecar with the wrong magic counts the same as none, so both rows expect the general
        // message; the others must name the faulty resource. No handle exists after a failed open,
        // hence the null argument.
        EXPECT_TRUE(contains(nb_strerror(nullptr), claimed ? c.error : "not a sound file")) << nb_strerror(nullptr);
    }
    // An empty resource fork leaves nothing to describe the samples, and the message has to quote
    // the file type from the MacBinary header.
    temp_file mb(macbinary(be16({1}), {}, "TEXT"));
    opened f(mb);
    EXPECT_EQ(f.h, nullptr);
    EXPECT_TRUE(contains(nb_strerror(nullptr), "type 'TEXT') has no resource fork")) << nb_strerror(nullptr);
}

TEST(Sd2Read, LyingCountsAreBounded) {
    // A reference count far past the map stops at the map's end.
    temp_dir dir;
    write_file(dir.file("x"), be16({1, 2}));
    // The parameters are still found despite the count of 65535, so the file opens with 4 bytes /
    // (1 channel * 2 bytes) = 2 frames.
    write_file(dir.file("._x"), appledouble(resource_fork(sd2_params("2", "8000", "1"), 65535)));
    opened f(dir.file("x"));
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.frames, 2);
}

TEST(Sd2Read, TruncatedAtEveryByte) {
    truncation_sweep(macbinary(be16({1, 2, 3, 4}), resource_fork(sd2_params("2", "8000", "2"))), 2);
    // The sidecar cut short, the data fork whole.
    const bytes side = appledouble(resource_fork(sd2_params("2", "8000", "2")));
    // Starting at 0 covers an empty sidecar, which differs from an absent one. A new folder for
    // each length keeps the runs apart.
    for (std::size_t n = 0; n < side.size(); ++n) {
        SCOPED_TRACE(n);
        temp_dir dir;
        write_file(dir.file("x"), be16({1, 2, 3, 4}));
        write_file(dir.file("._x"), bytes(side.begin(), side.begin() + static_cast<long>(n)));
        opened f(dir.file("x"));
        // A cut sidecar may be refused or accepted, but once accepted it must give the full 2
        // frames, since the data fork is complete.
        if (f.h != nullptr) {
            EXPECT_EQ(f.info.frames, 2);
        }
    }
}
