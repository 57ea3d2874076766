// The broadcast-record utilities against the real library: loudness
// measured against libebur128's own results and the EBU test signal,
// cart, cue, checksum and loudness changes read back through the library,
// the metadata as JSON (parsed by Python's json module) and the CSV round
// trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include <ebur128.h>

#include "fixture.hpp"
#include "nbe.h"
#include "nimbrel.h"
#include "stdout_capture.hpp"

using namespace fixture;

namespace {

constexpr int k_rate = 48000;

// A stereo float WAV of a 1 kHz sine at peak amplitude amp, seconds long,
// written through the library.
std::vector<float> write_sine(const std::string& path, double amp, double seconds) {
    nb_info info{0, k_rate, 2, NB_FORMAT_WAV | NB_FORMAT_FLOAT, 0, 0};
    nb_handle w = nb_open(path.c_str(), NB_MODE_WRITE, &info);
    EXPECT_NE(w, nullptr) << nb_strerror(nullptr);
    // Counts frames, not samples: 20 seconds give 960000 frames and, with two channels, 1920000
    // samples. A fraction of a frame is dropped.
    const std::size_t frames = static_cast<std::size_t>(seconds * k_rate);
    std::vector<float> samples(2 * frames);
    std::vector<double> d(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = amp * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / k_rate);
        // Both channels get the same value, rounded to float in the double buffer too. The samples
        // written to the file therefore equal the ones returned, which the 1e-9 comparison with
        // libebur128 needs.
        samples[2 * i] = samples[2 * i + 1] = static_cast<float>(v);
        d[2 * i] = d[2 * i + 1] = static_cast<float>(v);
    }
    nb_writef_double(w, d.data(), static_cast<int64_t>(frames));
    // The handle is gone after the close, so the error text is requested with a null handle.
    EXPECT_EQ(nb_close(w), 0) << nb_strerror(nullptr);
    return samples;
}

// Channel count and rate come from what the open put into info, so the measurement follows the
// file and not the constants here.
nbe_loudness measure(const std::string& path) {
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    EXPECT_NE(h, nullptr);
    nbe_loudness l{};
    EXPECT_EQ(nbe_measure_loudness(h, info.channels, info.samplerate, &l), 0);
    nb_close(h);
    return l;
}

// Holds a file open for reading until the end of the scope, which also covers an ASSERT that
// returns early. The member order matters: info is initialized first and then filled by the open
// in h's initializer. Declared the other way round, info would be cleared after the open had
// filled it.
struct opened {
    nb_info info{};
    nb_handle h;
    explicit opened(const std::string& p) : h(nb_open(p.c_str(), NB_MODE_READ, &info)) {}
    ~opened() { nb_close(h); }
};

}  // namespace

TEST(Loudness, AgreesWithLibebur128AndTheEbuSine) {
    temp_dir d;
    const std::string path = d.file("sine.wav");
    // Turns -23 dB into a linear peak amplitude, about 0.0708.
    const double amp = std::pow(10.0, -23.0 / 20.0);
    const std::vector<float> samples = write_sine(path, amp, 20.0);
    const nbe_loudness l = measure(path);
    // The EBU's stereo 1 kHz sine at -23 dBFS measures -23.0 LUFS.
    EXPECT_NEAR(l.integrated, -23.0, 0.1);
    EXPECT_NEAR(l.max_momentary, -23.0, 0.1);
    EXPECT_NEAR(l.max_short_term, -23.0, 0.1);
    EXPECT_NEAR(l.range, 0.0, 0.1);
    EXPECT_NEAR(l.true_peak, -23.0, 0.2);

    // Each of the three queries below needs its own mode flag here; one that was not requested at
    // init can't be computed later.
    ebur128_state* st = ebur128_init(2, k_rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    ASSERT_NE(st, nullptr);
    // The library counts frames, so the interleaved sample count is halved.
    ebur128_add_frames_float(st, samples.data(), samples.size() / 2);
    double integrated = 0, range = 0, p0 = 0, p1 = 0;
    ebur128_loudness_global(st, &integrated);
    ebur128_loudness_range(st, &range);
    ebur128_true_peak(st, 0, &p0);
    ebur128_true_peak(st, 1, &p1);
    ebur128_destroy(&st);
    EXPECT_NEAR(l.integrated, integrated, 1e-9);
    EXPECT_NEAR(l.range, range, 1e-9);
    // libebur128 gives true peak per channel as a linear value, so the louder channel is taken and
    // converted to decibels before comparing.
    EXPECT_NEAR(l.true_peak, 20 * std::log10(std::max(p0, p1)), 1e-9);
}

TEST(Loudness, SilenceHasNoLoudness) {
    temp_dir d;
    const std::string path = d.file("silence.wav");
    write_sine(path, 0.0, 5.0);
    const nbe_loudness l = measure(path);
    // Digital silence has no level in decibels, so the figures are minus infinity and not some low
    // number. isinf alone would accept plus infinity too, hence the sign check.
    EXPECT_TRUE(std::isinf(l.integrated) && l.integrated < 0);
    EXPECT_TRUE(std::isinf(l.true_peak) && l.true_peak < 0);
}

TEST(Loudness, AFileCutShortWhileItIsMeasuredGivesNoFigures) {
    temp_dir d;
    const std::string path = d.file("sine.wav");
    write_sine(path, 0.1, 5.0);  // 1.9 MB: read as it is measured, not at open
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(h, nullptr);
    // The cut comes after the open, so the header has already promised 240000 frames. 600000 bytes
    // hold fewer than 75000 of them at 8 bytes a frame, and the measurement runs out of data
    // midway.
    ASSERT_EQ(::truncate(path.c_str(), 600000), 0);
    nbe_loudness l{};
    EXPECT_NE(nbe_measure_loudness(h, info.channels, info.samplerate, &l), 0);
    // The handle has to keep the read error, and it must be asked before the close.
    EXPECT_NE(nb_error(h), 0);
    nb_close(h);
}

TEST(RecordChanges, CartCuesChecksumAndLoudnessReadBack) {
    temp_dir d;
    const std::string path = d.file("take.wav");
    write_sine(path, std::pow(10.0, -20.0 / 20.0), 4.0);
    record_changes c;
    // Leaves every pointer null and every flag and count at 0, apart from those set below.
    std::memset(&c, 0, sizeof c);
    c.cart_text[NBE_CART_TITLE] = "Morning News";
    c.cart_text[NBE_CART_TAG_TEXT] = "tag";
    c.cart_level_ref = "-1200";
    c.cart_post_timer[2] = "SEC1:48000";
    // Only the first colon separates frame from label, so the second cue keeps the colon in its
    // text. Frame 96000 is 2 seconds into the 4-second file.
    const char* cues[] = {"0:Top", "96000:Middle: after the break"};
    c.cues = cues;
    c.cue_count = 2;
    c.md5_embed = 1;
    c.measure_loudness = 1;
    ASSERT_TRUE(nbe_record_changes_wanted(&c));
    const std::string out = capture_stdout([&] { EXPECT_EQ(nbe_apply_record_changes(path.c_str(), &c), 0); });
    EXPECT_NE(out.find("Loudness of '" + path + "' : integrated -19.99 LUFS, range 0.00 LU, true peak -20.00 dBTP"),
              std::string::npos)
        << out;
    {
        // The inner scope closes this handle before the checksum is verified and the file is
        // rewritten byte by byte.
        opened f(path);
        ASSERT_NE(f.h, nullptr);
        nb_cart cart;
        ASSERT_EQ(nb_command(f.h, NB_CMD_GET_CART, &cart, sizeof cart), 1);
        // The title is a fixed-width field, so exactly the 12 characters of "Morning News" are
        // copied out before comparing.
        EXPECT_STREQ(std::string(cart.title, 12).c_str(), "Morning News");
        EXPECT_EQ(std::string(cart.version, 4), "0101");
        EXPECT_EQ(cart.level_ref, -1200);
        EXPECT_EQ(std::string(cart.post_timers[2].usage, 4), "SEC1");
        EXPECT_EQ(cart.post_timers[2].value, 48000);
        // The size counts the three characters of "tag" without a NUL.
        EXPECT_EQ(cart.tag_text_size, 3u);
        nb_cue_point p[3];
        // The array has room for three cues; the command returns how many the file holds, which is
        // 2.
        ASSERT_EQ(nb_command(f.h, NB_CMD_GET_CUE, p, sizeof p), 2);
        EXPECT_EQ(p[1].frame, 96000);
        EXPECT_STREQ(p[1].label, "Middle: after the break");
        nb_broadcast b;
        ASSERT_EQ(nb_command(f.h, NB_CMD_GET_BROADCAST, &b, sizeof b), 1);
        EXPECT_EQ(b.bwf_version, 2);
        // The field holds hundredths of a LUFS: -19.99 is stored as about -1999, and the tolerance
        // of 10 stands for 0.1.
        EXPECT_NEAR(b.loudness_value, -2000, 10);
        EXPECT_EQ(b.loudness_range, 0);
    }
    const std::string good = capture_stdout([&] { EXPECT_EQ(nbe_verify_checksum(path.c_str()), 0); });
    EXPECT_NE(good.find("'MD5 ' chunk"), std::string::npos) << good;
    EXPECT_NE(good.find("matches the samples"), std::string::npos) << good;
    // One sample byte changed: the stored MD5 no longer matches.
    bytes file = read_file(path);
    // The samples take 1536000 bytes, so the middle of the file falls well inside them and clear
    // of the record chunks. Flipping one bit with XOR is sure to change the byte.
    file[file.size() / 2] ^= 0x40;
    write_file(path, file);
    const std::string bad = capture_stdout([&] { EXPECT_EQ(nbe_verify_checksum(path.c_str()), 1); });
    EXPECT_NE(bad.find("Error : The 'MD5 ' chunk of '" + path + "' is "), std::string::npos) << bad;
    // A bad cue point changes nothing.
    const bytes before = read_file(path);
    record_changes wrong;
    std::memset(&wrong, 0, sizeof wrong);
    const char* bad_cue[] = {"x:label"};
    wrong.cues = bad_cue;
    wrong.cue_count = 1;
    const std::string msg = capture_stdout([&] { EXPECT_EQ(nbe_apply_record_changes(path.c_str(), &wrong), 1); });
    EXPECT_NE(msg.find("Error : A cue point is FRAME:LABEL with a frame from 0, not 'x:label'."), std::string::npos) << msg;
    // The whole file is compared byte by byte, so a refused cue list must not leave even a
    // rewritten header behind.
    EXPECT_EQ(read_file(path), before);
}

TEST(ShowMetadata, JsonIsOneObjectPerFileThatPythonReads) {
    temp_dir d;
    const std::string path = d.file("with \"quotes\".wav");
    write_sine(path, 0.1, 1.0);
    record_changes c;
    std::memset(&c, 0, sizeof c);
    // The bytes are UTF-8 for an accented word, followed by a space and a control character. JSON
    // does not allow a raw control character in a string, so the output must escape it.
    c.cart_text[NBE_CART_ARTIST] = "\xC3\xA9t\xC3\xA9 \x01";
    const char* cues[] = {"100:a \"cue\""};
    c.cues = cues;
    c.cue_count = 1;
    capture_stdout([&] { nbe_apply_record_changes(path.c_str(), &c); });
    const std::string json = capture_stdout([&] {
        EXPECT_EQ(nbe_show_metadata(path.c_str(), 1), 0);
        // A file that can't be opened returns 1 but still prints an object of its own, which the
        // script expects as the second row.
        EXPECT_EQ(nbe_show_metadata(d.file("missing.wav").c_str(), 1), 1);
    });
    const std::string json_path = d.file("out.json");
    write_file(json_path, bytes(json.begin(), json.end()));
    // The doubled backslashes reach Python as single ones, and Python turns the escapes into the
    // characters to compare with. Each line is parsed separately, so an object spread over several
    // lines would fail.
    const std::string script =
        "import json,sys\n"
        "rows=[json.loads(l) for l in open(sys.argv[1])]\n"
        "assert len(rows)==2, rows\n"
        "r=rows[0]\n"
        "assert r['cart']['artist']=='\\u00e9t\\u00e9 \\u0001', r['cart']\n"
        "assert r['cues'][0]['frame']==100 and r['cues'][0]['label']=='a \"cue\"', r['cues']\n"
        "assert r['format']['channels']==2 and r['format']['samplerate']==48000\n"
        "assert 'error' in rows[1]\n";
    const std::string py = d.file("check.py");
    write_file(py, bytes(script.begin(), script.end()));
    // A failed assert makes Python exit with a nonzero status, which system passes on. The WAV
    // path with its double quotes stays out of the shell command.
    EXPECT_EQ(std::system(("python3 '" + py + "' '" + json_path + "'").c_str()), 0) << json;
    const std::string text = capture_stdout([&] { nbe_show_metadata(path.c_str(), 0); });
    EXPECT_NE(text.find("File : " + path + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cart :\n"), std::string::npos) << text;
}

TEST(Csv, ExportThenImportOnACopyGivesTheSameRecords) {
    temp_dir d;
    // The comma in the second name forces the file column to be quoted, in the export as well as
    // in the row edited below.
    const std::string a = d.file("a.wav"), b = d.file("b,copy.wav");
    write_sine(a, 0.1, 1.0);
    write_file(b, read_file(a));  // the same file before any record
    {
        nb_info info{};
        nb_handle h = nb_open(a.c_str(), NB_MODE_RDWR, &info);
        ASSERT_NE(h, nullptr);
        // A comma, double quotes and a line break are the characters that CSV can carry only
        // inside a quoted cell.
        nb_set_string(h, NB_STR_TITLE, "A, \"quoted\" title");
        nb_set_string(h, NB_STR_COMMENT, "two\nlines");
        nb_broadcast bx;
        std::memset(&bx, 0, sizeof bx);
        std::memcpy(bx.description, "desc", 4);
        // The two halves form one 64-bit count: 1 * 4294967296 + 123 is 4294967419. An export that
        // used only the low half would lose the 1.
        bx.time_ref_low = 123;
        bx.time_ref_high = 1;
        bx.bwf_version = 2;
        bx.loudness_value = -2300;
        bx.loudness_range = 0x7FFF;
        bx.max_true_peak_level = -100;
        bx.max_momentary_loudness = 0x7FFF;
        bx.max_short_term_loudness = 0x7FFF;
        bx.umid[0] = 6;
        bx.umid[31] = 1;
        std::memcpy(bx.coding_history, "A=PCM\r\n", 7);
        // The size matches the seven characters copied, carriage return and line feed included.
        bx.coding_history_size = 7;
        nb_command(h, NB_CMD_SET_BROADCAST, &bx, sizeof bx);
        nb_cart cart;
        std::memset(&cart, 0, sizeof cart);
        std::memcpy(cart.version, "0101", 4);
        std::memcpy(cart.title, "t", 1);
        cart.level_ref = 7;
        std::memcpy(cart.post_timers[1].usage, "MRK ", 4);
        cart.post_timers[1].value = 5;
        nb_command(h, NB_CMD_SET_CART, &cart, sizeof cart);
        // Zeroing leaves the second cue's label empty, which is the case behind the "20:" looked
        // for at the end.
        nb_cue_point p[2] = {};
        p[0].id = 1;
        p[0].frame = 10;
        std::strcpy(p[0].label, "x");
        p[1].id = 2;
        p[1].frame = 20;
        nb_command(h, NB_CMD_SET_CUE, p, sizeof p);
        // The close has to succeed before the export opens the same path.
        ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
    }
    const char* paths[] = {a.c_str()};
    std::string csv = capture_stdout([&] { EXPECT_EQ(nbe_export_csv(1, paths), 0); });
    // The row names the copy instead.
    const std::size_t at = csv.find(a);
    ASSERT_NE(at, std::string::npos) << csv;
    // The new path contains a comma, so it goes in with quotes around it.
    csv.replace(at, a.size(), "\"" + b + "\"");
    const std::string csv_path = d.file("meta.csv");
    write_file(csv_path, bytes(csv.begin(), csv.end()));
    const std::string out = capture_stdout([&] { EXPECT_EQ(nbe_import_csv(csv_path.c_str()), 0); });
    // The header counts as row 1, so the first data row is row 2.
    EXPECT_NE(out.find("Row 2 : '" + b + "' updated"), std::string::npos) << out;
    const char* both[] = {a.c_str(), b.c_str()};
    const std::string again = capture_stdout([&] { nbe_export_csv(2, both); });
    // The rows (a comment of two lines makes each row two lines) differ
    // only in the file column.
    const std::size_t row_a = again.find("\r\n" + a + ",");
    const std::size_t row_b = again.find("\r\n\"" + b + "\",");
    ASSERT_NE(row_a, std::string::npos) << again;
    ASSERT_NE(row_b, std::string::npos) << again;
    ASSERT_LT(row_a, row_b);
    // Skips the line break and the path, leaving the text from the comma after the path up to the
    // line break before the second row.
    const std::string rest_a = again.substr(row_a + 2 + a.size(), row_b - row_a - 2 - a.size());
    // Four characters are skipped besides the path: carriage return, line feed and the two quotes.
    std::string rest_b = again.substr(row_b + 4 + b.size());
    ASSERT_TRUE(rest_b.ends_with("\r\n"));
    // The first row's text was cut before its line break, so the second has to lose its own before
    // the two can be equal.
    rest_b.resize(rest_b.size() - 2);
    EXPECT_EQ(rest_a, rest_b) << again;
    EXPECT_NE(rest_a.find("\"A, \"\"quoted\"\" title\""), std::string::npos) << again;
    EXPECT_NE(rest_a.find("10:x | 20:"), std::string::npos) << again;
    // A row that fails is reported and the others go on.
    const std::string bad_csv = "file,title\r\n" + d.file("none.wav") + ",x\r\n" + a + ",new title\r\n";
    write_file(csv_path, bytes(bad_csv.begin(), bad_csv.end()));
    // One failing row makes the result 1, yet the row after it is still applied, as the title read
    // back below shows.
    const std::string msg = capture_stdout([&] { EXPECT_EQ(nbe_import_csv(csv_path.c_str()), 1); });
    EXPECT_NE(msg.find("Error : Row 2 : not able to open"), std::string::npos) << msg;
    opened f(a);
    EXPECT_STREQ(nb_get_string(f.h, NB_STR_TITLE), "new title");
}

// Texts a spreadsheet would run as formulas are written with an apostrophe
// before them, numbers are not, and the import drops exactly the
// apostrophe the export added.
TEST(Csv, FormulaLikeTextsAreGuardedAndComeBackUnchanged) {
    // A text that starts with =, +, - or @ gets an apostrophe unless it is a plain number such as
    // -3.5. One that already starts with an apostrophe and then such a sign gets a second, or the
    // import would strip the one that belongs to it. An apostrophe before an ordinary letter needs
    // no guard and must survive the import.
    struct row {
        const char* text;
        const char* cell;  // as the export writes it (before CSV quoting)
    };
    const row rows[] = {
        {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"+1+cmd", "'+1+cmd"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"'=already marked", "''=already marked"},
        {"-3.5", "-3.5"},
        {"'plain apostrophe", "'plain apostrophe"},
    };
    // Title, copyright, artist, comment, date, album, genre: one text each.
    const int ids[] = {1, 2, 4, 5, 6, 7, 8};
    temp_dir d;
    const std::string a = d.file("a.wav"), b = d.file("b.wav");
    write_sine(a, 0.1, 0.1);
    write_file(b, read_file(a));
    {
        nb_info info{};
        nb_handle h = nb_open(a.c_str(), NB_MODE_RDWR, &info);
        ASSERT_NE(h, nullptr);
        for (std::size_t i = 0; i < std::size(rows); ++i) nb_set_string(h, ids[i], rows[i].text);
        ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
    }
    const char* paths[] = {a.c_str()};
    std::string csv = capture_stdout([&] { EXPECT_EQ(nbe_export_csv(1, paths), 0); });
    for (const row& r : rows) {
        std::string quoted = r.cell;
        if (quoted.find_first_of(",\"") != std::string::npos) {
            std::string q = "\"";
            for (char c : quoted) q += c == '"' ? std::string("\"\"") : std::string(1, c);
            quoted = q + "\"";
        }
        // The commas on both sides make this match a whole cell, so "-2+3" without its apostrophe
        // can't pass as part of "'-2+3".
        EXPECT_NE(csv.find("," + quoted + ","), std::string::npos) << r.text << "\n" << csv;
    }
    // This name has no comma, so it replaces the path without quotes.
    csv.replace(csv.find(a), a.size(), b);
    const std::string csv_path = d.file("meta.csv");
    write_file(csv_path, bytes(csv.begin(), csv.end()));
    capture_stdout([&] { EXPECT_EQ(nbe_import_csv(csv_path.c_str()), 0); });
    opened f(b);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const char* s = nb_get_string(f.h, ids[i]);
        // A string missing from the file is compared as an empty one, which fails because no row
        // is empty.
        EXPECT_STREQ(s ? s : "", rows[i].text);
    }
}
