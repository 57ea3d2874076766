// Writing the containers of one fixed header (or a short chain of blocks)
// before the samples: IRCAM, NIST SPHERE, VOC, IFF 8SVX/16SV, AVR and PAF.
// Every codec each writes comes back sample for sample with its rate,
// frames and channels; sfinfo and sfconvert agree where they read the
// format; the text items and the loop each container holds read back;
// formats a container cannot hold fail at the open and make no file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file.hpp"
#include "write_support.hpp"

using namespace write_support;

namespace {

// sfinfo reads IRCAM, NIST, VOC, 8SVX and AVR. It takes 1-byte NIST PCM
// as u-law (even in files sfconvert writes itself), reads no 16SV and no
// CHAN chunk (a stereo 8SVX is one channel to it), and no PAF.
TEST(HeaderWriters, EveryCodecRoundTrips) {
    round_trip(
        {
            {"IRCAM 8-bit", 0x0A0001, 0x200A0001, 1, true},
            {"IRCAM 16-bit", 0x0A0002, 0x200A0002, 2, true},
            {"IRCAM 16-bit little-endian", 0x100A0002, 0x100A0002, 2, true},
            {"IRCAM 24-bit", 0x0A0003, 0x200A0003, 4, true},
            {"IRCAM 32-bit little-endian", 0x100A0004, 0x100A0004, 1, true},
            {"IRCAM float", 0x0A0006, 0x200A0006, 2, true},
            {"IRCAM double little-endian", 0x100A0007, 0x100A0007, 1, true},
            {"IRCAM u-law", 0x0A0010, 0x200A0010, 1, true},
            {"IRCAM A-law little-endian", 0x100A0011, 0x100A0011, 2, true},
            {"IRCAM 16-bit at 8 kHz", 0x0A0002, 0x200A0002, 1, true, 8000},
        },
        ".sf");
    round_trip(
        {
            {"NIST 8-bit", 0x070001, 0x070001, 1, false},
            {"NIST 16-bit", 0x070002, 0x10070002, 2, true, 16000},
            {"NIST 16-bit big-endian", 0x20070002, 0x20070002, 1, true},
            {"NIST 24-bit", 0x070003, 0x10070003, 2, true},
            {"NIST 32-bit big-endian", 0x20070004, 0x20070004, 3, true},
            {"NIST u-law", 0x070010, 0x070010, 1, true, 8000},
            {"NIST A-law", 0x070011, 0x070011, 2, true},
        },
        ".nist");
    round_trip(
        {
            {"VOC 8-bit mono, time constant", 0x080005, 0x080005, 1, true, 8000},
            {"VOC 8-bit stereo, extended block", 0x080005, 0x080005, 2, true, 8000},
            {"VOC 8-bit mono at 11025 Hz, new block", 0x080005, 0x080005, 1, true, 11025},
            {"VOC 8-bit stereo at 44100 Hz, new block", 0x080005, 0x080005, 2, true},
            {"VOC signed 8-bit stored unsigned", 0x080001, 0x080005, 1, true, 22050},
            {"VOC 16-bit", 0x080002, 0x080002, 2, true},
            {"VOC u-law", 0x080010, 0x080010, 1, true, 8000},
            {"VOC A-law, 3 channels", 0x080011, 0x080011, 3, true, 8000},
        },
        ".voc");
    round_trip(
        {
            {"8SVX mono", 0x060001, 0x060001, 1, true, 8363},
            {"8SVX stereo", 0x060001, 0x060001, 2, false, 22050},
            {"16SV mono", 0x060002, 0x060002, 1, false},
            {"16SV stereo", 0x060002, 0x060002, 2, false, 48000},
        },
        ".iff");
    round_trip(
        {
            {"AVR signed 8-bit", 0x120001, 0x120001, 1, true, 8000},
            {"AVR unsigned 8-bit stereo", 0x120005, 0x120005, 2, true, 22050},
            {"AVR 16-bit", 0x120002, 0x120002, 1, true},
            {"AVR 16-bit stereo", 0x120002, 0x120002, 2, true, 48000},
        },
        ".avr");
    round_trip(
        {
            {"PAF 16-bit", 0x050002, 0x20050002, 2, false},
            {"PAF 16-bit little-endian", 0x10050002, 0x10050002, 1, false, 48000},
            {"PAF 8-bit", 0x050001, 0x20050001, 1, false},
            {"PAF 8-bit little-endian, 6 channels", 0x10050001, 0x10050001, 6, false},
            {"PAF 24-bit", 0x050003, 0x20050003, 2, false},
            {"PAF 24-bit little-endian, 3 channels", 0x10050003, 0x10050003, 3, false, 96000},
        },
        ".paf");
}

// Doubles go through the same conversion as in every other container, and
// a stereo 8SVX splits them into its halves as it does integers.
TEST(HeaderWriters, DoublesAndForwardSeeksInSplitLayouts) {
    temp_dir dir;
    for (const int format : {0x060002, 0x080002, 0x0A0006}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file("d.x");
        nb_info info{};
        info.format = format;
        info.channels = 2;
        info.samplerate = 22050;
        nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        const double d[6] = {0.5, -0.25, 0.125, -1.0, 0.0, 0.75};
        EXPECT_EQ(nb_writef_double(h, d, 3), 3);
        EXPECT_EQ(nb_seek(h, 10), 10);  // 7 frames of silence
        EXPECT_EQ(nb_writef_double(h, d, 1), 1);
        ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
        nb_info back{};
        h = nb_open(path.c_str(), NB_MODE_READ, &back);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(back.frames, 11);
        std::vector<double> got(22);
        ASSERT_EQ(nb_readf_double(h, got.data(), 11), 11);
        for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(got[i], d[i]) << i;
        for (int i = 6; i < 20; ++i) EXPECT_EQ(got[i], 0.0) << i;
        EXPECT_DOUBLE_EQ(got[20], 0.5);
        EXPECT_DOUBLE_EQ(got[21], -0.25);
        nb_close(h);
    }
}

// Fibonacci-delta 8SVX: lossy 4-bit codes, every frame back (an odd count
// too), close to what went in for a signal whose steps the deltas reach.
TEST(HeaderWriters, FibonacciDeltaRoundTripsWithinItsCoding) {
    temp_dir dir;
    for (const int channels : {1, 2}) {
        for (const int frames : {4000, 4001, 1, 0}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
            const std::string path = dir.file("delta.8svx");
            std::vector<int32_t> s = encoded::test_signal(channels, frames, 8, 0.5);
            for (auto& x : s) x = static_cast<int32_t>(static_cast<uint32_t>(x) << 24);
            ASSERT_EQ(write_file_of(path, 0x060050, channels, 8363, s).closed, 0);
            nb_info info{};
            const std::vector<int32_t> back = read_all(path, info);
            EXPECT_EQ(info.format, 0x060050);
            EXPECT_EQ(info.frames, frames);
            ASSERT_EQ(back.size(), s.size());
            if (frames > 100) {
                EXPECT_GT(snr_db(s, back), 20.0);
            }
        }
    }
}

// A VOC block holds at most 16 MiB: longer data goes on in continuation
// blocks of whole frames, read back as one stream. (sfinfo reads the first
// sound block only.)
TEST(HeaderWriters, VocDataPastOneBlockContinues) {
    temp_dir dir;
    const std::string path = dir.file("long.voc");
    nb_info info{};
    info.format = 0x080002;
    info.channels = 3;
    info.samplerate = 48000;
    nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    const int64_t chunk = 1 << 16, frames = 3'000'000;  // 18 MB: two blocks
    std::vector<int32_t> s(static_cast<std::size_t>(chunk * 3));
    const auto value = [](int64_t i) { return static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u & 0xFFFF0000u); };
    for (int64_t at = 0; at < frames; at += chunk) {
        const int64_t n = std::min(chunk, frames - at);
        for (int64_t i = 0; i < n * 3; ++i) s[static_cast<std::size_t>(i)] = value(at * 3 + i);
        ASSERT_EQ(nb_writef_int(h, s.data(), n), n);
    }
    ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
    nb_info back{};
    h = nb_open(path.c_str(), NB_MODE_READ, &back);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(back.frames, frames);
    char log[4096];
    nb_command(h, NB_CMD_GET_LOG_TEXT, log, sizeof log);
    EXPECT_NE(std::strstr(log, "The samples are read from 2 blocks"), nullptr) << log;
    int64_t bad = -1;
    for (int64_t at = 0; at < frames && bad < 0; at += chunk) {
        const int64_t n = nb_readf_int(h, s.data(), chunk);
        ASSERT_EQ(n, std::min(chunk, frames - at));
        for (int64_t i = 0; i < n * 3 && bad < 0; ++i)
            if (s[static_cast<std::size_t>(i)] != value(at * 3 + i)) bad = at * 3 + i;
    }
    EXPECT_EQ(bad, -1) << "first wrong sample";
    nb_close(h);
}

struct text_case {
    const char* name;
    int format;
    std::vector<std::pair<int, std::string>> items;  // set after the samples
    std::vector<std::pair<int, std::string>> expect;  // as read back
    std::vector<int> refused;                         // ids nb_set_string refuses
};

TEST(HeaderWriters, TextItemsReadBack) {
    const std::string long_title = "A title longer than the name and its extension";
    const text_case cases[] = {
        {"IRCAM comment", 0x0A0002, {{NB_STR_COMMENT, "Take 3, left mic"}}, {{NB_STR_COMMENT, "Take 3, left mic"}},
         {NB_STR_TITLE, NB_STR_ARTIST}},
        {"IRCAM comment cut to the header",
         0x0A0002,
         {{NB_STR_COMMENT, std::string(2000, 'c')}},
         {{NB_STR_COMMENT, std::string(999, 'c')}},
         {}},
        {"8SVX text chunks",
         0x060001,
         {{NB_STR_TITLE, "Snare"}, {NB_STR_ARTIST, "Someone"}, {NB_STR_COPYRIGHT, "2026 Someone"}, {NB_STR_COMMENT, "odd"}},
         {{NB_STR_TITLE, "Snare"}, {NB_STR_ARTIST, "Someone"}, {NB_STR_COPYRIGHT, "2026 Someone"}, {NB_STR_COMMENT, "odd"}},
         {NB_STR_GENRE, NB_STR_DATE}},
        {"AVR name, extension and text",
         0x120002,
         {{NB_STR_TITLE, long_title}, {NB_STR_COMMENT, "Looped pad"}},
         {{NB_STR_TITLE, long_title.substr(0, 28)}, {NB_STR_COMMENT, "Looped pad"}},
         {NB_STR_ARTIST}},
        {"AVR short name", 0x120001, {{NB_STR_TITLE, "Pad"}}, {{NB_STR_TITLE, "Pad"}}, {}},
        // A name is not cut inside a UTF-8 character.
        {"AVR name of two-byte characters",
         0x120001,
         {{NB_STR_TITLE, std::string(15, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
         {{NB_STR_TITLE, std::string(15, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
         {}},
        {"NIST", 0x070002, {}, {}, {NB_STR_TITLE, NB_STR_COMMENT}},
        {"PAF", 0x050002, {}, {}, {NB_STR_TITLE, NB_STR_COMMENT}},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("text.x");
        const std::vector<int32_t> s = exact_samples(c.format & 0xFFFF, 1, 300);
        const written w = write_file_of(path, c.format, 1, 22050, s, [&](nb_handle h) {
            for (const auto& [id, text] : c.items) EXPECT_EQ(nb_set_string(h, id, text.c_str()), 0) << id;
            for (const int id : c.refused) EXPECT_NE(nb_set_string(h, id, "no"), 0) << id;
        });
        ASSERT_EQ(w.closed, 0) << w.error;
        nb_info info{};
        nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(info.frames, 300);
        for (int id = 1; id <= 8; ++id) {
            const char* got = nb_get_string(r, id);
            std::string want;
            for (const auto& [eid, text] : c.expect)
                if (eid == id) want = text;
            if (want.empty())
                EXPECT_EQ(got, nullptr) << id;
            else
                EXPECT_STREQ(got, want.c_str()) << id;
        }
        std::vector<int32_t> back(300);
        EXPECT_EQ(nb_readf_int(r, back.data(), 300), 300);
        EXPECT_EQ(back, s);
        nb_close(r);
    }
}

// VOC keeps its text block before the samples: the comment is taken until
// the first samples, and refused afterwards.
TEST(HeaderWriters, VocCommentComesBeforeTheSamples) {
    temp_dir dir;
    const std::string path = dir.file("c.voc");
    const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, 2, 200);
    ASSERT_EQ(write_file_of(path, 0x080002, 2, 44100, s,
                            [](nb_handle h) { EXPECT_NE(nb_set_string(h, NB_STR_COMMENT, "too late"), 0); },
                            [](nb_handle h) { EXPECT_EQ(nb_set_string(h, NB_STR_COMMENT, "Intro, take 2"), 0); })
                  .closed,
              0);
    nb_info info{};
    nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
    EXPECT_STREQ(nb_get_string(r, NB_STR_COMMENT), "Intro, take 2");
    EXPECT_EQ(info.frames, 200);
    nb_close(r);
    if (encoded::have_tool("sfinfo")) {
        const std::string out = command_output("sfinfo '" + path + "'");
        EXPECT_NE(out.find("2 channels, 200 frames"), std::string::npos) << out;
    }
}

// AVR stores one forward loop and the base note; 8SVX/16SV a forward loop
// to the end of the sound as VHDR's repeat part.
TEST(HeaderWriters, LoopsReadBack) {
    struct loop_case {
        const char* name;
        int format;
        int base_note;
        nb_loop loop;
        bool kept;
    };
    const loop_case cases[] = {
        {"AVR", 0x120002, 64, {NB_LOOP_FORWARD, 100, 900, 0}, true},
        {"AVR backward loop", 0x120001, 60, {NB_LOOP_BACKWARD, 100, 900, 0}, false},
        {"16SV loop to the end", 0x060002, 60, {NB_LOOP_FORWARD, 250, 1000, 0}, true},
        {"8SVX loop short of the end", 0x060001, 60, {NB_LOOP_FORWARD, 250, 999, 0}, false},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("loop.x");
        nb_instrument in{};
        in.base_note = static_cast<int8_t>(c.base_note);
        in.key_hi = 127;
        in.velocity_lo = 1;
        in.velocity_hi = 127;
        in.loop_count = 1;
        in.loops[0] = c.loop;
        const std::vector<int32_t> s = exact_samples(c.format & 0xFFFF, 2, 1000);
        ASSERT_EQ(write_file_of(path, c.format, 2, 32000, s, [&](nb_handle h) {
                      h->meta.instrument = in;
                      h->meta.has_instrument = true;
                  }).closed, 0);
        nb_info info{};
        nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(info.frames, 1000);
        nb_instrument back{};
        const int got = nb_command(r, NB_CMD_GET_INSTRUMENT, &back, sizeof back);
        if (!c.kept) in.loop_count = 0, in.loops[0] = nb_loop{};
        if (c.kept || (c.format & 0x0FFF0000) == 0x120000) {
            ASSERT_NE(got, 0);
            EXPECT_EQ(std::memcmp(&back, &in, sizeof in), 0);
        } else {
            EXPECT_EQ(got, 0);  // 8SVX keeps nothing of an instrument but its loop
        }
        nb_close(r);
    }
}

// What a container cannot hold fails at the open, the format check gives
// the same answer, and no file is made.
TEST(HeaderWriters, RefusedFormatsCreateNoFile) {
    struct refused {
        const char* name;
        int format, channels, rate;
        const char* error;
    };
    const refused cases[] = {
        {"IRCAM rate past a float's integers", 0x0A0002, 1, (1 << 24) + 1, "stores at most 16777216"},
        {"IRCAM without channels", 0x0A0002, 0, 8000, "0 channels"},
        {"IRCAM unsigned 8-bit", 0x0A0005, 1, 8000, "Unsigned 8-bit"},
        {"IRCAM 3 channels", 0x0A0002, 3, 8000, "1, 2 or 4"},
        {"IRCAM 5 channels", 0x0A0002, 5, 8000, "1 to 4"},
        {"NIST float", 0x070006, 1, 8000, "float"},
        {"NIST with 1025 channels", 0x070002, 1025, 8000, "1 to 1024"},
        {"VOC 24-bit", 0x080003, 1, 8000, "24-bit"},
        {"VOC 256 channels", 0x080002, 256, 8000, "1 to 255"},
        {"VOC big-endian", 0x20080002, 1, 8000, "little-endian only"},
        {"8SVX 3 channels", 0x060001, 3, 8000, "1 to 2"},
        {"8SVX rate above 16 bits", 0x060001, 1, 65536, "stores at most 65535"},
        {"16SV little-endian", 0x10060002, 1, 8000, "big-endian only"},
        {"8SVX unsigned", 0x060005, 1, 8000, "Unsigned 8-bit"},
        {"AVR 3 channels", 0x120002, 3, 8000, "1 to 2"},
        {"AVR rate above 24 bits", 0x120002, 1, 1 << 24, "stores at most 16777215"},
        {"AVR 24-bit", 0x120003, 1, 8000, "24-bit"},
        {"PAF rate 0", 0x050002, 1, 0, "rate of 0"},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb_info info{};
        info.format = c.format;
        info.channels = c.channels;
        info.samplerate = c.rate;
        EXPECT_EQ(nb_open(dir.file("no").c_str(), NB_MODE_WRITE, &info), nullptr);
        const std::string why = nb_strerror(nullptr);
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
        EXPECT_EQ(nb_command(nullptr, NB_CMD_CHECK_FORMAT, &info, sizeof info), 0);
        EXPECT_EQ(std::string(nb_strerror(nullptr)), why);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    // What is written passes the check, and the format listing does not
    // call it read only.
    for (const int format : {0x0A0002, 0x070002, 0x080002, 0x060001, 0x120002, 0x050002}) {
        nb_info info{};
        info.format = format;
        info.channels = 2;
        info.samplerate = 8000;
        EXPECT_EQ(nb_command(nullptr, NB_CMD_CHECK_FORMAT, &info, sizeof info), 1) << format;
        nb_format_info fi{};
        fi.format = format & 0x0FFF0000;
        ASSERT_NE(nb_command(nullptr, NB_CMD_GET_FORMAT_INFO, &fi, sizeof fi), 0) << format;
        EXPECT_EQ(std::string(fi.name).find("read only"), std::string::npos) << fi.name;
    }
}

// An abandoned write leaves the old file as it was and nothing else, the
// scratch files of stereo and Fibonacci-delta 8SVX included.
TEST(HeaderWriters, AbandonLeavesTheOldFile) {
    temp_dir dir;
    for (const int format : {0x0A0002, 0x070002, 0x080002, 0x060001, 0x060002, 0x060050, 0x120002, 0x050002}) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << format << ", " << channels << " channels");
            const std::string path = dir.file("keep");
            write_file(path, bytes{1, 2, 3});
            nb_info info{};
            info.format = format;
            info.channels = channels;
            info.samplerate = 8000;
            nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
            ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
            const std::vector<int32_t> s = exact_samples(NB_FORMAT_PCM_16, channels, 5000);
            EXPECT_EQ(nb_writef_int(h, s.data(), 5000), 5000);
            EXPECT_EQ(nb_abandon(h), 0);
            EXPECT_EQ(read_file(path), (bytes{1, 2, 3}));
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
                      1);
        }
    }
}

// Data past what a 32-bit size or count states is refused when it comes,
// and the close then fails and makes no file: never a wrong header. The
// frames are skipped with nb_seek, so the sparse file costs no disk.
TEST(HeaderWriters, DataPastA32BitFieldFailsClearly) {
    struct big_case {
        const char* name;
        int format;
        int64_t fits;  // frames the header can state
    };
    const big_case cases[] = {
        {"AVR frame count", 0x120001, INT64_C(0xFFFFFFFF)},
        {"8SVX FORM size", 0x060001, INT64_C(0xFFFFFFFF) - 64 * 1024},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("big");
        nb_info info{};
        info.format = c.format;
        info.channels = 1;
        info.samplerate = 8000;
        nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(nb_seek(h, c.fits), c.fits);
        const int32_t one = 0;
        EXPECT_EQ(nb_writef_int(h, &one, 1), 0);
        EXPECT_NE(std::string(nb_strerror(h)).find("holds at most"), std::string::npos) << nb_strerror(h);
        EXPECT_NE(nb_close(h), 0);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

}  // namespace
