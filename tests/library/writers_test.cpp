// Writing every container and codec the library writes: a round trip
// through the library gives the samples back, the format's own tools
// accept the file and agree on rate, frames, channels and samples, and the
// metadata the container holds reads back field for field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codecs/codec.hpp"
#include "encoded.hpp"
#include "file.hpp"
#include "fixture.hpp"
#include "nimbrel.h"
#include "write_support.hpp"

using namespace fixture;
using namespace write_support;

namespace {

// The low sixteen bits of a format number name the codec, the bits under 0xFFF0000 the container,
// and 0x10000000 asks for little-endian: 0x10020003 is AIFF (0x020000) holding 24-bit PCM (3) with
// the low byte first. The plain AIFF numbers are big-endian, as AIFF itself is.
TEST(Writers, AiffEveryCodecRoundTrips) {
    round_trip(
        {
            {"8-bit", 0x020001, 0x020001, 1, true},
            {"16-bit", 0x020002, 0x020002, 2, true},
            {"24-bit", 0x020003, 0x020003, 3, true},
            {"32-bit", 0x020004, 0x020004, 2, true},
            {"16-bit little-endian", 0x10020002, 0x10020002, 2, true},
            {"24-bit little-endian", 0x10020003, 0x10020003, 1, true},
            {"32-bit little-endian", 0x10020004, 0x10020004, 2, true},
            {"unsigned 8-bit", 0x020005, 0x020005, 1, false},
            {"float", 0x020006, 0x020006, 2, true},
            {"double", 0x020007, 0x020007, 2, true},
            {"u-law", 0x020010, 0x020010, 1, true},
            {"A-law", 0x020011, 0x020011, 2, true},
        },
        ".aiff");
}

// One call per container, since round_trip takes a single file suffix for its whole table.
TEST(Writers, Wave64AuCafEveryCodecRoundTrips) {
    round_trip(
        {
            {"W64 16-bit", 0x0B0002, 0x0B0002, 2, false},
            {"W64 24-bit, 6 channels", 0x0B0003, 0x0B0003, 6, false},
            {"W64 float", 0x0B0006, 0x0B0006, 1, false},
            {"W64 u-law", 0x0B0010, 0x0B0010, 1, false},
        },
        ".w64");
    // AU is big-endian by nature, so the plain numbers give big-endian files and the last two rows
    // add 0x10000000 for the little-endian variant.
    round_trip(
        {
            {"AU 8-bit", 0x030001, 0x030001, 1, true},
            {"AU 16-bit", 0x030002, 0x030002, 2, true},
            {"AU 24-bit", 0x030003, 0x030003, 2, true},
            {"AU 32-bit", 0x030004, 0x030004, 1, true},
            {"AU float", 0x030006, 0x030006, 2, true},
            {"AU double", 0x030007, 0x030007, 1, true},
            {"AU u-law", 0x030010, 0x030010, 1, true},
            {"AU A-law", 0x030011, 0x030011, 2, true},
            {"AU little-endian 16-bit", 0x10030002, 0x10030002, 2, false},
            {"AU little-endian float", 0x10030006, 0x10030006, 1, false},
        },
        ".au");
    // The byte order bit is mixed in here: 24-bit and float are written little-endian, the other
    // rows big-endian.
    round_trip(
        {
            {"CAF 16-bit", 0x180002, 0x180002, 2, true},
            {"CAF 24-bit little-endian", 0x10180003, 0x10180003, 2, true},
            {"CAF 32-bit", 0x180004, 0x180004, 1, true},
            {"CAF float little-endian", 0x10180006, 0x10180006, 2, true},
            {"CAF double", 0x180007, 0x180007, 1, true},
            {"CAF u-law", 0x180010, 0x180010, 1, true},
            {"CAF A-law", 0x180011, 0x180011, 1, true},
        },
        ".caf");
}

// flac reads Wave64 as input: its FLAC copy holds the same samples. (Three
// channels have no speakers assigned, which flac takes only when told.)
TEST(Writers, Wave64IsReadByFlac) {
    if (!encoded::have_tool("flac")) GTEST_SKIP() << "flac is not installed";
    temp_dir dir;
    // Both passes use the same two paths, so the second finds the first one's files in place; the
    // -f given to flac lets it overwrite out.flac.
    for (const int format : {0x0B0002, 0x0B0003}) {
        SCOPED_TRACE(format);
        const std::string w64 = dir.file("in.w64"), flac = dir.file("out.flac");
        // exact_samples takes the codec without the container: 0x0B0003 & 0xFFFF leaves 3, 24-bit
        // PCM. The samples are interleaved and sit in the top bits of each int32_t, so a 24-bit
        // value comes back from any lossless copy bit for bit.
        const std::vector<int32_t> s = exact_samples(format & 0xFFFF, 3, 777);
        // The callback in sixth place runs after the samples are written and before the close; a
        // seventh argument, used further down, runs before the first samples. The title puts a
        // text item into the file, which flac has to get past to reach the audio.
        ASSERT_EQ(write_file_of(w64, format, 3, 32000, s, [](nb_handle h) { nb_set_string(h, NB_STR_TITLE, "x"); }).closed, 0);
        // Starts at a failing value, so a command that never reports its exit status fails the
        // check below.
        int status = -1;
        const std::string out = command_output("flac -s -f --channel-map=none -o '" + flac + "' '" + w64 + "'", &status);
        ASSERT_EQ(status, 0) << out;
        nb_info info{};
        EXPECT_EQ(read_all(flac, info), s);
        EXPECT_EQ(info.samplerate, 32000);
    }
}

// ADPCM coded sample by sample into AU: the library's own decoder gives
// back what its encoder's decoding would.
TEST(Writers, AuAdpcmRoundTripsWithinItsCoding) {
    temp_dir dir;
    for (const int codec : {NB_FORMAT_G721_32, NB_FORMAT_G723_24, NB_FORMAT_G723_40}) {
        SCOPED_TRACE(codec);
        const std::string path = dir.file("g72x.au");
        // 4000 samples fill whole bytes at all three code widths: 1500 bytes at 3 bits a sample,
        // 2000 at 4 and 2500 at 5. No padding bits are left that could decode as extra samples,
        // which is why the sizes can be compared exactly.
        std::vector<int32_t> s = encoded::test_signal(1, 4000, 16, 0.5);
        // Moves the 16-bit signal into the top half of the int32_t, the scale the library's int
        // calls use. The shift is done unsigned because shifting a negative value left is not
        // defined in every C++ standard: -2 becomes 0xFFFE0000, which is -131072.
        for (auto& x : s) x = static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
        ASSERT_EQ(write_file_of(path, NB_FORMAT_AU | codec, 1, 8000, s).closed, 0);
        nb_info info{};
        const std::vector<int32_t> back = read_all(path, info);
        EXPECT_EQ(info.format, NB_FORMAT_AU | codec);
        // Has to hold before snr_db, which compares the two signals sample against sample.
        ASSERT_EQ(back.size(), s.size());
        // ADPCM is lossy, so only closeness is asked for: 10 dB means the signal has ten times the
        // power of the error.
        EXPECT_GT(snr_db(s, back), 10.0);
    }
}

TEST(Writers, AuIsReadByPythonsSunauModule) {
    if (!encoded::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    temp_dir dir;
    const std::string path = dir.file("py.au");
    const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, 2, 300);
    ASSERT_EQ(write_file_of(path, 0x030002, 2, 16000, s).closed, 0);
    int status = -1;
    // A frame is two channels of two bytes, so bytes 4 and 5 of the data are the first channel of
    // the second frame, s[2] in the interleaved vector. Reading them as big-endian checks byte
    // order, sign and channel order at once. -W ignore silences Python's deprecation warning about
    // the module.
    const std::string out = command_output(
        "python3 -W ignore -c \"import sunau,sys; a=sunau.open(sys.argv[1]); d=a.readframes(300); "
        "print(a.getnchannels(), a.getsampwidth(), a.getframerate(), a.getnframes(), "
        "int.from_bytes(d[4:6], 'big', signed=True))\" '" + path + "'",
        &status);
    ASSERT_EQ(status, 0) << out;
    char want[64];
    // The shift by 16 takes the sample from the top half of the int32_t back to the 16-bit number
    // Python prints.
    std::snprintf(want, sizeof want, "2 2 16000 300 %d", s[2] >> 16);
    EXPECT_NE(out.find(want), std::string::npos) << out;
}

// Wave64 and CAF keep the text items (and Wave64 the broadcast record).
TEST(Writers, Wave64AndCafMetadataReadsBack) {
    temp_dir dir;
    for (const int format : {0x0B0002, 0x180002}) {
        SCOPED_TRACE(format);
        // Both containers are written under the same meaningless suffix, so the open for reading
        // has to tell them apart by their content.
        const std::string path = dir.file("meta.x");
        nb_broadcast b{};
        // Copies the six characters without a terminating zero; the record was zeroed when it was
        // declared, so the rest of the field is already empty.
        std::memcpy(b.description, "A take", 6);
        b.time_ref_low = 96000;
        // 101 frames of 16-bit mono are 202 bytes, not a multiple of the 8 that Wave64 aligns its
        // chunks to, so the padding after the samples matters too.
        const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, 1, 101);
        ASSERT_EQ(write_file_of(path, format, 1, 48000, s, [&](nb_handle h) {
                      EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, "Title"), 0);
                      EXPECT_EQ(nb_set_string(h, NB_STR_ALBUM, "Album"), 0);
                      // nb_command answers 1 when the record is taken and 0 when the container has
                      // no place for it, as with CAF. nb_set_string works the other way round:
                      // there 0 is success.
                      EXPECT_EQ(nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b), format == 0x0B0002 ? 1 : 0);
                  }).closed, 0);
        nb_info info{};
        nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(info.frames, 101);
        EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), "Title");
        EXPECT_STREQ(nb_get_string(r, NB_STR_ALBUM), "Album");
        nb_broadcast back{};
        if (format == 0x0B0002) {
            ASSERT_NE(nb_command(r, NB_CMD_GET_BROADCAST, &back, sizeof back), 0);
            // Compares the record whole, unset fields included, so the writer may not fill in or
            // alter anything the caller left at zero.
            EXPECT_EQ(std::memcmp(&back, &b, sizeof b), 0);
        }
        nb_close(r);
    }
}

TEST(Writers, AiffIsReadByPythonsAifcModule) {
    if (!encoded::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    temp_dir dir;
    const std::string path = dir.file("py.aiff");
    const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, 2, 500);
    ASSERT_EQ(write_file_of(path, 0x020002, 2, 22050, s).closed, 0);
    int status = -1;
    // Bytes 4 and 5 are again the first channel of the second frame, s[2], read big-endian as AIFF
    // stores it.
    const std::string out = command_output(
        "python3 -W ignore -c \"import aifc,sys; a=aifc.open(sys.argv[1]); "
        "d=a.readframes(500); print(a.getnchannels(), a.getsampwidth(), a.getframerate(), a.getnframes(), "
        "int.from_bytes(d[4:6], 'big', signed=True))\" '" + path + "'",
        &status);
    ASSERT_EQ(status, 0) << out;
    char want[64];
    std::snprintf(want, sizeof want, "2 2 22050 500 %d", s[2] >> 16);
    EXPECT_NE(out.find(want), std::string::npos) << out;
}

// Text items go to NAME, "(c) ", AUTH and ANNO; the first two loops of the
// instrument record become the sustain and release loops of 'INST' with
// their 'MARK' markers. Items AIFF has no chunk for are refused.
TEST(Writers, AiffMetadataReadsBack) {
    temp_dir dir;
    const std::string path = dir.file("meta.aiff");
    const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, 1, 200);
    // Zeroed first because the record is compared with memcmp at the end: every field not set
    // here, the unused loop slots among them, must read back as zero.
    nb_instrument in{};
    in.base_note = 64;
    in.byte_after_base_note = -7;
    in.gain = -6;
    in.key_lo = 20;
    in.key_hi = 90;
    in.velocity_lo = 1;
    in.velocity_hi = 127;
    in.loop_count = 2;
    // The second and third numbers are the first and last position of the loop; they turn up again
    // as marker positions 10 and 100 in what aifc prints.
    in.loops[0] = {NB_LOOP_FORWARD, 10, 100, 0};
    in.loops[1] = {NB_LOOP_ALTERNATING, 120, 180, 0};
    const written w = write_file_of(path, 0x020002, 1, 48000, s, [&](nb_handle h) {
        EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, "A title"), 0);
        EXPECT_EQ(nb_set_string(h, NB_STR_ARTIST, "An artist"), 0);
        EXPECT_EQ(nb_set_string(h, NB_STR_COPYRIGHT, "2026 someone"), 0);
        // Three characters, an odd length, so the chunk needs the pad byte that keeps the next
        // AIFF chunk on an even offset.
        EXPECT_EQ(nb_set_string(h, NB_STR_COMMENT, "odd"), 0);
        // Refusals look different in the two calls: nb_set_string returns non-zero, while
        // nb_command, below, returns 0.
        EXPECT_NE(nb_set_string(h, NB_STR_GENRE, "none"), 0);
        nb_broadcast b{};
        EXPECT_EQ(nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b), 0);
        // The record goes straight into the handle's metadata instead of through nb_command, and
        // the flag that marks it as present has to be set along with it.
        h->meta.instrument = in;
        h->meta.has_instrument = true;
    });
    ASSERT_EQ(w.closed, 0) << w.error;
    nb_info info{};
    nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
    EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), "A title");
    EXPECT_STREQ(nb_get_string(r, NB_STR_ARTIST), "An artist");
    EXPECT_STREQ(nb_get_string(r, NB_STR_COPYRIGHT), "2026 someone");
    EXPECT_STREQ(nb_get_string(r, NB_STR_COMMENT), "odd");
    // A refused item must leave nothing behind in the file.
    EXPECT_EQ(nb_get_string(r, NB_STR_GENRE), nullptr);
    nb_instrument back{};
    ASSERT_NE(nb_command(r, NB_CMD_GET_INSTRUMENT, &back, sizeof back), 0);
    EXPECT_EQ(std::memcmp(&back, &in, sizeof in), 0);
    nb_close(r);
    if (encoded::have_tool("python3")) {
        const std::string out = command_output(
            "python3 -W ignore -c \"import aifc,sys; a=aifc.open(sys.argv[1]); print(a.getmarkers())\" '" + path + "'");
        // Each loop gives two markers, numbered on from 1: loop 0 has 1 at 10 and 2 at 100, loop 1
        // starts with 3 at 120. The text searched for stops there, so the fourth marker is not
        // checked here.
        EXPECT_NE(out.find("(1, 10, b'loop start'), (2, 100, b'loop end'), (3, 120"), std::string::npos) << out;
    }
}

// Formats a container cannot store fail at the open, and no file is made.
TEST(Writers, RefusedFormatsCreateNoFile) {
    // Each row ends with a piece of the error text that must appear. 40000 channels lie beyond
    // 32767, the largest value of the signed 16-bit channel count in an AIFF header.
    expect_refused_formats({
        {"AIFF without channels", 0x020002, 0, 8000, "0 channels"},
        {"AIFF with too many channels", 0x020002, 40000, 8000, "1 to 32767"},
        {"AIFF at rate 0", 0x020002, 1, 0, "rate of 0"},
        {"AIFF little-endian float", 0x10020006, 1, 8000, "does not write little-endian"},
        {"AIFF GSM", 0x020020, 1, 8000, "GSM"},
    });
}

// FLAC, native and in Ogg: lossless, accepted by flac's own test (which
// checks the STREAMINFO MD5), with the frame count metaflac reads.
TEST(Writers, FlacEveryWidthRoundTrips) {
    const std::vector<format_case> cases = {
        {"FLAC 8-bit", 0x170001, 0x170001, 1, false},
        {"FLAC 16-bit", 0x170002, 0x170002, 2, false},
        {"FLAC 24-bit", 0x170003, 0x170003, 6, false},
        {"FLAC 32-bit", 0x170004, 0x170004, 2, false},
        {"Ogg FLAC 16-bit", 0x200002, 0x200002, 2, false},
        {"Ogg FLAC 24-bit", 0x200003, 0x200003, 1, false},
    };
    round_trip(cases, ".flac");
    // Returns instead of skipping: the round trips through the library have already run, and their
    // result should stand when the tool is absent.
    if (!encoded::have_tool("flac")) return;
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Masks off codec and byte order to see the container: 0x170003 gives 0x170000, native
        // FLAC, and 0x200003 gives 0x200000, Ogg.
        const std::string path = dir.file((c.format & 0xFFF0000) == 0x170000 ? "t.flac" : "t.oga");
        ASSERT_EQ(write_file_of(path, c.format, c.channels, 48000, exact_samples(c.format & 0xFFFF, c.channels, 5000)).closed, 0);
        int status = -1;
        const std::string out = command_output("flac -t -s '" + path + "'", &status);
        EXPECT_EQ(status, 0) << out;
        // metaflac reads native FLAC files only, so the Ogg files are left to flac's own test.
        if ((c.format & 0xFFF0000) == 0x170000) {
            // metaflac prints one value per line in the order of its options, hence samples, rate,
            // channels. The total counts frames, 5000 however many channels there are.
            EXPECT_EQ(command_output("metaflac --show-total-samples --show-sample-rate --show-channels '" + path + "'"),
                      "5000\n48000\n" + std::to_string(c.channels) + "\n");
        }
    }
}

TEST(Writers, FlacTextItemsAreVorbisComments) {
    temp_dir dir;
    const std::string flac = dir.file("tags.flac"), ogg = dir.file("tags.oga");
    const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, 1, 300);
    // Native FLAC takes items until the close, Ogg FLAC before the first samples.
    ASSERT_EQ(write_file_of(flac, 0x170002, 1, 8000, s, [](nb_handle h) {
                  EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, "Late title"), 0);
                  EXPECT_EQ(nb_set_string(h, NB_STR_GENRE, "Speech"), 0);
              }).closed, 0);
    // The Ogg file is written by hand, so that one item can be set before the samples and another
    // after them on the same handle.
    nb_info info{};
    info.format = 0x200002;
    info.channels = 1;
    info.samplerate = 8000;
    nb_handle h = nb_open(ogg.c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(nb_set_string(h, NB_STR_ARTIST, "Early artist"), 0);
    EXPECT_EQ(nb_writef_int(h, s.data(), 300), 300);
    // The comment header stands at the front of an Ogg stream and is already fixed once samples
    // have gone in, so the item is refused and, as checked below, does not appear in the file.
    EXPECT_NE(nb_set_string(h, NB_STR_TITLE, "too late"), 0);
    ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);

    nb_info ri{};
    nb_handle r = nb_open(flac.c_str(), NB_MODE_READ, &ri);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), "Late title");
    EXPECT_STREQ(nb_get_string(r, NB_STR_GENRE), "Speech");
    // No call in this test set this item, yet it reads back as the library's own version string.
    EXPECT_STREQ(nb_get_string(r, NB_STR_SOFTWARE), nb_version_string());
    nb_close(r);
    r = nb_open(ogg.c_str(), NB_MODE_READ, &ri);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(nb_get_string(r, NB_STR_ARTIST), "Early artist");
    EXPECT_EQ(nb_get_string(r, NB_STR_TITLE), nullptr);
    nb_close(r);
    if (encoded::have_tool("metaflac")) {
        const std::string tags = command_output("metaflac --export-tags-to=- '" + flac + "'");
        EXPECT_NE(tags.find("TITLE=Late title\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("GENRE=Speech\n"), std::string::npos) << tags;
    }
}

// A broadcast file written as FLAC keeps its 'bext' as foreign metadata:
// flac --keep-foreign-metadata decodes it back into a broadcast WAV, and
// the library reads it from the FLAC file itself.
TEST(Writers, FlacKeepsBroadcastRecordAsForeignMetadata) {
    temp_dir dir;
    const std::string flac = dir.file("bwf.flac"), wav = dir.file("back.wav");
    nb_broadcast b{};
    std::memcpy(b.description, "Morning news", 12);
    std::memcpy(b.originator, "Studio 2", 8);
    std::memcpy(b.origination_date, "2026-12-25", 10);
    std::memcpy(b.origination_time, "06:00:00", 8);
    // With the high word at 1 the time reference is 4294967296 + 1728000000 = 6022967296 samples,
    // a value that survives only if both halves are kept.
    b.time_ref_low = 1728000000u;
    b.time_ref_high = 1;
    b.bwf_version = 1;
    // Counts the 25 characters of the line and its CR LF, without a terminating zero.
    b.coding_history_size = 27;
    std::memcpy(b.coding_history, "A=PCM,F=48000,W=24,M=mono\r\n", 27);
    // 4801 mono frames of 24 bits are 14403 bytes, an odd size, so the data chunk of the WAV file
    // that flac rebuilds needs a pad byte.
    const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_24, 1, 4801);
    ASSERT_EQ(write_file_of(flac, 0x170003, 1, 48000, s, [&](nb_handle h) {
                  EXPECT_NE(nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b), 0);
                  nb_set_string(h, NB_STR_TITLE, "News");
              }).closed, 0);
    nb_info ri{};
    nb_handle r = nb_open(flac.c_str(), NB_MODE_READ, &ri);
    ASSERT_NE(r, nullptr);
    nb_broadcast back{};
    ASSERT_NE(nb_command(r, NB_CMD_GET_BROADCAST, &back, sizeof back), 0);
    EXPECT_EQ(std::memcmp(&back, &b, sizeof b), 0);
    nb_close(r);
    if (!encoded::have_tool("flac")) return;
    int status = -1;
    const std::string out = command_output("flac -d -s --keep-foreign-metadata -o '" + wav + "' '" + flac + "'", &status);
    ASSERT_EQ(status, 0) << out;
    r = nb_open(wav.c_str(), NB_MODE_READ, &ri);
    ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(ri.frames, 4801);
    // Cleared so that the record read from the FLAC file cannot satisfy the comparison for the WAV
    // file.
    back = nb_broadcast{};
    ASSERT_NE(nb_command(r, NB_CMD_GET_BROADCAST, &back, sizeof back), 0);
    EXPECT_EQ(std::memcmp(&back, &b, sizeof b), 0);
    // The title has to come out of the kept WAV chunks as well, since flac does not turn Vorbis
    // comments into WAV text items.
    EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), "News");
    std::vector<int32_t> got(s.size());
    EXPECT_EQ(nb_readf_int(r, got.data(), 4801), 4801);
    EXPECT_EQ(got, s);
    nb_close(r);
}

// The compression level is taken before the first samples only, and by
// the formats that have one.
TEST(Writers, CompressionLevelSetting) {
    temp_dir dir;
    std::vector<int32_t> s = encoded::test_signal(2, 20000, 16, 0.5);
    for (auto& x : s) x = static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
    // Writes the same signal at the given level and returns the file size; a negative level means
    // none is set, which gives the default. Each run also tries a level after the samples and
    // expects 0, and checks that the samples come back unchanged whatever the level.
    const auto size_at = [&](double level) {
        const std::string path = dir.file("level.flac");
        EXPECT_EQ(write_file_of(path, 0x170002, 2, 44100, s, [](nb_handle h) {
                      double late = 0.5;
                      EXPECT_EQ(nb_command(h, NB_CMD_SET_COMPRESSION_LEVEL, &late, sizeof late), 0);
                  }, [&](nb_handle h) {
                      if (level >= 0) {
                          EXPECT_EQ(nb_command(h, NB_CMD_SET_COMPRESSION_LEVEL, &level, sizeof level), 1);
                      }
                  }).closed, 0);
        nb_info info{};
        EXPECT_EQ(read_all(path, info), s);
        return std::filesystem::file_size(path);
    };
    // The three calls run from left to right and overwrite one file, so each size is taken before
    // the next write.
    const auto fastest = size_at(0.0), usual = size_at(-1), smallest = size_at(1.0);
    // Level 0 must cost space against the default, but the highest level may find nothing more to
    // save on this signal, hence the weaker comparison after it.
    EXPECT_GT(fastest, usual);
    EXPECT_GE(usual, smallest);

    nb_info info{};
    info.format = 0x010002;
    info.channels = 1;
    info.samplerate = 8000;
    nb_handle h = nb_open(dir.file("x.wav").c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(h, nullptr);
    double level = 0.5;
    // WAV with 16-bit PCM has no compression level, so the setting is refused even before any
    // samples.
    EXPECT_EQ(nb_command(h, NB_CMD_SET_COMPRESSION_LEVEL, &level, sizeof level), 0);
    info.format = 0x170002;
    nb_close(h);
    h = nb_open(dir.file("y.flac").c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(h, nullptr);
    // Just the range is at fault here: the handle is a fresh FLAC writer, and 0.0 and 1.0 were
    // both accepted above.
    level = 1.5;
    EXPECT_EQ(nb_command(h, NB_CMD_SET_COMPRESSION_LEVEL, &level, sizeof level), 0);
    nb_close(h);
}

// The format check answers as nb_open would, and makes no file.
TEST(Writers, FormatCheck) {
    struct check_case {
        int format, channels, rate;
        // The value nb_command must return; rows with 0 also give a piece of the error text, rows
        // with 1 a null pointer.
        int ok;
        const char* error;
    };
    const check_case cases[] = {
        {0x010002, 2, 44100, 1, nullptr},
        {0x220003, 6, 48000, 1, nullptr},
        {0x020006, 1, 8000, 1, nullptr},
        {0x170003, 2, 96000, 1, nullptr},
        {0x200002, 1, 8000, 1, nullptr},
        {0x170006, 1, 8000, 0, "FLAC holds PCM of 8, 16, 24 or 32 bits, not 32-bit IEEE float"},
        {0x170002, 9, 8000, 0, "1 to 8"},
        {0x020002, 0, 8000, 0, "0 channels"},
        {0x010002, 1, 0, 0, "rate of 0"},
        {0x160002, 1, 8000, 0, "cannot write"},
    };
    temp_dir dir;
    const std::string cwd = std::filesystem::current_path();
    // The check gets no path, so a file made by mistake would most likely land in the current
    // directory. Working from an empty temporary one makes it show.
    std::filesystem::current_path(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        nb_info info{};
        info.format = c.format;
        info.channels = c.channels;
        info.samplerate = c.rate;
        // Called without a handle, so the error text is fetched with a null handle too. The loop
        // uses EXPECT throughout, because an ASSERT would return from the test before the old
        // directory is restored.
        EXPECT_EQ(nb_command(nullptr, NB_CMD_CHECK_FORMAT, &info, sizeof info), c.ok);
        if (c.error != nullptr) {
            EXPECT_NE(std::string(nb_strerror(nullptr)).find(c.error), std::string::npos) << nb_strerror(nullptr);
        }
    }
    // Goes back before the temporary directory is removed at the end of the test, so the process
    // is not left in a directory that no longer exists.
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Ogg Opus through libopusenc: every frame comes back, close to what went
// in; opusinfo accepts the stream; the bit rate setting is taken; text
// items set before the first samples are its comments.
TEST(Writers, OggOpusRoundTripsWithinItsCoding) {
    temp_dir dir;
    std::vector<int32_t> s = encoded::test_signal(2, 48000, 16, 0.5);
    for (auto& x : s) x = static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
    std::vector<uintmax_t> sizes;
    for (const int32_t rate : {32000, 128000}) {
        SCOPED_TRACE(rate);
        const std::string path = dir.file("x.opus");
        // The empty sixth argument leaves out the late callback; bit rate and title go in seventh
        // place, before the samples, as Opus requires.
        ASSERT_EQ(write_file_of(path, 0x200064, 2, 48000, s, {}, [&](nb_handle h) {
                      int32_t r = rate;
                      EXPECT_EQ(nb_command(h, NB_CMD_SET_BITRATE, &r, sizeof r), 1);
                      EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, "Opus title"), 0);
                  }).closed, 0);
        sizes.push_back(std::filesystem::file_size(path));
        nb_info info{};
        const std::vector<int32_t> back = read_all(path, info);
        EXPECT_EQ(info.format, 0x200064);
        // Opus codes in fixed-length packets after some encoder delay, so an exact count shows
        // that the reader drops the delay at the start and the padding at the end.
        EXPECT_EQ(info.frames, 48000);
        ASSERT_EQ(back.size(), s.size());
        EXPECT_GT(snr_db(s, back), 10.0);
        nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), "Opus title");
        nb_close(r);
        if (encoded::have_tool("opusinfo")) {
            int status = -1;
            const std::string out = command_output("opusinfo '" + path + "'", &status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_NE(out.find("TITLE=Opus title"), std::string::npos) << out;
        }
    }
    // One second is about 4000 bytes at 32000 bit/s and 16000 at 128000. Asking for a factor of
    // two instead of four leaves room for headers and a varying bit rate.
    EXPECT_LT(sizes[0] * 2, sizes[1]);
}

TEST(Writers, OggOpusTakesItsSettingsBeforeTheSamplesOnly) {
    temp_dir dir;
    nb_info info{};
    info.format = 0x200064;
    info.channels = 1;
    info.samplerate = 44100;
    nb_handle h = nb_open(dir.file("late.opus").c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    double level = 0.5;
    // Refused although no samples are in yet: Opus has no such setting here, so this is not a
    // matter of being late.
    EXPECT_EQ(nb_command(h, NB_CMD_SET_COMPRESSION_LEVEL, &level, sizeof level), 0);
    // 4410 frames at 44100 Hz are a tenth of a second, which makes the 4800 frames at 48 kHz
    // expected below.
    const std::vector<int32_t> s(4410, 1 << 20);
    EXPECT_EQ(nb_writef_int(h, s.data(), 4410), 4410);
    int32_t rate = 64000;
    EXPECT_EQ(nb_command(h, NB_CMD_SET_BITRATE, &rate, sizeof rate), 0);
    EXPECT_NE(nb_set_string(h, NB_STR_TITLE, "late"), 0);
    ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
    nb_info ri{};
    nb_handle r = nb_open(dir.file("late.opus").c_str(), NB_MODE_READ, &ri);
    ASSERT_NE(r, nullptr);
    // Opus decodes at 48 kHz, whatever rate went in.
    EXPECT_EQ(ri.frames, 4800);
    EXPECT_EQ(ri.samplerate, 48000);
    nb_close(r);
}

// An abandoned write leaves the old file as it was and no trace, for
// every writer.
TEST(Writers, AbandonLeavesTheOldFile) {
    std::vector<write_target> targets;
    // Container and codec are listed in pairs, since the same codec bits recur: 0x12 is IMA ADPCM
    // in 0x010012 and ima4 in 0x020012 and 0x180012. One channel at 8000 Hz serves the whole list,
    // GSM 6.10 included, which is a mono 8 kHz codec.
    for (const int format : {0x010002, 0x220002, 0x020002, 0x0B0002, 0x030002, 0x180002, 0x170002, 0x200002, 0x200064,
                             // the encoders: Vorbis, IMA and MS ADPCM, GSM 6.10, ima4
                             0x200060, 0x010012, 0x010013, 0x010020, 0x040020, 0x020012, 0x180012})
        targets.push_back({format, 1, 8000});
    expect_abandon_keeps_old_file(targets);
}

}  // namespace
