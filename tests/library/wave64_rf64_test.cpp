// Reading the 64-bit members of the RIFF family: Sony Wave64 and RF64/BW64,
// including a sparse RF64 file of more than 4 GiB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "containers.hpp"
#include "cases.hpp"

using namespace fixture;

namespace {

// Each value is cut to its low 16 bits, so negatives come out in two's complement: -3 is written
// as 0xFFFD.
bytes s16(std::initializer_list<int> values) {
    builder b;
    for (int v : values) b.u16(static_cast<uint16_t>(v));
    return b.b;
}

// Builds the body of a LIST chunk: the INFO type, then one item whose text has no terminating NUL.
// The caller adds the outer chunk header, which lets Wave64 wrap the same body in its own kind of
// chunk.
bytes info_list(const char* id, const std::string& text) {
    builder b;
    b.id("INFO").data(chunk(id, bytes(text.begin(), text.end())));
    return b.b;
}

}  // namespace

TEST(Wave64Read, PcmFileWithFactAndList) {
    // The offsets checked below follow from these sizes: the file header takes 16 + 8 + 16 = 40
    // bytes, so 'fmt ' starts at 40; its 24-byte header and 16-byte body put 'fact' at 80. The
    // 5-byte junk body is not a multiple of 8, the boundary Wave64 chunks align to, so reaching
    // 'data' depends on the padding being skipped.
    temp_file t(w64_file({w64_chunk("fmt ", fmt_body(1, 2, 48000, 16)), w64_chunk("fact", builder().u64(3).b),
                          w64_chunk("list", info_list("INAM", "W64 title")), w64_chunk("junk", bytes(5, 0)),
                          w64_chunk("data", s16({0x4000, -3, 5, 6, -32768, 8}))}),
                ".w64");
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.format, 0x0B0002);
    EXPECT_EQ(f.info.frames, 3);
    EXPECT_EQ(f.info.channels, 2);
    EXPECT_EQ(f.info.samplerate, 48000);
    // The peak is a magnitude: -32768 gives 32768, which a signed 16-bit value could not hold.
    EXPECT_EQ(f.peak(), 32768);
    // 16-bit samples arrive in the high half of the int: 0x4000 << 16.
    EXPECT_EQ(f.read_all()[0], 0x40000000);
    EXPECT_EQ(f.text(NB_STR_TITLE), "W64 title");
    const std::string log = f.log();
    EXPECT_TRUE(contains(log, "'fmt ' at offset 40, 16 bytes")) << log;
    EXPECT_TRUE(contains(log, "'fact' at offset 80, 8 bytes")) << log;
    EXPECT_TRUE(contains(log, "Frames          : 3")) << log;
    EXPECT_TRUE(contains(log, "'junk' at offset")) << log;
}

TEST(Wave64Read, AdpcmGoesThroughTheSameFormatCode) {
    builder extra;
    // The format's extension: 2 more bytes, holding the samples per block. A mono block of 256
    // bytes has a 4-byte header with one sample, then 252 bytes of two samples each: 1 + 504 =
    // 505.
    extra.u16(2).u16(505);
    bytes fmt = fmt_body(0x11, 1, 8000, 4, false, 256, 4055);
    fmt.insert(fmt.end(), extra.b.begin(), extra.b.end());
    temp_file t(w64_file({w64_chunk("fmt ", fmt), w64_chunk("data", bytes(512, 0x00))}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.format, 0x0B0012);
    // 512 bytes are two blocks of 256, so 2 * 505 frames.
    EXPECT_EQ(f.info.frames, 1010);
}

TEST(Wave64Read, BrokenFiles) {
    const bytes fmt = w64_chunk("fmt ", fmt_body(1, 1, 8000, 16));
    bytes unknown_guid = w64_chunk("data", bytes(8, 0));
    // Flips a byte after the GUID's first four, which still spell "data": a reader that compared
    // those letters alone would not report an unknown chunk.
    unknown_guid[5] ^= 0xFF;
    // Wave64 sizes include the 24-byte chunk header, so the messages give the stated size less 24:
    // 1 << 30 becomes 1073741800. Where 4 is expected, the 8 data bytes hold four mono 16-bit
    // frames.
    const std::vector<open_case> cases = {
        {"no fmt", w64_file({w64_chunk("data", bytes(4, 0))}), "no 'fmt ' chunk", -1},
        {"no data", w64_file({fmt}), "no 'data' chunk", -1},
        {"zero channels", w64_file({w64_chunk("fmt ", fmt_body(1, 0, 8000, 16)), w64_chunk("data", bytes(4, 0))}), "0 channels", -1},
        {"chunk size below its header", w64_file({fmt, w64_chunk("junk", {}, 10), w64_chunk("data", bytes(4, 0))}),
         "less than its own 24-byte header", -1},
        {"data claims too much", w64_file({fmt, w64_chunk("data", bytes(8, 0), 1 << 30)}), "claims 1073741800 bytes", 4},
        {"huge chunk size", w64_file({fmt, w64_chunk("data", bytes(8, 0)), w64_chunk("junk", bytes(8, 0), INT64_MAX)}),
         "claims 9223372036854775783 bytes", 4},
        {"unknown GUID", w64_file({fmt, unknown_guid, w64_chunk("data", bytes(8, 0))}), "unknown chunk", 4},
        {"RIFF size too small", w64_file({fmt, w64_chunk("data", bytes(8, 0))}, 50), "RIFF size covers 50", 4},
    };
    expect_outcomes(cases);
}

TEST(Rf64Read, SizesComeFromDs64) {
    for (const char* magic : {"RF64", "BW64"}) {
        SCOPED_TRACE(magic);
        const bytes data = s16({1, 2, 3, 4, 5, 6, 7, 8});
        const bytes chunks_after[] = {chunk("fmt ", fmt_body(1, 2, 44100, 16)), chunk("chna", bytes(4, 0)),
                                      chunk("axml", {'<', 'a', 'd', 'm', '/', '>'}), chunk("data", data, false, 0xFFFFFFFF)};
        std::vector<bytes> chunks(std::begin(chunks_after), std::end(chunks_after));
        // The RIFF header, the ds64 chunk header and a ds64 body without table entries. The RIFF
        // size leaves out the first 8 bytes of the file, hence total - 8 below.
        std::size_t total = 12 + 8 + 28;
        for (const auto& c : chunks) total += c.size();
        temp_file t(rf64_file(ds64_body(total - 8, data.size(), 4), chunks, magic));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, 0x220002);
        EXPECT_EQ(f.info.frames, 4);
        EXPECT_EQ(f.read_all().back(), 8 << 16);
        const std::string log = f.log();
        EXPECT_TRUE(contains(log, "'ds64' at offset 12, 28 bytes")) << log;
        EXPECT_TRUE(contains(log, "Data size       : 16")) << log;
        EXPECT_TRUE(contains(log, "    Track UIDs      : 0\n")) << log;
        EXPECT_TRUE(contains(log, "    XML root        : <adm>\n")) << log;
        // The sizes in ds64 must match the real layout exactly for this to hold, so a chunk added
        // above has to be counted in total.
        EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
    }
}

TEST(Rf64Read, TableGivesTheSizesOfOtherChunks) {
    const bytes data = s16({1, 2});
    // One table entry adds 12 bytes to the 28 of ds64, so 'fmt ' starts at 12 + 8 + 40 = 60 and
    // 'JUNK' at 60 + 24 = 84. 0xFFFFFFFF in a chunk's own size field sends the reader to ds64 for
    // the real size.
    temp_file t(rf64_file(ds64_body(0, data.size(), 2, {{"JUNK", 10}}),
                          {chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("JUNK", bytes(10, 0), false, 0xFFFFFFFF),
                           chunk("data", data, false, 0xFFFFFFFF)}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.frames, 2);
    EXPECT_TRUE(contains(f.log(), "table: 'JUNK' 10 bytes")) << f.log();
    EXPECT_TRUE(contains(f.log(), "'JUNK' at offset 84, 10 bytes")) << f.log();
}

TEST(Rf64Read, BrokenFiles) {
    const bytes fmt = chunk("fmt ", fmt_body(1, 1, 8000, 16));
    bytes no_ds64;
    {
        builder b;
        b.id("RF64").u32(0xFFFFFFFF).id("WAVE").data(fmt).data(chunk("data", bytes(4, 0)));
        no_ds64 = b.b;
    }
    bytes short_ds64;
    {
        builder b;
        // This ds64 has 12 bytes, too few for its three 64-bit sizes and the table count.
        b.id("RF64").u32(0xFFFFFFFF).id("WAVE").data(chunk("ds64", bytes(12, 0))).data(fmt).data(chunk("data", bytes(4, 0)));
        short_ds64 = b.b;
    }
    std::vector<open_case> cases = {
        {"no ds64", no_ds64, "no usable 'ds64'", -1},
        {"ds64 too short", short_ds64, "fewer than its 28", -1},
        {"data size beyond the file", rf64_file(ds64_body(100, 1ull << 40, 5), {fmt, chunk("data", bytes(8, 0), false, 0xFFFFFFFF)}),
         "claims 1099511627776 bytes, the file has 8", 4},
        {"table count lies", rf64_file(ds64_body(0, 8, 4, {}), {fmt, chunk("data", bytes(8, 0), false, 0xFFFFFFFF)}), "", 4},
        {"sentinel without a table entry",
         rf64_file(ds64_body(0, 8, 4), {fmt, chunk("JUNK", bytes(4, 0), false, 0xFFFFFFFF), chunk("data", bytes(8, 0))}),
         "gives none for it", -1},
    };
    // The count sits after the 12-byte RIFF header, the 8-byte chunk header and three 64-bit
    // sizes. The case is found by its name, so renaming it in the table would leave the file
    // unpatched.
    for (auto& c : cases)
        if (std::string(c.name) == "table count lies") c.file[12 + 8 + 24] = 0xFF;  // 255 entries in a 28-byte chunk
    expect_outcomes(cases);
}

// A file of more than 4 GiB costs no disk: the data is a hole.
TEST(Rf64Read, SparseFileOverFourGigabytes) {
    // Over 4 GiB on purpose: cut to 32 bits, this size would be 1 GiB + 12 bytes, or 268435459
    // frames instead of 1342177283.
    const uint64_t data_bytes = (5ull << 30) + 4 * 3;  // 5 GiB and three frames, stereo 16-bit
    // The data chunk is written with no body, so head ends where the samples begin and head.size()
    // is the offset of the first one.
    const bytes head = rf64_file(ds64_body(0, data_bytes, data_bytes / 4),
                                 {chunk("fmt ", fmt_body(1, 2, 48000, 16)), chunk("data", {}, false, 0xFFFFFFFF)});
    temp_file t(head, ".rf64");
    const bytes tail = chunk("axml", bytes(4, 'x'));
    int fd = ::open(t.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Writing past the end extends the file, and the skipped range reads as zeros. The size is
    // even, so 'axml' follows the samples without a pad byte.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + data_bytes)),
              static_cast<ssize_t>(tail.size()));
    // The last frame in little-endian order: 0x4000 on the left, 0x7FFF on the right. Being
    // nonzero, it shows that the seek reached the true end and not some place in the hole.
    const uint8_t last[4] = {0x00, 0x40, 0xFF, 0x7F};
    ASSERT_EQ(::pwrite(fd, last, 4, static_cast<off_t>(head.size() + data_bytes - 4)), 4);
    ::close(fd);

    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.frames, static_cast<int64_t>(data_bytes / 4));
    EXPECT_GT(f.info.frames, INT64_C(0xFFFFFFFF) / 4);
    const int64_t end = f.info.frames;
    ASSERT_EQ(nb_seek(f.h, end - 1), end - 1);
    int32_t s[2] = {};
    ASSERT_EQ(nb_readf_int(f.h, s, 1), 1);
    EXPECT_EQ(s[0], 0x40000000);
    EXPECT_EQ(s[1], 0x7FFF0000);
    // The 'axml' bytes come right after the last frame and must not be read as samples.
    EXPECT_EQ(nb_readf_int(f.h, s, 1), 0);
    const std::string log = f.log();
    // Finding this chunk takes a 64-bit offset, since it starts beyond 5 GiB.
    EXPECT_TRUE(contains(log, "'axml' at offset " + std::to_string(head.size() + data_bytes))) << log;
}
