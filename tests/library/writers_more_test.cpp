// Writing the containers of speech research, numerical tools and samplers
// (HTK, MATLAB 4 and 5, PVF, XI, SDS) and big-endian RIFX: every codec
// each holds round-trips, the records each container keeps read back, and
// what a container cannot hold is refused at the open without a file. And
// the records new Wave64 files keep: cue points, cart and the data's MD5.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <md5.h>

#include "containers/riff_write.hpp"
#include "file.hpp"
#include "fixture.hpp"
#include "nimbrel.h"
#include "write_support.hpp"

using namespace fixture;
using namespace write_support;

namespace {

TEST(WritersMore, EveryCodecRoundTrips) {
    round_trip(
        {
            {"HTK 16-bit", 0x100002, 0x100002, 1, false, 16000},
            {"HTK 16-bit at 44100 Hz (period 227)", 0x100002, 0x100002, 1, false, 44100},
            {"HTK 16-bit big-endian asked", 0x20100002, 0x100002, 1, false, 8000},
        },
        ".htk");
    round_trip(
        {
            {"PVF 8-bit", 0x0E0001, 0x0E0001, 1, false, 8000},
            {"PVF 16-bit stereo", 0x0E0002, 0x0E0002, 2, false, 9600},
        },
        ".pvf");
    round_trip(
        {
            {"MAT4 double", 0x0C0007, 0x0C0007, 1, false},
            {"MAT4 single stereo", 0x0C0006, 0x0C0006, 2, false},
            {"MAT4 int32, 3 channels", 0x0C0004, 0x0C0004, 3, false},
            {"MAT4 int16 stereo", 0x0C0002, 0x0C0002, 2, false},
            {"MAT4 uint8", 0x0C0005, 0x0C0005, 1, false},
            {"MAT4 big-endian int16 stereo", 0x200C0002, 0x200C0002, 2, false},
            {"MAT4 big-endian double, 5 channels", 0x200C0007, 0x200C0007, 5, false},
            {"MAT4 little-endian asked", 0x100C0002, 0x0C0002, 1, false},
        },
        ".mat");
    round_trip(
        {
            {"MAT5 double stereo", 0x0D0007, 0x0D0007, 2, false},
            {"MAT5 single", 0x0D0006, 0x0D0006, 1, false},
            {"MAT5 int8 (an odd size, padded)", 0x0D0001, 0x0D0001, 1, false},
            {"MAT5 uint8 stereo", 0x0D0005, 0x0D0005, 2, false},
            {"MAT5 int16, 4 channels", 0x0D0002, 0x0D0002, 4, false},
            {"MAT5 int32", 0x0D0004, 0x0D0004, 1, false},
            {"MAT5 big-endian int16 stereo", 0x200D0002, 0x200D0002, 2, false},
            {"MAT5 big-endian single, 3 channels", 0x200D0006, 0x200D0006, 3, false},
        },
        ".mat");
    round_trip(
        {
            {"XI 8-bit DPCM", 0x0F0050, 0x0F0050, 1, false, 8363},
            {"XI 16-bit DPCM", 0x0F0051, 0x0F0051, 1, false, 8363},
        },
        ".xi");
    round_trip(
        {
            {"SDS 8-bit", 0x110001, 0x110001, 1, false},
            {"SDS 16-bit", 0x110002, 0x110002, 1, false, 22050},
            {"SDS 24-bit", 0x110003, 0x110003, 1, false, 48000},
        },
        ".sds");
}

TEST(WritersMore, RifxEveryCodecRoundTrips) {
    round_trip(
        {
            // 8-bit WAVE PCM is unsigned, in RIFX as in RIFF.
            {"RIFX 8-bit", 0x20010001, 0x20010005, 1, false},
            {"RIFX unsigned 8-bit", 0x20010005, 0x20010005, 2, false},
            {"RIFX 16-bit", 0x20010002, 0x20010002, 2, false},
            {"RIFX 16-bit, 6 channels", 0x20010002, 0x20010002, 6, false},
            {"RIFX 24-bit", 0x20010003, 0x20010003, 2, false},
            {"RIFX 32-bit", 0x20010004, 0x20010004, 1, false},
            {"RIFX float", 0x20010006, 0x20010006, 2, false},
            {"RIFX double", 0x20010007, 0x20010007, 1, false},
            {"RIFX u-law", 0x20010010, 0x20010010, 1, false},
            {"RIFX A-law", 0x20010011, 0x20010011, 2, false},
        },
        ".wav");
}

// RIFX keeps the text items (after the samples, so they can be set until
// the close); it has no broadcast, cart or cue records.
TEST(WritersMore, RifxTextItemsReadBack) {
    temp_dir dir;
    const std::string path = dir.file("text.wav");
    const written w = write_file_of(path, 0x20010002, 1, 8000, exact_samples(NB_FORMAT_PCM_16, 1, 11), [](nb_handle h) {
        EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, "Big title"), 0);
        EXPECT_EQ(nb_set_string(h, NB_STR_GENRE, "odd"), 0);
        nb_broadcast b{};
        EXPECT_EQ(nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b), 0);
        nb_cart c{};
        EXPECT_EQ(nb_command(h, NB_CMD_SET_CART, &c, sizeof c), 0);
    });
    ASSERT_EQ(w.closed, 0) << w.error;
    EXPECT_EQ(std::memcmp(read_file(path).data(), "RIFX", 4), 0);
    nb_info info{};
    nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(info.frames, 11);
    EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), "Big title");
    EXPECT_STREQ(nb_get_string(r, NB_STR_GENRE), "odd");
    EXPECT_STREQ(nb_get_string(r, NB_STR_SOFTWARE), nb_version_string());
    nb_close(r);
}

// Long text items come back whole from every container that stores them
// as text of its own length (a comment of a few kilobytes, lyrics), and
// the metadata a copy takes is what the file holds; only an item past
// 64 KiB is cut, with a warning.
TEST(WritersMore, LongTextItemsReadBackWhole) {
    const std::string comment = [] {
        std::string t;
        for (int i = 0; t.size() < 10000; ++i) t += "line " + std::to_string(i) + " of the notes; ";
        return t;
    }();
    const struct {
        const char* name;
        int32_t format;
    } cases[] = {
        {"WAV", NB_FORMAT_WAV | NB_FORMAT_PCM_16},       {"RF64", NB_FORMAT_RF64 | NB_FORMAT_PCM_16},
        {"Wave64", NB_FORMAT_W64 | NB_FORMAT_PCM_16},    {"AIFF", NB_FORMAT_AIFF | NB_FORMAT_PCM_16},
        {"FLAC", NB_FORMAT_FLAC | NB_FORMAT_PCM_16},     {"Ogg Vorbis", NB_FORMAT_OGG | NB_FORMAT_VORBIS},
        {"CAF", NB_FORMAT_CAF | NB_FORMAT_PCM_16},       {"AU", NB_FORMAT_AU | NB_FORMAT_PCM_16},
        {"VOC", NB_FORMAT_VOC | NB_FORMAT_PCM_16},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("long");
        const written w = write_file_of(path, c.format, 1, 8000, exact_samples(NB_FORMAT_PCM_16, 1, 100), {}, [&](nb_handle h) {
            EXPECT_EQ(nb_set_string(h, NB_STR_COMMENT, comment.c_str()), 0);
        });
        ASSERT_EQ(w.closed, 0) << w.error;
        nb_info info{};
        nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
        const char* got = nb_get_string(r, NB_STR_COMMENT);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::strlen(got), comment.size());
        EXPECT_EQ(got, comment);
        nb_close(r);
    }
    // Past 64 KiB an item is cut, and the log says so.
    const std::string path = dir.file("longer.wav");
    const std::string huge(70000, 'h');
    const written w = write_file_of(path, NB_FORMAT_WAV | NB_FORMAT_PCM_16, 1, 8000, exact_samples(NB_FORMAT_PCM_16, 1, 10),
                                    [&](nb_handle h) { EXPECT_EQ(nb_set_string(h, NB_STR_COMMENT, huge.c_str()), 0); });
    ASSERT_EQ(w.closed, 0) << w.error;
    nb_info info{};
    nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(std::strlen(nb_get_string(r, NB_STR_COMMENT)), 65536u);
    static char log[65536];
    nb_command(r, NB_CMD_GET_LOG_TEXT, log, sizeof log);
    EXPECT_NE(std::string(log).find("Warning : INFO item 'ICMT' holds 70001 bytes; only the first 65536 are kept"),
              std::string::npos)
        << log;
    nb_close(r);
}

// RIFX has no 64-bit form: samples past its 32-bit sizes (lowered here)
// are refused, and samples with text items that pass them fail the close;
// either way no file is left.
TEST(WritersMore, RifxPastItsSizesFails) {
    temp_dir dir;
    const uint64_t keep = nb::riff_size_limit;
    nb::riff_size_limit = 4096;
    nb_info info{};
    info.format = 0x20010002;
    info.channels = 1;
    info.samplerate = 8000;
    nb_handle h = nb_open(dir.file("big.wav").c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(h, nullptr);
    const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, 1, 3000);
    EXPECT_EQ(nb_writef_int(h, s.data(), 1000), 1000);
    EXPECT_EQ(nb_writef_int(h, s.data(), 2000), 0);
    EXPECT_NE(std::string(nb_strerror(h)).find("at most"), std::string::npos) << nb_strerror(h);
    EXPECT_NE(nb_close(h), 0);
    const written w = write_file_of(dir.file("big.wav"), 0x20010002, 1, 8000, exact_samples(NB_FORMAT_PCM_16, 1, 2000),
                                    [](nb_handle t) { nb_set_string(t, NB_STR_COMMENT, std::string(200, 'c').c_str()); });
    nb::riff_size_limit = keep;
    EXPECT_NE(w.closed, 0);
    EXPECT_NE(w.error.find("a RIFX file holds at most 4096 bytes"), std::string::npos) << w.error;
    EXPECT_EQ(entries(dir.path()), 0u);
}

// The records of a RIFX file copied into a little-endian file keep their
// numbers: they are built anew, not copied as RIFX's big-endian bytes.
TEST(WritersMore, RecordsOfRifxCopiedIntoRiff) {
    bext_fields b;
    b.description = "Big-endian take";
    b.time_ref = 0x0000000123456789ull;
    b.version = 1;
    smpl_fields sm;
    sm.unity_note = 64;
    sm.loops = {{0, 2, 5, 3, 0, 0}};
    temp_dir dir;
    const std::string rifx = dir.file("in.wav"), out = dir.file("out.wav");
    write_file(rifx, riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16, true), true), chunk("bext", bext_body(b, true), true),
                                chunk("smpl", smpl_body(sm, true), true),
                                chunk("data", bytes{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, true)},
                               true));
    nb_info ri{};
    nb_handle from = nb_open(rifx.c_str(), NB_MODE_READ, &ri);
    ASSERT_NE(from, nullptr) << nb_strerror(nullptr);
    nb_broadcast want{};
    ASSERT_EQ(nb_command(from, NB_CMD_GET_BROADCAST, &want, sizeof want), 1);
    EXPECT_EQ(want.time_ref_low, 0x23456789u);
    nb_instrument want_in{};
    ASSERT_EQ(nb_command(from, NB_CMD_GET_INSTRUMENT, &want_in, sizeof want_in), 1);
    for (const int format : {0x010002, 0x0B0002, 0x220002}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(write_file_of(out, format, 1, 8000, exact_samples(NB_FORMAT_PCM_16, 1, 8), {}, [&](nb_handle h) {
                      EXPECT_EQ(nb_command(h, NB_CMD_COPY_RECORDS, &from, sizeof from), 1);
                  }).closed, 0);
        nb_info info{};
        nb_handle r = nb_open(out.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(r, nullptr);
        nb_broadcast got{};
        ASSERT_EQ(nb_command(r, NB_CMD_GET_BROADCAST, &got, sizeof got), 1);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got.time_ref_low << " " << got.bwf_version;
        nb_instrument got_in{};
        ASSERT_EQ(nb_command(r, NB_CMD_GET_INSTRUMENT, &got_in, sizeof got_in), 1);
        EXPECT_EQ(std::memcmp(&got_in, &want_in, sizeof got_in), 0) << int(got_in.base_note);
        nb_close(r);
    }
    nb_close(from);
}

// A new Wave64 file keeps cue points with their labels, the cart record
// and the MD5 of its samples, set on it or taken from another file.
TEST(WritersMore, Wave64KeepsCuesCartAndChecksum) {
    nb_cue_point cues[2];
    std::memset(cues, 0, sizeof cues);
    cues[0].id = 1;
    cues[0].frame = 3;
    std::strcpy(cues[0].label, "Verse");
    cues[1].id = 2;
    cues[1].frame = 40;
    cues[1].length = 9;
    std::memcpy(cues[1].purpose, "rgn ", 4);
    std::strcpy(cues[1].note, "check the level");
    nb_cart cart;
    std::memset(&cart, 0, sizeof cart);
    std::memcpy(cart.version, "0101", 4);
    std::memcpy(cart.title, "Spot", 4);
    cart.level_ref = -1200;
    std::memcpy(cart.post_timers[0].usage, "SEG1", 4);
    cart.post_timers[0].value = 800;
    std::memcpy(cart.tag_text, "t\r\n", 3);
    cart.tag_text_size = 3;
    const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_24, 2, 77);
    temp_dir dir;
    const auto set_records = [&](nb_handle h) {
        EXPECT_EQ(nb_command(h, NB_CMD_SET_CUE, cues, sizeof cues), 1);
        EXPECT_EQ(nb_command(h, NB_CMD_SET_CART, &cart, sizeof cart), 1);
        int on = 1;
        EXPECT_EQ(nb_command(h, NB_CMD_SET_EMBED_CHECKSUM, &on, sizeof on), 1);
    };
    const std::string set = dir.file("set.w64"), wav = dir.file("from.wav"), copied = dir.file("copied.w64");
    ASSERT_EQ(write_file_of(set, 0x0B0003, 2, 48000, s, set_records).closed, 0);
    ASSERT_EQ(write_file_of(wav, 0x010003, 2, 48000, s, set_records).closed, 0);
    nb_info wi{};
    nb_handle from = nb_open(wav.c_str(), NB_MODE_READ, &wi);
    ASSERT_NE(from, nullptr);
    ASSERT_EQ(write_file_of(copied, 0x0B0003, 2, 48000, s, {}, [&](nb_handle h) {
                  EXPECT_EQ(nb_command(h, NB_CMD_COPY_RECORDS, &from, sizeof from), 1);
              }).closed, 0);
    nb_close(from);
    // The MD5 of the data's bytes: 24-bit little-endian samples.
    std::vector<uint8_t> data;
    for (int32_t v : s)
        for (int k = 1; k <= 3; ++k) data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data.data(), data.size());
    uint8_t md5[16];
    MD5Final(md5, &ctx);
    for (const std::string& path : {set, copied}) {
        SCOPED_TRACE(path);
        nb_info info{};
        nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(info.format, 0x0B0003);
        uint32_t n = 0;
        ASSERT_EQ(nb_command(r, NB_CMD_GET_CUE_COUNT, &n, sizeof n), 1);
        ASSERT_EQ(n, 2u);
        nb_cue_point back[2];
        ASSERT_EQ(nb_command(r, NB_CMD_GET_CUE, back, sizeof back), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(back[i].id, cues[i].id);
            EXPECT_EQ(back[i].frame, cues[i].frame);
            EXPECT_EQ(back[i].length, cues[i].length);
            EXPECT_EQ(std::memcmp(back[i].purpose, cues[i].purpose, 4), 0);
            EXPECT_STREQ(back[i].label, cues[i].label);
            EXPECT_STREQ(back[i].note, cues[i].note);
        }
        nb_cart cb;
        ASSERT_EQ(nb_command(r, NB_CMD_GET_CART, &cb, sizeof cb), 1);
        EXPECT_EQ(std::memcmp(&cb, &cart, sizeof cb), 0);
        int on = 1;
        nb_command(r, NB_CMD_SET_VERIFY_CHECKSUMS, &on, sizeof on);
        double peak = 0;
        ASSERT_EQ(nb_command(r, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak), 1);
        nb_checksum k;
        std::memset(&k, 0, sizeof k);
        ASSERT_EQ(nb_command(r, NB_CMD_GET_CHECKSUM, &k, sizeof k), 1);
        EXPECT_EQ(k.status, NB_CHECKSUM_MATCH);
        EXPECT_EQ(std::memcmp(k.stored, md5, 16), 0);
        nb_close(r);
    }
}

// A file whose counts would pass its header's fields fails with a clear
// error (here reached by seeking forward, which costs no disk) and is not
// made.
TEST(WritersMore, PastTheHeadersFieldsFails) {
    struct limit_case {
        const char* name;
        int format, rate;
        int64_t frame;
        const char* error;
    };
    const limit_case cases[] = {
        {"HTK: a signed 32-bit sample count", 0x100002, 16000, INT64_C(0x80000000), "at most 4294967294 bytes"},
        {"MATLAB 4: a signed 32-bit row count", 0x0C0002, 8000, INT64_C(0x80000000), "at most 4294967294 bytes"},
        {"MATLAB 5: a 32-bit element size", 0x0D0004, 8000, INT64_C(0x40000000), "at most 4294967232 bytes"},
        {"XI: a 32-bit byte count", 0x0F0051, 8363, INT64_C(0x80000000), "at most 2147483647 frames"},
        {"SDS: a 21-bit word count", 0x110002, 8000, 1 << 21, "at most 2097151 frames"},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb_info info{};
        info.format = c.format;
        info.channels = 1;
        info.samplerate = c.rate;
        nb_handle h = nb_open(dir.file("big").c_str(), NB_MODE_WRITE, &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(nb_seek(h, c.frame), -1);
        EXPECT_NE(std::string(nb_strerror(h)).find(c.error), std::string::npos) << nb_strerror(h);
        EXPECT_NE(nb_close(h), 0);
        EXPECT_EQ(entries(dir.path()), 0u);
    }
}

// The format's own tools read what is written: 8- and 16-bit samples as
// they are, 32-bit words as samples of 24-bit scale (which the library
// reads back as 32-bit PCM with the low 8 bits clear).
TEST(WritersMore, PvfIsReadByPvftools) {
    temp_dir dir;
    std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_32, 1, 1000);
    ASSERT_EQ(write_file_of(dir.file("32.pvf"), 0x0E0004, 1, 8000, s).closed, 0);
    std::vector<int32_t> cut = s;
    for (auto& v : cut) v = static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFFFFF00u);
    nb_info info{};
    EXPECT_EQ(read_all(dir.file("32.pvf"), info), cut);
    if (!encoded::have_tool("pvftolin")) GTEST_SKIP() << "pvftolin is not installed";
    for (const int format : {0x0E0001, 0x0E0002, 0x0E0004}) {
        SCOPED_TRACE(format);
        const std::string in = dir.file("x.pvf"), out = dir.file("x.raw");
        std::vector<int32_t> w = exact_samples(NB_FORMAT_PCM_16, 1, 1000);
        ASSERT_EQ(write_file_of(in, format, 1, 8000, w).closed, 0);
        int status = -1;
        const std::string said = command_output("pvftolin -W -S -N '" + in + "' '" + out + "'", &status);
        ASSERT_EQ(status, 0) << said;
        // 16-bit big-endian samples back: those written, cut to 8 bits for
        // the 8-bit file.
        const bytes raw = read_file(out);
        ASSERT_EQ(raw.size(), 2000u);
        for (std::size_t i = 0; i < 1000; ++i) {
            int32_t want = w[i] >> 16;
            if (format == 0x0E0001) want = (w[i] >> 24) * 256;
            ASSERT_EQ(static_cast<int16_t>(raw[2 * i] << 8 | raw[2 * i + 1]), want) << i;
        }
    }
}

// 32-bit samples go into the 28 bits a sample dump holds: the file reads
// back as 28-bit, that is 32-bit PCM with the low 4 bits clear.
TEST(WritersMore, SampleDumpOf32BitSamplesKeeps28Bits) {
    temp_dir dir;
    const std::string path = dir.file("x.sds");
    std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_32, 1, 1000);
    ASSERT_EQ(write_file_of(path, 0x110004, 1, 44100, s).closed, 0);
    for (auto& v : s) v = static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFFFFFF0u);
    nb_info info{};
    EXPECT_EQ(read_all(path, info), s);
    EXPECT_EQ(info.format, 0x110004);
    EXPECT_EQ(std::filesystem::file_size(path), 21u + 34 * 127);  // 30 words a packet
}

// XI keeps the title as the instrument's name, and the base note, detune
// and first loop of the instrument record; a sample dump keeps the loop.
TEST(WritersMore, InstrumentRecordsReadBack) {
    struct record_case {
        const char* name;
        int format, rate;
        nb_instrument in;
    };
    nb_instrument xi{};
    xi.base_note = 48;
    xi.byte_after_base_note = -20;
    xi.velocity_lo = 1;
    xi.velocity_hi = 127;
    xi.key_hi = 127;
    xi.loop_count = 1;
    xi.loops[0] = {NB_LOOP_ALTERNATING, 100, 900, 0};
    nb_instrument sds = xi;
    sds.base_note = 60;
    sds.byte_after_base_note = 0;
    sds.loops[0] = {NB_LOOP_FORWARD, 10, 999, 0};
    nb_instrument sds_alternating = sds;
    sds_alternating.loops[0].mode = NB_LOOP_ALTERNATING;
    nb_instrument xi16 = xi;
    xi16.base_note = 72;
    xi16.byte_after_base_note = 37;
    xi16.loops[0] = {NB_LOOP_FORWARD, 0, 1000, 0};
    const record_case cases[] = {
        {"XI 8-bit", 0x0F0050, 8363, xi},
        {"XI 16-bit", 0x0F0051, 8363, xi16},
        {"SDS forward", 0x110002, 32000, sds},
        {"SDS backward/forward", 0x110003, 32000, sds_alternating},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("inst");
        const bool xi_file = (c.format & 0xFF0000) == 0x0F0000;
        const written w = write_file_of(path, c.format, 1, c.rate, exact_samples(c.format & 0xFFFF, 1, 1000),
                                        [&](nb_handle h) {
                                            EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, "Bell C3"), xi_file ? 0 : 1);
                                            EXPECT_NE(nb_set_string(h, NB_STR_ARTIST, "someone"), 0);
                                            h->meta.instrument = c.in;
                                            h->meta.has_instrument = true;
                                        });
        ASSERT_EQ(w.closed, 0) << w.error;
        nb_info info{};
        nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
        nb_instrument back{};
        ASSERT_NE(nb_command(r, NB_CMD_GET_INSTRUMENT, &back, sizeof back), 0);
        EXPECT_EQ(std::memcmp(&back, &c.in, sizeof back), 0)
            << back.base_note << " " << int(back.byte_after_base_note) << " " << back.loops[0].mode << " "
            << back.loops[0].start << " " << back.loops[0].end;
        if (xi_file) {
            EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), "Bell C3");
        }
        EXPECT_EQ(nb_get_string(r, NB_STR_ARTIST), nullptr);
        nb_close(r);
    }
}

// A sample dump holds 2^21 - 1 samples: a write past them fails, and so
// does the close, leaving no file.
TEST(WritersMore, SampleDumpTooLongFails) {
    temp_dir dir;
    const std::string path = dir.file("long.sds");
    nb_info info{};
    info.format = 0x110002;
    info.channels = 1;
    info.samplerate = 8000;
    nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(h, nullptr);
    const std::vector<int32_t> s(1 << 20, 1 << 16);
    EXPECT_EQ(nb_writef_int(h, s.data(), 1 << 20), 1 << 20);
    EXPECT_EQ(nb_writef_int(h, s.data(), (1 << 20) - 1), (1 << 20) - 1);
    EXPECT_EQ(nb_writef_int(h, s.data(), 1), 0);
    EXPECT_NE(std::string(nb_strerror(h)).find("at most 2097151 frames"), std::string::npos) << nb_strerror(h);
    EXPECT_NE(nb_close(h), 0);
    EXPECT_EQ(entries(dir.path()), 0u);
}

// Many frames of many channels: the columns are laid out from the scratch
// file in several blocks, and every sample lands in its place.
TEST(WritersMore, MatlabColumnsOfLongFiles) {
    temp_dir dir;
    for (const int format : {0x0C0002, 0x200D0007}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file("long.mat");
        const std::vector<int32_t> s = exact_samples(format & 0xFFFF, 3, 300001);
        ASSERT_EQ(write_file_of(path, format, 3, 8000, s).closed, 0);
        nb_info info{};
        EXPECT_EQ(read_all(path, info), s);
        EXPECT_EQ(info.frames, 300001);
        EXPECT_EQ(entries(dir.path()), 1u);  // the scratch file is gone
    }
}

// SciPy's loadmat reads both versions in both byte orders: the rate, the
// matrix's shape (frames by channels) and its numbers.
TEST(WritersMore, MatlabFilesAreReadBySciPy) {
    std::string python;
    for (const char* p : {"python3", "/usr/bin/python3"})
        if (python.empty() && command_output(std::string(p) + " -c 'import scipy.io'").empty()) python = p;
    if (python.empty()) GTEST_SKIP() << "scipy is not installed";
    temp_dir dir;
    for (const int format : {0x0C0002, 0x200C0007, 0x0D0004, 0x200D0006, 0x0D0001}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file("sci.mat");
        const std::vector<int32_t> s = exact_samples(format & 0xFFFF, 2, 700);
        ASSERT_EQ(write_file_of(path, format, 2, 22050, s).closed, 0);
        // The numbers as the file stores them: doubles in the codec's units.
        nb_info info{};
        nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(h, nullptr);
        std::vector<double> d(1400);
        ASSERT_EQ(nb_command(h, NB_CMD_SET_DOUBLE_SCALING, nullptr, 0), 1);
        ASSERT_EQ(nb_readf_double(h, d.data(), 700), 700);
        nb_close(h);
        int status = -1;
        const std::string out = command_output(
            python + " -c \"import scipy.io,sys; m=scipy.io.loadmat(sys.argv[1]); w=m['wavedata']; "
                     "print(float(m['samplerate'][0][0]), w.shape[0], w.shape[1], repr(float(w[3][0])), "
                     "repr(float(w[699][1])))\" '" + path + "'",
            &status);
        ASSERT_EQ(status, 0) << out;
        double rate = 0, a = 0, b = 0;
        int rows = 0, cols = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%lf %d %d %lf %lf", &rate, &rows, &cols, &a, &b), 5) << out;
        EXPECT_EQ(rate, 22050.0);
        EXPECT_EQ(rows, 700);
        EXPECT_EQ(cols, 2);
        EXPECT_EQ(a, d[6]) << out;
        EXPECT_EQ(b, d[1399]) << out;
    }
}

// What a container cannot hold fails at the open, and no file is made; the
// format check gives the same answer.
TEST(WritersMore, RefusedFormatsCreateNoFile) {
    expect_refused_formats({
        {"HTK stereo", 0x100002, 2, 16000, "an HTK waveform is mono"},
        {"HTK 24-bit", 0x100003, 1, 16000, "24-bit"},
        {"HTK little-endian", 0x10100002, 1, 16000, "big-endian"},
        {"HTK at a rate of no whole period", 0x100002, 1, 30031, "nearest rates it can store are 30030 Hz and 30120 Hz"},
        {"HTK above 1 MHz", 0x100002, 1, 2000000, "up to 1000000 Hz"},
        {"HTK at rate 0", 0x100002, 1, 0, "rate of 0"},
        {"PVF 24-bit", 0x0E0003, 1, 8000, "24-bit"},
        {"PVF little-endian 16-bit", 0x100E0002, 1, 8000, "big-endian"},
        {"PVF 1025 channels", 0x0E0002, 1025, 8000, "1 to 1024"},
        {"PVF without channels", 0x0E0002, 0, 8000, "0 channels"},
        {"MAT4 int8", 0x0C0001, 1, 8000, "8-bit"},
        {"MAT5 A-law", 0x0D0011, 1, 8000, "A-law"},
        {"MAT5 1025 channels", 0x0D0002, 1025, 8000, "1 to 1024"},
        {"MAT4 at rate 0", 0x0C0002, 1, 0, "rate of 0"},
        {"XI stereo", 0x0F0050, 2, 8363, "an XI sample is mono"},
        {"XI at 44100 Hz", 0x0F0051, 1, 44100, "read at 8363 Hz"},
        {"XI of plain PCM", 0x0F0002, 1, 8363, "16-bit PCM"},
        {"SDS stereo", 0x110002, 2, 44100, "a sample dump is mono"},
        {"SDS A-law", 0x110011, 1, 8000, "A-law"},
        {"SDS at a rate of no whole period", 0x110002, 1, 100001, "nearest rates it can store are 100000 Hz and 100010 Hz"},
        {"SDS below 477 Hz", 0x110002, 1, 400, "down to 477 Hz"},
        {"RIFX extensible", 0x20130002, 1, 8000, "WAVE_FORMAT_EXTENSIBLE files are written little-endian only"},
        {"RF64 big-endian", 0x20220002, 1, 8000, "RF64 files are written little-endian only"},
        {"RIFX G.721", 0x20010030, 1, 8000, "into RIFX files"},
    });
}

// The format check says yes to what these writers take, and makes no file.
TEST(WritersMore, FormatCheckTakesWhatIsWritten) {
    temp_dir dir;
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const write_target& t : {write_target{0x100002, 1, 44100}, write_target{0x0C0007, 6, 8000},
                                  write_target{0x200D0001, 2, 96000}, write_target{0x0E0004, 3, 8000},
                                  write_target{0x0F0050, 1, 8363}, write_target{0x110004, 1, 44100},
                                  write_target{0x20010006, 2, 48000}}) {
        SCOPED_TRACE(t.format);
        nb_info info{};
        info.format = t.format;
        info.channels = t.channels;
        info.samplerate = t.rate;
        EXPECT_EQ(nb_command(nullptr, NB_CMD_CHECK_FORMAT, &info, sizeof info), 1) << nb_strerror(nullptr);
    }
    std::filesystem::current_path(cwd);
    EXPECT_EQ(entries(dir.path()), 0u);
}

// Files that could not be read back as written fail at the close and make
// no file: MATLAB files of no frames, or of one frame of several channels
// (a 1xN matrix, which readers take for N frames of one channel), and HTK
// files of no samples (not recognised as HTK).
TEST(WritersMore, FilesThatWouldReadBackOtherwiseFailAtTheClose) {
    temp_dir dir;
    struct shape {
        int format, channels, frames;
        const char* error;
    };
    for (const shape& c : {shape{0x0C0002, 1, 0, "0 frames"}, shape{0x0D0002, 2, 0, "0 frames"},
                           shape{0x0D0007, 3, 1, "1x3 matrix"}, shape{0x0C0006, 2, 1, "1x2 matrix"},
                           shape{0x100002, 1, 0, "HTK file of no samples"}}) {
        SCOPED_TRACE(c.format);
        const written w = write_file_of(dir.file("x"), c.format, c.channels, 8000,
                                        exact_samples(c.format & 0xFFFF, c.channels, c.frames));
        EXPECT_NE(w.closed, 0);
        EXPECT_NE(w.error.find(c.error), std::string::npos) << w.error;
        EXPECT_EQ(entries(dir.path()), 0u);
    }
    // A single frame of one channel is a 1x1 matrix, which reads back.
    ASSERT_EQ(write_file_of(dir.file("one.mat"), 0x0D0002, 1, 8000, {1 << 16}).closed, 0);
    nb_info info{};
    EXPECT_EQ(read_all(dir.file("one.mat"), info), std::vector<int32_t>{1 << 16});
}

// An abandoned write leaves the old file as it was and no trace (for
// MATLAB's several channels, no scratch file either).
TEST(WritersMore, AbandonLeavesTheOldFile) {
    expect_abandon_keeps_old_file({{0x100002, 1, 16000}, {0x0E0002, 2, 8000}, {0x0C0002, 2, 8000}, {0x0D0002, 3, 8000},
                                   {0x0D0002, 1, 8000}, {0x0F0051, 1, 8363}, {0x110002, 1, 8000}, {0x20010002, 2, 8000}});
}

}  // namespace

namespace {

// A file of no frames, in every container and codec the library writes:
// the close either makes a file that reads back as 0 frames, or fails with
// a reason and leaves no file. (Closing an Ogg Opus file of no samples
// stopped the process inside the encoder library, which cannot end such a
// stream; an empty FLAC stream, whose STREAMINFO count of 0 also means
// "unknown", read as a stream of unknown length.)
TEST(WritersMore, EveryFormatWritesAnEmptyFile) {
    const int containers[] = {NB_FORMAT_WAV,  NB_FORMAT_AIFF, NB_FORMAT_AU,    NB_FORMAT_RAW,  NB_FORMAT_PAF,
                              NB_FORMAT_SVX,  NB_FORMAT_NIST, NB_FORMAT_VOC,   NB_FORMAT_IRCAM, NB_FORMAT_W64,
                              NB_FORMAT_MAT4, NB_FORMAT_MAT5, NB_FORMAT_PVF,   NB_FORMAT_XI,   NB_FORMAT_HTK,
                              NB_FORMAT_SDS,  NB_FORMAT_AVR,  NB_FORMAT_WAVEX, NB_FORMAT_SD2,  NB_FORMAT_FLAC,
                              NB_FORMAT_CAF,  NB_FORMAT_WVE,  NB_FORMAT_OGG,   NB_FORMAT_MPC2K, NB_FORMAT_RF64};
    temp_dir dir;
    int written_files = 0;
    for (const int container : containers) {
        for (int codec = 1; codec <= 0xFF; ++codec) {
            for (const int channels : {1, 2, 7}) {
                nb_info info{};
                info.format = container | codec;
                info.channels = channels;
                info.samplerate = 48000;
                if (nb_command(nullptr, NB_CMD_CHECK_FORMAT, &info, sizeof info) != 1) continue;
                SCOPED_TRACE(::testing::Message() << std::hex << "format 0x" << info.format << std::dec << ", "
                                                  << channels << " channels");
                const std::string path = dir.file("empty");
                const written w = write_file_of(path, info.format, channels, 48000, {});
                if (w.closed != 0) {
                    EXPECT_FALSE(w.error.empty());
                    EXPECT_FALSE(std::filesystem::exists(path));
                    continue;
                }
                ++written_files;
                nb_info back{};
                if (container == NB_FORMAT_RAW) back = info;
                nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &back);
                ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
                EXPECT_EQ(back.frames, 0);
                EXPECT_EQ(back.channels, channels);
                int32_t buf[16];
                EXPECT_EQ(nb_readf_int(h, buf, 1), 0);
                nb_close(h);
                std::filesystem::remove(path);
            }
        }
    }
    EXPECT_GT(written_files, 100);
}

}  // namespace

// NB_CMD_COPY_RECORDS into every container the library writes: each record
// of a broadcast WAV either reads back from the new file, or the warning of
// the copy names it; and it names nothing that did arrive.
TEST(WritersMore, EveryRecordACopyTakesArrivesOrIsNamed) {
    temp_dir dir;
    const std::string src = dir.file("take.wav");
    bext_fields b;
    b.description = "the take";
    cart_fields ca;
    ca.title = "cart title";
    smpl_fields sm;
    sm.unity_note = 64;
    sm.loops = {{0, 2, 5, 3, 0, 0}};
    builder cue;
    cue.u32(1).u32(1).u32(4).id("data").u32(0).u32(0).u32(4);
    const char* const item_ids[9] = {"", "INAM", "ICOP", "ISFT", "IART", "ICMT", "ICRD", "IPRD", "IGNR"};
    const int codecs[] = {NB_FORMAT_PCM_16, NB_FORMAT_PCM_S8, NB_FORMAT_DPCM_16, NB_FORMAT_VORBIS};
    int tried = 0;
    // With a software item, and without one: the copy then has none either.
    for (const bool software : {true, false})
    for (uint32_t container = 0x10000; container <= 0x220000; container += 0x10000) {
        builder info;
        info.id("INFO");
        for (int id = 1; id < 9; ++id)
            if (id != NB_STR_SOFTWARE || software) info.data(chunk(item_ids[id], bytes{'v', static_cast<uint8_t>('0' + id), 0}));
        write_file(src, riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("bext", bext_body(b)),
                                   chunk("cart", cart_body(ca)), chunk("smpl", smpl_body(sm)), chunk("cue ", cue.b),
                                   chunk("LIST", info.b), chunk("iXML", bytes{'<', 'x', '/', '>'}),
                                   chunk("data", bytes(16, 1)), chunk("abcd", bytes{1, 2, 3})}));
        if (container == NB_FORMAT_RAW || container == NB_FORMAT_WAVEX) continue;
        int format = 0;
        for (int codec : codecs) {
            nb_info check{0, container == NB_FORMAT_XI ? 8363 : 8000, 1, static_cast<int>(container) | codec, 0, 0};
            if (nb_command(nullptr, NB_CMD_CHECK_FORMAT, &check, sizeof check) == 1) {
                format = check.format;
                break;
            }
        }
        if (format == 0) continue;  // read only
        ++tried;
        SCOPED_TRACE(std::to_string(format) + (software ? ", with a software item" : ", without a software item"));
        const std::string out = dir.file("copy");
        nb_info si{};
        nb_handle from = nb_open(src.c_str(), NB_MODE_READ, &si);
        ASSERT_NE(from, nullptr) << nb_strerror(nullptr);
        std::string warning;
        const written w = write_file_of(out, format, 1, container == NB_FORMAT_XI ? 8363 : 8000,
                                        exact_samples(format & 0xFFFF, 1, 1000), {}, [&](nb_handle h) {
                                            ASSERT_EQ(nb_command(h, NB_CMD_COPY_RECORDS, &from, sizeof from), 1);
                                            std::vector<char> log(65536);
                                            nb_command(h, NB_CMD_GET_LOG_TEXT, log.data(), static_cast<int>(log.size()));
                                            const std::string text = log.data();
                                            if (const auto at = text.find("Warning : "); at != std::string::npos)
                                                warning = text.substr(at, text.find('\n', at) - at);
                                        });
        nb_close(from);
        ASSERT_EQ(w.closed, 0) << w.error;
        nb_info ri{};
        nb_handle r = nb_open(out.c_str(), NB_MODE_READ, &ri);
        ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
        std::vector<char> log(65536);
        nb_command(r, NB_CMD_GET_LOG_TEXT, log.data(), static_cast<int>(log.size()));
        const std::string read_log = log.data();
        auto named = [&](const std::string& what) { return warning.find(what) != std::string::npos; };
        auto expect = [&](const char* what, bool arrived) {
            EXPECT_NE(arrived, named(what)) << what << (arrived ? " arrived and is named" : " is lost and not named") << "\n"
                                            << warning;
        };
        nb_broadcast gb{};
        expect("the broadcast extension",
               nb_command(r, NB_CMD_GET_BROADCAST, &gb, sizeof gb) == 1 && std::strcmp(gb.description, "the take") == 0);
        nb_cart gc{};
        expect("the cart", nb_command(r, NB_CMD_GET_CART, &gc, sizeof gc) == 1 && std::strncmp(gc.title, "cart title", 10) == 0);
        nb_instrument gi{};
        expect("the instrument", nb_command(r, NB_CMD_GET_INSTRUMENT, &gi, sizeof gi) == 1);
        uint32_t cues = 0;
        nb_command(r, NB_CMD_GET_CUE_COUNT, &cues, sizeof cues);
        expect("the cue points", cues == 1);
        expect("'iXML'", read_log.find("'iXML'") != std::string::npos);
        expect("'abcd'", read_log.find("'abcd'") != std::string::npos);
        const char* const names[9] = {"", "title", "copyright", "software", "artist", "comment", "date", "album", "genre"};
        for (int id = 1; id < 9; ++id) {
            SCOPED_TRACE(names[id]);
            const char* got = nb_get_string(r, id);
            if (id == NB_STR_SOFTWARE && !software) {
                EXPECT_EQ(got, nullptr) << got;
                continue;
            }
            const std::string want{'v', static_cast<char>('0' + id)};
            const bool arrived = got != nullptr && want == got;
            const auto list = warning.find("the text items ");
            const bool listed = list != std::string::npos && warning.find(names[id], list) != std::string::npos;
            EXPECT_NE(arrived, listed) << (got ? got : "(none)") << "\n" << warning;
        }
        nb_close(r);
        std::remove(out.c_str());
    }
    EXPECT_GE(tried, 30);
}
