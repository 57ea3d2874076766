// The extension map and its listing, against the stand-in library.

#include "nbe.h"
#include "stand_in.hpp"
#include "stdout_capture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(FileTypeOfExt, Extensions)
{
    // The text after the last dot counts, even when that dot is in a directory: "dir.d/file" has
    // the unknown extension "d/file". Case is ignored, and "aif" needs only to be how the
    // extension begins, while "wav" has to match in full.
    struct {
        const char *path;
        int format;
        // The upper half comes from the map's row and the lower half from the caller's codec,
        // unless the row brings its own: "tone.gsm" with 0x0002 gives 0x00040020. The caller's
        // endianness is dropped and the row's kept, so "x.paf" with 0x10000002 gives 0x20050002. A
        // path without a dot gives 0. An extension the map lacks, or an empty one, gives
        // 0x00010003 whatever the codec asked for.
        int expected;
    } const cases[] = {
        {"song.WAV", 0x0002, 0x00010002},
        {"song.wav", 0, 0x00010000},
        {"song.wav", 0x30170004, 0x00010004},  // only the caller's codec counts
        {"take.aif", 0x0003, 0x00020003},
        {"take.aiff", 0x0003, 0x00020003},
        {"take.AIFC", 0x0003, 0x00020003},
        {"take.aifx", 0x0003, 0x00020003},
        {"take.ai", 0x0003, 0x00010003},
        {"tone.gsm", 0x0002, 0x00040020},
        {"tone.gsm", 0x20000006, 0x00040020},
        {"tone.vox", 0, 0x00040021},
        {"clip.opus", 0x0002, 0x00200064},
        {"clip.OPUS", 0, 0x00200064},
        {"x.paf", 0x10000002, 0x20050002},
        {"x.fap", 0x0002, 0x10050002},
        {"x.wavex", 0x0002, 0x00130002},
        {"x.Mat", 0x0002, 0x000C0002},
        {"x.mat4", 0x0002, 0x000C0002},
        {"x.mat5", 0x0002, 0x000D0002},
        {"x.sph", 0x0002, 0x00070002},
        {"x.sf", 0x0006, 0x000A0006},
        {"x.prc", 0x0002, 0x00190002},
        {"x.oga", 0x0060, 0x00200060},
        {"x.rf64", 0x0004, 0x00220004},
        {"/music/a.b/x.flac", 0x0002, 0x00170002},
        {"README", 0x0002, 0},
        {"dir/README", 0x0002, 0},
        {"name.", 0x0002, 0x00010003},
        {"a.wav.gz", 0x0002, 0x00010003},
        {"dir.d/file", 0x0002, 0x00010003},
        {"x.mp3", 0x30170007, 0x00010003},
        {".wav", 0x0002, 0x00010002},
        // Longer than 15 characters: judged by the first 15.
        {"x.aiffffffffffffffffff", 0x0004, 0x00020004},
        {"x.wavxxxxxxxxxxxxxxxxx", 0x0004, 0x00010003},
        {"x.abcdefghijklmnowav", 0x0004, 0x00010003},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(nbe_file_type_of_ext(c.path, c.format), c.expected);
    }
}

TEST(FileTypeOfExt, CallsNothingOfTheLibrary)
{
    stand_in::reset();
    nbe_file_type_of_ext("a.wav", 2);
    EXPECT_TRUE(stand_in::lib.calls.empty());
}

// The map's rows in order: extension and format code.
struct row {
    const char *extension;
    // The low 16 bits are nonzero in the rows that fix the codec: gsm, vox and opus.
    int format;
};
// The tests below use positions in this table as line numbers of the listing, such as 5 for gsm
// and 32 for opus. Two extensions may share a code, as au and snd do, and each is still asked
// about.
const row k_rows[] = {
    {"wav", 0x00010000},   {"aif", 0x00020000},  {"au", 0x00030000},   {"snd", 0x00030000},
    {"raw", 0x00040000},   {"gsm", 0x00040020},  {"vox", 0x00040021},  {"paf", 0x20050000},
    {"fap", 0x10050000},   {"svx", 0x00060000},  {"nist", 0x00070000}, {"sph", 0x00070000},
    {"voc", 0x00080000},   {"ircam", 0x000A0000}, {"sf", 0x000A0000},  {"w64", 0x000B0000},
    {"mat", 0x000C0000},   {"mat4", 0x000C0000}, {"mat5", 0x000D0000}, {"pvf", 0x000E0000},
    {"xi", 0x000F0000},    {"htk", 0x00100000},  {"sds", 0x00110000},  {"avr", 0x00120000},
    {"wavex", 0x00130000}, {"sd2", 0x00160000},  {"flac", 0x00170000}, {"caf", 0x00180000},
    {"wve", 0x00190000},   {"prc", 0x00190000},  {"ogg", 0x00200000},  {"oga", 0x00200000},
    {"opus", 0x00200064},  {"mpc", 0x00210000},  {"rf64", 0x00220000},
};

// The codes the listing must ask about, in order: each row's code, and
// after it the codec alone where the row fixes one.
std::vector<int> expected_queries()
{
    std::vector<int> codes;
    for (const row &r : k_rows) {
        codes.push_back(r.format);
        // The gsm row adds 0x00040020 and then 0x0020. Three such rows on top of 35 make the 38
        // queries.
        if ((r.format & 0xFFFF) != 0)
            codes.push_back(r.format & 0xFFFF);
    }
    return codes;
}

// Looks at the whole record since the last reset, so it has to run after exactly one listing.
void expect_queries_made()
{
    std::vector<int> asked;
    for (const stand_in::call *c : stand_in::calls_of(stand_in::op::command)) {
        EXPECT_EQ(c->file, nullptr);
        EXPECT_EQ(c->cmd, NB_CMD_GET_FORMAT_INFO);
        EXPECT_NE(c->cmd_data, nullptr);
        EXPECT_EQ(c->cmd_size, static_cast<int>(sizeof(nb_format_info)));
        asked.push_back(c->format);
    }
    EXPECT_EQ(asked.size(), 38u);
    EXPECT_EQ(asked, expected_queries());
    // Counts calls of every kind, so a call other than these commands shows too.
    EXPECT_EQ(stand_in::lib.calls.size(), 38u);
}

TEST(DumpFormatMap, LibraryThatNamesNothing)
{
    stand_in::reset();
    const std::vector<std::string> lines = split_lines(capture_stdout(nbe_dump_format_map));

    ASSERT_EQ(lines.size(), 35u);
    EXPECT_EQ(lines[0], "        wav        : ????");
    EXPECT_EQ(lines[5], "        gsm        : ???? ????");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "        %-10s : ????%s", k_rows[i].extension,
                      (k_rows[i].format & 0xFFFF) != 0 ? " ????" : "");
        EXPECT_EQ(lines[i], expected) << "row " << i + 1;
    }
    expect_queries_made();
}

TEST(DumpFormatMap, LibraryThatNamesEverything)
{
    stand_in::reset();
    // Each code gets a name made from its own digits, so an answer printed on the wrong row or in
    // the wrong half shows. Codes that occur twice just get the same name again.
    for (int code : expected_queries()) {
        char name[32];
        std::snprintf(name, sizeof name, "name of %08X", static_cast<unsigned>(code));
        stand_in::lib.names[code] = name;
    }
    const std::string text = capture_stdout(nbe_dump_format_map);
    const std::vector<std::string> lines = split_lines(text);

    ASSERT_EQ(lines.size(), 35u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(lines[0], "        wav        : name of 00010000");
    EXPECT_EQ(lines[7], "        paf        : name of 20050000");
    EXPECT_EQ(lines[13], "        ircam      : name of 000A0000");
    EXPECT_EQ(lines[32], "        opus       : name of 00200064 name of 00000064");
    EXPECT_EQ(lines[6], "        vox        : name of 00040021 name of 00000021");
    EXPECT_EQ(text.find("????"), std::string::npos);
    expect_queries_made();
}

// A row's format may have a name while its codec has none, and the other
// way round; each query's answer stands on its own.
TEST(DumpFormatMap, LibraryThatNamesSomeCodes)
{
    stand_in::reset();
    // The gsm row's first query is named and its second, 0x0020, is not; the vox row below is the
    // reverse, with only 0x0021 named.
    stand_in::lib.names[0x00040020] = "RAW";
    stand_in::lib.names[0x00000021] = "Vox";
    const std::vector<std::string> lines = split_lines(capture_stdout(nbe_dump_format_map));

    ASSERT_EQ(lines.size(), 35u);
    EXPECT_EQ(lines[5], "        gsm        : RAW ????");
    EXPECT_EQ(lines[6], "        vox        : ???? Vox");
    EXPECT_EQ(lines[7], "        paf        : ????");
}

} // namespace
