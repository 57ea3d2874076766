// nimbrel-scan run as a process over fixture trees, against the real
// library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers.hpp"
#include "fixture.hpp"
#include "process.hpp"

using namespace fixture;
using json = nlohmann::json;

namespace {

proc::outcome scan(const std::vector<std::string>& args, const proc::how& h = {}) {
    return proc::run(NIMBREL_SCAN, args, h);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<json> records(const std::string& out) {
    std::vector<json> r;
    for (const auto& l : lines_of(out)) r.push_back(json::parse(l));
    return r;
}

// Two channels: the left one peaks at half of full scale, the right one at
// a quarter.
const int k_frames = 800;
std::vector<int32_t> stereo16() {
    std::vector<int32_t> s;
    for (int i = 0; i < k_frames; ++i) {
        s.push_back((i % 2 ? -1 : 1) * (i % 7 == 3 ? 16384 : 1000));
        s.push_back((i % 2 ? 1 : -1) * (i % 5 == 2 ? 8192 : 500));
    }
    return s;
}

bytes s16(const std::vector<int32_t>& v, bool big_endian) {
    builder b(big_endian);
    for (int32_t x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

// The cells of one CSV line, as written (apostrophes included).
std::vector<std::string> csv_cells(const std::string& line) {
    std::vector<std::string> cells;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted && ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            cur += '"';
            ++i;
        } else if (ch == '"') {
            quoted = !quoted;
        } else if (ch == ',' && !quoted) {
            cells.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    cells.push_back(cur);
    return cells;
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }
bool quietly(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

struct made {
    std::string name;
    std::string container, codec;
    int rate;
    int64_t frames;  // -1: not checked (lossy codecs pad)
    double tolerance_db;  // of the two channels' peaks; 0: exact
};

// Writes one file of each container family into dir; compressed ones
// through the Debian encoders when they are there.
std::vector<made> make_families(const temp_dir& dir) {
    const auto samples = stereo16();
    std::vector<made> m;
    write_file(dir.file("a.wav"), pcm_wav(2, 8000, 16, samples));
    m.push_back({"a.wav", "WAV", "16 bit PCM", 8000, k_frames, 0});
    write_file(dir.file("b.aiff"), aiff_pcm(2, 8000, 16, samples));
    m.push_back({"b.aiff", "AIFF", "16 bit PCM", 8000, k_frames, 0});
    au_header au;
    au.encoding = 3;
    au.channels = 2;
    write_file(dir.file("c.au"), au_file(au, s16(samples, true)));
    m.push_back({"c.au", "AU", "16 bit PCM", 8000, k_frames, 0});
    write_file(dir.file("d.caf"), caf_file({caf_chunk("desc", caf_desc(8000, "lpcm", 0, 4, 1, 2, 16)),
                                            caf_chunk("data", caf_data(s16(samples, true)))}));
    m.push_back({"d.caf", "CAF", "16 bit PCM", 8000, k_frames, 0});
    write_file(dir.file("e.w64"), w64_file({w64_chunk("fmt ", fmt_body(1, 2, 8000, 16)),
                                            w64_chunk("data", s16(samples, false))}));
    m.push_back({"e.w64", "W64", "16 bit PCM", 8000, k_frames, 0});
    {
        const bytes data = s16(samples, false);
        const std::vector<bytes> chunks{chunk("fmt ", fmt_body(1, 2, 8000, 16)), chunk("data", data, false, 0xFFFFFFFF)};
        std::size_t total = 12 + 8 + 28;
        for (const auto& c : chunks) total += c.size();
        write_file(dir.file("f.rf64"), rf64_file(ds64_body(total - 8, data.size(), k_frames), chunks));
        m.push_back({"f.rf64", "RF64", "16 bit PCM", 8000, k_frames, 0});
    }
    const std::string src = dir.file("source.tmp");
    write_file(src, pcm_wav(2, 8000, 16, samples));
    if (have("flac") && quietly("flac -s -f -o '" + dir.file("g.flac") + "' '" + src + "'"))
        m.push_back({"g.flac", "FLAC", "16 bit PCM", 8000, k_frames, 0});
    if (have("oggenc") && quietly("oggenc -Q -o '" + dir.file("h.ogg") + "' '" + src + "'"))
        m.push_back({"h.ogg", "OGG", "Vorbis", 8000, -1, 1.5});
    if (have("opusenc") && quietly("opusenc --quiet '" + src + "' '" + dir.file("i.opus") + "'"))
        m.push_back({"i.opus", "OGG", "Opus", 48000, -1, 1.5});
    std::remove(src.c_str());
    return m;
}

}  // namespace

TEST(NimbrelScan, JsonRecordOfEveryContainerFamily) {
    temp_dir dir;
    const auto families = make_families(dir);
    const auto r = scan({"--json", "-r", dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto recs = records(r.out);
    ASSERT_EQ(recs.size(), families.size()) << r.out;
    for (std::size_t i = 0; i < families.size(); ++i) {
        const made& f = families[i];
        const json& j = recs[i];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(j["path"], dir.file(f.name));
        EXPECT_EQ(j["status"], "ok");
        EXPECT_EQ(j["size"], static_cast<uint64_t>(read_file(dir.file(f.name)).size()));
        EXPECT_EQ(j["container"], f.container);
        EXPECT_EQ(j["codec"], f.codec);
        EXPECT_EQ(j["samplerate"], f.rate);
        EXPECT_EQ(j["channels"], 2);
        if (f.frames >= 0) {
            EXPECT_EQ(j["frames"], f.frames);
            EXPECT_DOUBLE_EQ(j["duration"].get<double>(), static_cast<double>(f.frames) / f.rate);
        }
        ASSERT_EQ(j["peak"].size(), 2u);
        EXPECT_NEAR(j["peak_dbfs"][0].get<double>(), -6.02, f.tolerance_db + 0.005);
        EXPECT_NEAR(j["peak_dbfs"][1].get<double>(), -12.04, f.tolerance_db + 0.005);
        EXPECT_EQ(j["peak_overall"], j["peak"][0]);
        if (f.tolerance_db == 0) {
            EXPECT_EQ(j["peak"][0], 0.5);
            EXPECT_EQ(j["peak"][1], 0.25);
        }
        EXPECT_EQ(j["warnings"], json::array());
        EXPECT_EQ(j["broadcast"], nullptr);
        EXPECT_EQ(j["loops"], 0);
        const std::string format = j["format"];
        EXPECT_EQ(format.size(), 10u);
    }
}

// A BWF, a file with warnings, a failure, a float file over full scale, a
// silent file: their JSON records and the same fields in the CSV.
TEST(NimbrelScan, RecordsOfSpecialFilesInJsonAndCsv) {
    temp_dir dir;
    bext_fields bx;
    bx.description = "Take 7, scene 12";
    bx.originator = "Recorder";
    bx.originator_ref = "REF-0007";
    bx.date = "2026-03-04";
    bx.time = "10:03:22";
    bx.time_ref = 8000ull * (10 * 3600 + 3 * 60 + 22);  // 10:03:22 at 8000 Hz
    bx.version = 1;
    bytes info = builder().id("INFO").b;
    const bytes inam = chunk("INAM", builder().text("Dawn chorus, take 7", 20).b);
    info.insert(info.end(), inam.begin(), inam.end());
    write_file(dir.file("1-bwf.wav"),
               pcm_wav(2, 8000, 16, stereo16(), {chunk("bext", bext_body(bx)), chunk("LIST", info)}));

    bytes warned = pcm_wav(1, 8000, 16, {100, -200, 300});
    warned[4] = 0xF0;  // a RIFF size far past the end of the file
    write_file(dir.file("2-warned.wav"), warned);

    write_file(dir.file("3-broken.wav"), riff_wave({chunk("data", bytes(8, 0))}));

    builder fl;
    // A NaN never makes the peak.
    for (float v : {0.25f, -1.5f, 0.5f, 0.75f, std::nanf(""), 0.1f, 0.0f, 0.0f, 0.0f, 0.0f}) fl.f32(v);
    write_file(dir.file("4-float.wav"), riff_wave({chunk("fmt ", fmt_body(3, 2, 8000, 32)), chunk("data", fl.b)}));

    write_file(dir.file("5-silent.wav"), pcm_wav(1, 8000, 16, std::vector<int32_t>(16, 0)));

    // Samples that end early: the record shows what was read, as a failure.
    bool cut = false;
    if (have("flac")) {
        std::vector<int32_t> long_one;
        for (int i = 0; i < 60; ++i) {
            const auto s = stereo16();
            long_one.insert(long_one.end(), s.begin(), s.end());
        }
        const std::string src = dir.file("long.tmp"), flac = dir.file("long.flac");
        write_file(src, pcm_wav(2, 8000, 16, long_one));
        if (quietly("flac -s -f -o '" + flac + "' '" + src + "'")) {
            bytes b = read_file(flac);
            b.resize(b.size() * 6 / 10);
            write_file(dir.file("6-cut.flac"), b);
            cut = true;
        }
        std::remove(src.c_str());
        std::remove(flac.c_str());
    }

    const auto r = scan({"--json", "-r", dir.path()});
    EXPECT_EQ(r.status, 1);  // the broken file
    const auto recs = records(r.out);
    ASSERT_EQ(recs.size(), cut ? 6u : 5u) << r.out;
    if (cut) {
        EXPECT_EQ(recs[5]["status"], "failed");
        EXPECT_EQ(recs[5]["frames"], 60 * k_frames);
        EXPECT_NE(recs[5]["error"].get<std::string>().find("could not be read to the end"), std::string::npos);
        EXPECT_EQ(recs[5]["peak_dbfs"][0], -6.02);
    }

    const json& bwf = recs[0];
    EXPECT_EQ(bwf["status"], "ok");
    EXPECT_EQ(bwf["broadcast"]["description"], "Take 7, scene 12");
    EXPECT_EQ(bwf["broadcast"]["originator"], "Recorder");
    EXPECT_EQ(bwf["broadcast"]["origination_ref"], "REF-0007");
    EXPECT_EQ(bwf["broadcast"]["origination_date"], "2026-03-04");
    EXPECT_EQ(bwf["broadcast"]["origination_time"], "10:03:22");
    EXPECT_EQ(bwf["broadcast"]["time_reference"], bx.time_ref);
    EXPECT_EQ(bwf["broadcast"]["time_of_day"], "10:03:22.000");
    EXPECT_EQ(bwf["broadcast"]["version"], 1);
    EXPECT_EQ(bwf["strings"]["title"], "Dawn chorus, take 7");

    const json& w = recs[1];
    EXPECT_EQ(w["status"], "ok");
    ASSERT_EQ(w["warnings"].size(), 1u) << w.dump();
    EXPECT_NE(w["warnings"][0].get<std::string>().find("RIFF size"), std::string::npos);
    EXPECT_EQ(w["peak_overall"], 300.0 / 32768.0);

    const json& b = recs[2];
    EXPECT_EQ(b["status"], "failed");
    EXPECT_NE(b["error"].get<std::string>().find("no 'fmt ' chunk"), std::string::npos) << b.dump();
    EXPECT_FALSE(b.contains("container"));

    const json& f = recs[3];
    EXPECT_EQ(f["codec"], "32 bit float");
    EXPECT_EQ(f["peak"], json::array({0.5, 1.5}));
    EXPECT_EQ(f["peak_dbfs"][1], 3.52);  // over full scale, not clipped

    const json& s = recs[4];
    EXPECT_EQ(s["peak_overall"], 0.0);
    EXPECT_EQ(s["peak_overall_dbfs"], nullptr);

    // The CSV: a header, then one row per file with the same values.
    const auto c = scan({"--csv", "-r", dir.path()});
    EXPECT_EQ(c.status, 1);
    const auto rows = lines_of(c.out);
    ASSERT_EQ(rows.size(), cut ? 7u : 6u) << c.out;
    const auto split = csv_cells;
    const auto head = split(rows[0]);
    auto col = [&](int row, const std::string& name) {
        const auto at = std::find(head.begin(), head.end(), name);
        EXPECT_NE(at, head.end()) << name;
        const auto cells = split(rows[static_cast<std::size_t>(row)]);
        EXPECT_EQ(cells.size(), head.size());
        const auto i = static_cast<std::size_t>(at - head.begin());
        return i < cells.size() ? cells[i] : std::string();
    };
    EXPECT_EQ(col(1, "path"), dir.file("1-bwf.wav"));
    EXPECT_EQ(col(1, "description"), "Take 7, scene 12");
    EXPECT_EQ(col(1, "time_of_day"), "10:03:22.000");
    EXPECT_EQ(col(1, "title"), "Dawn chorus, take 7");
    EXPECT_EQ(col(1, "peak_dbfs"), "-6.02;-12.04");
    EXPECT_EQ(col(1, "frames"), "800");
    EXPECT_EQ(col(2, "warnings"), w["warnings"][0].get<std::string>());
    EXPECT_EQ(col(3, "status"), "failed");
    EXPECT_EQ(col(3, "error"), b["error"].get<std::string>());
    EXPECT_EQ(col(4, "peak"), "0.5;1.5");
    EXPECT_EQ(col(5, "peak_overall_dbfs"), "-inf");

    // The text table: a title line, then one line per file.
    const auto t = scan({"-r", dir.path()});
    const auto tl = lines_of(t.out);
    ASSERT_EQ(tl.size(), cut ? 7u : 6u) << t.out;
    EXPECT_EQ(tl[0].rfind("STATUS", 0), 0u);
    EXPECT_NE(tl[1].find("-6.02"), std::string::npos);
    EXPECT_NE(tl[3].find("failed"), std::string::npos);
    EXPECT_NE(tl[3].find("no 'fmt ' chunk"), std::string::npos);
}

// The peaks come from the library's own scan of the sample words, and
// from doubles when the loudness is measured too: both give the same
// peaks, bit for bit, for every width, the most negative sample, odd
// lengths and channel counts, G.711 and 8-bit unsigned data.
TEST(NimbrelScan, IntegerAndFloatingPointReadsGiveTheSamePeaks) {
    struct row {
        uint16_t tag, bits, channels;
        int frames;
    };
    const row rows[] = {
        {1, 8, 1, 7},   {1, 16, 1, 1},  {1, 16, 2, 17},  {1, 24, 3, 33},
        {1, 32, 5, 41}, {1, 16, 8, 25}, {6, 8, 2, 19},   {7, 8, 3, 23},
        {1, 16, 1, 999}, {1, 16, 2, 1000}, {1, 24, 2, 517},
    };
    temp_dir dir;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        std::vector<int32_t> s;
        const int64_t full = int64_t{1} << (r.bits - 1);
        for (int k = 0; k < r.frames * r.channels; ++k) {
            int64_t v = (k * 7919) % full - full / 2;
            if (k == r.frames * r.channels / 2) v = -full;  // the most negative
            s.push_back(r.bits == 8 ? static_cast<int32_t>((v + 128) & 0xFF) : static_cast<int32_t>(v));
        }
        bytes b = pcm_wav(r.channels, 48000, r.bits, s);
        if (r.tag != 1) b[20] = static_cast<uint8_t>(r.tag);  // A-law or u-law bytes
        write_file(dir.file("f" + std::to_string(i) + ".wav"), b);
    }
    const auto ints = records(scan({"--json", "-r", dir.path()}).out);
    const auto doubles = records(scan({"--json", "--loudness", "-r", dir.path()}).out);
    ASSERT_EQ(ints.size(), std::size(rows));
    ASSERT_EQ(doubles.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(ints[i]["status"], "ok") << ints[i].dump();
        EXPECT_EQ(ints[i]["peak"], doubles[i]["peak"]) << ints[i]["path"];
        EXPECT_GT(ints[i]["peak_overall"].get<double>(), 0.0);
    }
}

// Texts from files come out of the JSON writer as they went in: quotes,
// backslashes and control characters escaped, UTF-8 as it is, and bytes
// that are no UTF-8 read as Latin-1.
TEST(NimbrelScan, JsonTextsAreEscaped) {
    struct row {
        std::string stored, read;
    };
    const std::vector<row> rows = {
        {"a \"quote\" and a \\ backslash", "a \"quote\" and a \\ backslash"},
        {"tab\tnew line\nbell\x07 unit\x1f", "tab\tnew line\nbell\x07 unit\x1f"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x9C\x93", "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93"},
        {"caf\xE9", "caf\xC3\xA9"},
    };
    temp_dir dir;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bytes info = builder().id("INFO").b;
        const std::string& t = rows[i].stored;
        const bytes inam = chunk("INAM", builder().text(t, t.size() + 1).b);
        info.insert(info.end(), inam.begin(), inam.end());
        write_file(dir.file("t" + std::to_string(i) + ".wav"), pcm_wav(1, 8000, 16, {1, -1}, {chunk("LIST", info)}));
    }
    const auto r = scan({"--json", "-r", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(json::parse(lines[i])["strings"]["title"], rows[i].read) << lines[i];
    EXPECT_NE(lines[1].find("bell\\u0007 unit\\u001f"), std::string::npos) << lines[1];
}

TEST(NimbrelScan, WalkOrderLinksAndPassedOver) {
    temp_dir dir;
    const bytes wav = pcm_wav(1, 8000, 16, {1, 2, 3});
    mkdir(dir.file("b").c_str(), 0755);
    mkdir(dir.file("b/c").c_str(), 0755);
    write_file(dir.file("b/c/z.wav"), wav);
    write_file(dir.file("b/a.wav"), wav);
    write_file(dir.file("a.wav"), wav);
    write_file(dir.file("notes.txt"), bytes{'h', 'i', '\n'});
    write_file(dir.file("empty.wav"), bytes{});
    ASSERT_EQ(symlink("a.wav", dir.file("link.wav").c_str()), 0);
    ASSERT_EQ(symlink("..", dir.file("b/up").c_str()), 0);  // a loop under -L

    auto paths = [](const proc::outcome& r) {
        std::vector<std::string> p;
        for (const auto& j : records(r.out)) p.push_back(j["path"].get<std::string>() + " " + j["status"].get<std::string>());
        return p;
    };
    const std::string d = dir.path();
    auto r = scan({"--json", "-r", d});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(paths(r), (std::vector<std::string>{d + "/a.wav ok", d + "/b/a.wav ok", d + "/b/c/z.wav ok"}));

    r = scan({"--json", "-r", "--all", d});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(paths(r), (std::vector<std::string>{d + "/a.wav ok", d + "/b/a.wav ok", d + "/b/c/z.wav ok",
                                                  d + "/b/up skipped", d + "/empty.wav skipped",
                                                  d + "/link.wav skipped", d + "/notes.txt skipped"}));

    // -L follows the link to a file and stops at the link back up.
    r = scan({"--json", "-r", "-L", "--all", d});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(paths(r), (std::vector<std::string>{d + "/a.wav ok", d + "/b/a.wav ok", d + "/b/c/z.wav ok",
                                                  d + "/b/up skipped", d + "/empty.wav skipped",
                                                  d + "/link.wav ok", d + "/notes.txt skipped"}));

    // What is named is reported whatever it is; a folder needs -r.
    r = scan({"--json", dir.file("notes.txt"), dir.file("link.wav"), d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(paths(r), (std::vector<std::string>{d + "/notes.txt failed", d + "/link.wav ok", d + " failed"}));
}

// Names that agree in their first eight bytes or more, that begin one
// another, and that hold bytes past ASCII: a folder is walked in the byte
// order of its names.
TEST(NimbrelScan, FolderNamesInTheOrderOfTheirBytes) {
    temp_dir dir;
    const bytes wav = pcm_wav(1, 8000, 16, {1, 2, 3});
    std::vector<std::string> names{"take_0001_final.wav", "take_0001.wav", "take_0001_final", "take_000",
                                   "take_0001_fina",      "take_0002.wav", "Take.wav",         "t",
                                   "take",                "takeover.wav",  "\xc3\xa9t\xc3\xa9.wav", "take_0001_final.wav~",
                                   "take\x7f",            "take\x80"};
    for (const auto& n : names) write_file(dir.file(n), wav);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const auto& n : names) expected.push_back(dir.file(n));
    for (const char* jobs : {"-j1", "-j4"}) {
        const auto r = scan({"--json", "-r", jobs, dir.path()});
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::string> got;
        for (const auto& j : records(r.out))
            got.push_back(j.contains("path_hex") ? std::string() : j["path"].get<std::string>());
        // The name that is no UTF-8 is known by its hex form.
        std::vector<std::string> want;
        for (const auto& p : expected) want.push_back(p.find('\x80') != std::string::npos ? std::string() : p);
        EXPECT_EQ(got, want) << jobs;
    }
}

TEST(NimbrelScan, ManyThreadsGiveTheOrderOfOne) {
    temp_dir dir;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.wav", i);
        std::vector<int32_t> s(static_cast<std::size_t>(50 + (i * 37) % 2000), static_cast<int16_t>(i * 97));
        bytes b = pcm_wav(1, 8000 + i, 16, s);
        if (i % 23 == 0) b.resize(30);      // cut short: a failure
        if (i % 31 == 0) b = {'t', 'x', 't'};  // no sound file: passed over
        write_file(dir.file(name), b);
    }
    for (const char* form : {"--json", "--csv"}) {
        SCOPED_TRACE(form);
        const auto one = scan({form, "-r", "-j", "1", dir.path()});
        const auto eight = scan({form, "-r", "-j", "8", dir.path()});
        const auto loose = scan({form, "-r", "-j8", "--unordered", dir.path()});
        EXPECT_EQ(one.status, 1);
        EXPECT_EQ(eight.status, 1);
        EXPECT_EQ(loose.status, 1);
        EXPECT_GT(lines_of(one.out).size(), 250u);
        EXPECT_EQ(eight.out, one.out);
        auto sorted = [](std::vector<std::string> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(sorted(lines_of(loose.out)), sorted(lines_of(one.out)));
    }
}

// More entries than the run keeps between the walk and the printing (its
// slots are used again and again, and the walk waits for the printing),
// over several folders, with sound files, failures and files passed over
// among them.
TEST(NimbrelScan, MoreEntriesThanTheWindowKeepTheirOrder) {
    temp_dir dir;
    const bytes wav = pcm_wav(1, 8000, 16, {5, -7, 9});
    bytes cut = wav;
    cut.resize(30);
    const bytes text{'t', 'x', 't'};
    write_file(dir.file("wav"), wav);
    write_file(dir.file("cut"), cut);
    write_file(dir.file("text"), text);
    // Names linked to three files: quicker to make than 40,000 files.
    int n = 0;
    for (int d = 0; d < 5; ++d) {
        const std::string sub = dir.file("d" + std::to_string(d));
        mkdir(sub.c_str(), 0755);
        for (int i = 0; i < 8000; ++i, ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "/n%05d", (i * 7919) % 8000);
            const char* from = n % 97 == 0 ? "wav" : n % 101 == 0 ? "cut" : "text";
            ASSERT_EQ(::link(dir.file(from).c_str(), (sub + name).c_str()), 0) << sub + name;
        }
    }
    for (const char* f : {"wav", "cut", "text"}) ::unlink(dir.file(f).c_str());
    const auto one = scan({"--csv", "--all", "-r", "-j1", dir.path()});
    const auto many = scan({"--csv", "--all", "-r", "-j8", dir.path()});
    const auto loose = scan({"--csv", "--all", "-r", "-j8", "--unordered", dir.path()});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(loose.status, 1);
    std::vector<std::string> lines = lines_of(one.out);
    EXPECT_EQ(lines.size(), 40001u);
    EXPECT_EQ(many.out, one.out);
    std::vector<std::string> unordered = lines_of(loose.out);
    std::sort(lines.begin(), lines.end());
    std::sort(unordered.begin(), unordered.end());
    EXPECT_EQ(unordered, lines);
}

TEST(NimbrelScan, ResumeSkipsWhatIsInTheReport) {
    temp_dir dir;
    mkdir(dir.file("tree").c_str(), 0755);
    for (int i = 0; i < 20; ++i)
        write_file(dir.file("tree/t" + std::to_string(100 + i) + ".wav"), pcm_wav(1, 8000, 16, {i, -i}));
    const std::string name_not_utf8 = dir.file("tree/\xE9t\xE9.wav");
    write_file(name_not_utf8, pcm_wav(1, 8000, 16, {7}));
    const auto full = scan({"--json", "-r", dir.file("tree")});
    ASSERT_EQ(full.status, 0);
    const auto all = lines_of(full.out);
    ASSERT_EQ(all.size(), 21u);
    const json odd = json::parse(all[20]);
    EXPECT_EQ(odd["path_hex"].get<std::string>().size(), 2 * name_not_utf8.size());

    // A report stopped after 12 records and half of the 13th (the file
    // with the name that is no UTF-8 is among the first, moved there).
    std::string report = all[20] + "\n";
    for (int i = 0; i < 11; ++i) report += all[static_cast<std::size_t>(i)] + "\n";
    report += all[11].substr(0, all[11].size() / 2);
    const std::string report_file = dir.file("report.jsonl");
    write_file(report_file, bytes(report.begin(), report.end()));

    const auto rest = scan({"--json", "-r", "--resume", report_file, dir.file("tree")});
    EXPECT_EQ(rest.status, 0);
    const std::vector<std::string> expected(all.begin() + 11, all.begin() + 20);
    EXPECT_EQ(lines_of(rest.out), expected);

    // Appended to the report itself: the cut line is closed first, and the
    // report then holds every file once.
    proc::how append;
    append.append_to = report_file;
    const auto again = scan({"--json", "-r", "--resume", report_file, dir.file("tree")}, append);
    EXPECT_EQ(again.status, 0);
    const auto b = read_file(report_file);
    std::vector<std::string> whole;
    for (const auto& l : lines_of(std::string(b.begin(), b.end())))
        if (json::accept(l)) whole.push_back(l);
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(whole), sorted(all));

    // Done: a third run finds nothing left.
    const auto none = scan({"--json", "-r", "--resume", report_file, dir.file("tree")});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    // A report that is not there yet is an empty one.
    const auto first = scan({"--json", "-r", "--resume", dir.file("none.jsonl"), dir.file("tree")});
    EXPECT_EQ(first.out, full.out);
}

// In CSV a text that a spreadsheet would run as a formula begins with an
// apostrophe, while numbers and lists of them stay as they are; a CSV
// report resumes like a JSON Lines one, also when it was cut inside a
// quoted field, and appending to it does not repeat the header.
TEST(NimbrelScan, CsvCellsAreNoFormulasAndACsvReportResumes) {
    temp_dir dir;
    mkdir(dir.file("tree").c_str(), 0755);
    bytes info = builder().id("INFO").b;
    const bytes inam = chunk("INAM", builder().text("=HYPERLINK(\"http://x\")", 22).b);
    info.insert(info.end(), inam.begin(), inam.end());
    bext_fields bx;
    bx.description = "@SUM(1)";
    bx.originator = "-3.5";
    bx.version = 1;
    const std::string odd = dir.file("tree/a, \"odd\".wav");
    write_file(odd, pcm_wav(2, 8000, 16, stereo16(), {chunk("bext", bext_body(bx)), chunk("LIST", info)}));
    for (int i = 0; i < 8; ++i)
        write_file(dir.file("tree/t" + std::to_string(100 + i) + ".wav"), pcm_wav(1, 8000, 16, {i, -i}));
    const std::string not_utf8 = dir.file("tree/\xE9t\xE9.wav");
    write_file(not_utf8, pcm_wav(1, 8000, 16, {7}));

    const auto full = scan({"--csv", "-r", dir.file("tree")});
    ASSERT_EQ(full.status, 0) << full.err;
    const auto rows = lines_of(full.out);
    ASSERT_EQ(rows.size(), 11u) << full.out;
    const auto head = csv_cells(rows[0]);
    auto cell = [&](std::size_t row, const char* name) {
        const auto cells = csv_cells(rows[row]);
        const auto at = static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
        return at < cells.size() ? cells[at] : std::string("(no such column)");
    };
    EXPECT_EQ(cell(1, "path"), odd);
    EXPECT_EQ(cell(1, "title"), "'=HYPERLINK(\"http://x\")");
    EXPECT_EQ(cell(1, "description"), "'@SUM(1)");
    EXPECT_EQ(cell(1, "originator"), "-3.5");
    EXPECT_EQ(cell(1, "peak_dbfs"), "-6.02;-12.04");
    EXPECT_EQ(cell(1, "peak_overall_dbfs"), "-6.02");
    EXPECT_EQ(cell(1, "path_hex"), "");
    EXPECT_EQ(cell(10, "path_hex").size(), 2 * not_utf8.size());

    // Stopped after the file with the name that is no UTF-8 (moved to the
    // front), four more, and half of the odd one, cut inside its quoted path.
    const std::string report_file = dir.file("report.csv");
    std::string report = rows[0] + "\n" + rows[10] + "\n";
    for (std::size_t i = 2; i < 6; ++i) report += rows[i] + "\n";
    report += rows[1].substr(0, 12);
    ASSERT_NE(rows[1].substr(0, 12).find('"'), std::string::npos);
    write_file(report_file, bytes(report.begin(), report.end()));

    const auto rest = scan({"--csv", "-r", "--resume", report_file, dir.file("tree")});
    EXPECT_EQ(rest.status, 0);
    std::vector<std::string> expected{rows[0], rows[1]};
    expected.insert(expected.end(), rows.begin() + 6, rows.begin() + 10);
    EXPECT_EQ(lines_of(rest.out), expected);

    proc::how append;
    append.append_to = report_file;
    EXPECT_EQ(scan({"--csv", "-r", "--resume", report_file, dir.file("tree")}, append).status, 0);
    const auto b = read_file(report_file);
    std::multiset<std::string> whole, all(rows.begin(), rows.end());
    std::size_t broken = 0;
    for (const auto& l : lines_of(std::string(b.begin(), b.end()))) {
        if (all.count(l))
            whole.insert(l);
        else
            ++broken;
    }
    EXPECT_EQ(whole, all);  // the header once, every file once
    EXPECT_EQ(broken, 1u);  // the cut record, closed
    const auto none = scan({"--csv", "-r", "--resume", report_file, dir.file("tree")});
    EXPECT_EQ(lines_of(none.out), std::vector<std::string>{rows[0]});
}

TEST(NimbrelScan, ExitStatuses) {
    temp_dir dir;
    write_file(dir.file("good.wav"), pcm_wav(1, 8000, 16, {1, 2}));
    write_file(dir.file("text.txt"), bytes{'a', 'b', 'c', 'd'});
    struct row {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<row> rows = {
        {{dir.file("good.wav")}, 0},
        {{"-r", dir.path()}, 0},  // the text file in the folder is no failure
        {{dir.file("good.wav"), dir.file("text.txt")}, 1},
        {{dir.file("good.wav"), dir.file("missing.wav")}, 1},
        {{}, 2},
        {{"--bogus", dir.file("good.wav")}, 2},
        {{"--json", "--csv", dir.file("good.wav")}, 2},
        {{"-j", "0", dir.file("good.wav")}, 2},
        {{"-j", "many", dir.file("good.wav")}, 2},
        {{"--resume"}, 2},
        {{"--resume", dir.path(), dir.file("good.wav")}, 2},  // a folder is no report
        {{"--help"}, 0},
        {{"--version"}, 0},
    };
    for (const auto& r : rows) {
        std::string shown;
        for (const auto& a : r.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const auto o = scan(r.args);
        EXPECT_EQ(o.status, r.status) << o.out << o.err;
        if (r.status == 2) {
            EXPECT_EQ(o.out, "");
            EXPECT_NE(o.err.find("nimbrel-scan"), std::string::npos);
        }
    }
    EXPECT_NE(scan({"--help"}).out.find("Usage: nimbrel-scan"), std::string::npos);
    EXPECT_NE(scan({"--version"}).out.find("libnimbrel-"), std::string::npos);
}

TEST(NimbrelScan, ProgressOnlyOnATerminal) {
    temp_dir dir;
    for (int i = 0; i < 5; ++i) write_file(dir.file("p" + std::to_string(i) + ".wav"), pcm_wav(1, 8000, 16, {1, 2}));
    const auto piped = scan({"--json", "-r", dir.path()});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    proc::how tty;
    tty.err_on_terminal = true;
    const auto shown = scan({"--json", "-r", dir.path()}, tty);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(lines_of(shown.out).size(), 5u);
    EXPECT_NE(shown.err.find("nimbrel-scan: 5 files, 0 failed"), std::string::npos) << shown.err;

    const auto quiet = scan({"--json", "--no-progress", "-r", dir.path()}, tty);
    EXPECT_EQ(quiet.err, "");

    // Paths on standard input: from a file, which the count for the time
    // left reads again without taking lines from the run; from a pipe,
    // which cannot be read twice, so the time left is said to be unknown.
    std::string list;
    for (int i = 0; i < 5; ++i) list += dir.file("p" + std::to_string(i) + ".wav") + "\n";
    write_file(dir.file("list.txt"), bytes(list.begin(), list.end()));
    const auto listed = scan({"--json", "-T", dir.file("list.txt")});
    ASSERT_EQ(lines_of(listed.out).size(), 5u);
    proc::how from_file = tty;
    from_file.stdin_file = dir.file("list.txt");
    const auto redirected = scan({"--json", "-T", "-"}, from_file);
    EXPECT_EQ(redirected.out, listed.out);
    EXPECT_NE(redirected.err.find("nimbrel-scan: 5 files, 0 failed"), std::string::npos) << redirected.err;
    proc::how from_pipe = tty;
    from_pipe.stdin_pause_ms = 30000;  // at most: the list follows the first progress line
    from_pipe.stdin_after_err = "time left unknown";
    from_pipe.stdin_text = list;
    const auto piped_list = scan({"--json", "-T", "-"}, from_pipe);
    EXPECT_EQ(piped_list.out, listed.out);
    EXPECT_NE(piped_list.err.find("0 files, 0.0 MiB/s, time left unknown"), std::string::npos) << piped_list.err;
}

// The EBU test signal: a 1 kHz stereo sine at -23 dBFS in each channel
// measures -23.0 LUFS.
TEST(NimbrelScan, LoudnessOfTheReferenceSine) {
    temp_dir dir;
    const int rate = 48000, frames = 10 * rate;
    std::vector<int32_t> s;
    const double amplitude = std::pow(10.0, -23.0 / 20.0) * 32767.0;
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<int32_t>(std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * i / rate)));
        s.push_back(v);
        s.push_back(v);
    }
    write_file(dir.file("sine.wav"), pcm_wav(2, rate, 16, s));
    const auto r = scan({"--json", "--loudness", dir.file("sine.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto recs = records(r.out);
    ASSERT_EQ(recs.size(), 1u);
    const json& l = recs[0]["loudness"];
    EXPECT_NEAR(l["integrated"].get<double>(), -23.0, 0.1) << l.dump();
    EXPECT_NEAR(l["range"].get<double>(), 0.0, 0.1);
    EXPECT_NEAR(l["true_peak"].get<double>(), -23.0, 0.1);
    EXPECT_NEAR(l["max_momentary"].get<double>(), -23.0, 0.1);
    EXPECT_NEAR(l["max_short_term"].get<double>(), -23.0, 0.1);
    EXPECT_NEAR(recs[0]["peak_overall_dbfs"].get<double>(), -23.0, 0.01);

    // Without the option, or for silence, no figures are made up.
    EXPECT_FALSE(records(scan({"--json", dir.file("sine.wav")}).out)[0].contains("loudness"));
    write_file(dir.file("silence.wav"), pcm_wav(1, rate, 16, std::vector<int32_t>(rate, 0)));
    const auto quiet = records(scan({"--json", "--loudness", "--no-peak", dir.file("silence.wav")}).out);
    EXPECT_EQ(quiet[0]["loudness"]["integrated"], nullptr);
    EXPECT_FALSE(quiet[0].contains("peak"));
    const auto csv = lines_of(scan({"--csv", "--loudness", dir.file("sine.wav")}).out);
    ASSERT_EQ(csv.size(), 2u);
    EXPECT_NE(csv[0].find("loudness_integrated"), std::string::npos);
    EXPECT_NE(csv[1].find(",-23"), std::string::npos);
}

// Stored checksums: FLAC's STREAMINFO MD5 is shown, checked with --verify,
// and a damaged one makes the file a failure.
TEST(NimbrelScan, VerifyChecksThePeakPassAgainstTheStoredMd5) {
    if (!have("flac")) GTEST_SKIP() << "flac is not installed";
    temp_dir dir;
    const std::string src = dir.file("src.tmp");
    write_file(src, pcm_wav(2, 8000, 16, stereo16()));
    ASSERT_TRUE(quietly("flac -s -f -o '" + dir.file("good.flac") + "' '" + src + "'"));
    std::remove(src.c_str());
    bytes bad = read_file(dir.file("good.flac"));
    bad[8 + 18 + 5] ^= 0xFF;  // STREAMINFO's MD5 follows 18 bytes of sizes and counts
    write_file(dir.file("bad.flac"), bad);

    auto r = scan({"--json", dir.file("good.flac"), dir.file("bad.flac")});
    EXPECT_EQ(r.status, 0);
    auto recs = records(r.out);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0]["md5"]["kind"], "flac");
    EXPECT_EQ(recs[0]["md5"]["status"], "not checked");
    EXPECT_EQ(recs[0]["md5"]["stored"].get<std::string>().size(), 32u);
    EXPECT_EQ(recs[0]["cues"], 0);

    r = scan({"--json", "--verify", dir.file("good.flac"), dir.file("bad.flac")});
    EXPECT_EQ(r.status, 1);
    recs = records(r.out);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0]["status"], "ok");
    EXPECT_EQ(recs[0]["md5"]["status"], "match");
    EXPECT_EQ(recs[1]["status"], "failed");
    EXPECT_EQ(recs[1]["md5"]["status"], "mismatch");
    EXPECT_NE(recs[1]["error"].get<std::string>().find("checksum"), std::string::npos);
    // The same with no peaks asked for: the samples are read all the same.
    recs = records(scan({"--json", "--verify", "--no-peak", dir.file("bad.flac")}).out);
    EXPECT_EQ(recs[0]["md5"]["status"], "mismatch");
}

// Output that cannot be written (a full disk) stops the run at once: the
// files after it are not read, for records that would be lost. The
// summary on the terminal tells how many were done.
TEST(NimbrelScan, OutputThatCannotBeWrittenStopsTheRun) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    temp_dir dir;
    mkdir(dir.file("tree").c_str(), 0755);
    const bytes wav = pcm_wav(1, 8000, 16, {1, 2, 3});
    const int files = 2000;
    for (int i = 0; i < files; ++i) write_file(dir.file("tree/f" + std::to_string(10000 + i) + ".wav"), wav);
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        proc::how full;
        full.append_to = "/dev/full";
        full.err_on_terminal = true;
        const auto r = scan({"--json", "-r", "-j", jobs, dir.file("tree")}, full);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the run was stopped: No space left on device"), std::string::npos) << r.err;
        if (std::string(jobs) != "1") continue;
        // One thread stops its walk at the first record that fails.
        const auto at = r.err.find(" files, 0 failed, ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const auto from = r.err.rfind(' ', at - 1) + 1;
        const long done = std::strtol(r.err.c_str() + from, nullptr, 10);
        EXPECT_GT(done, 0);
        EXPECT_LT(done, files / 2) << r.err.substr(at);
    }
}

// A system that refuses more threads than -j asks for: the run goes on
// with those it got and reports every file.
TEST(NimbrelScan, ThreadsTheSystemRefusesDoNotEndTheRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
#endif
    temp_dir dir;
    for (int i = 0; i < 40; ++i) write_file(dir.file("t" + std::to_string(100 + i) + ".wav"), pcm_wav(1, 8000, 16, {1}));
    // Each thread's stack takes address space: 4096 of them do not fit.
    const auto r = proc::run("/bin/sh", {"-c", "ulimit -v 400000 && exec \"$0\" --json -j 4096 -r \"$1\"",
                                         NIMBREL_SCAN, dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records(r.out).size(), 40u);
    EXPECT_NE(r.err.find("the run goes on with"), std::string::npos) << r.err;
}

// A report is matched by the files its paths name: the same folder given
// as "./x", "x/" or "x//" is not read again; records appended to the
// report must be of its form; and loops of links under -L are said to be
// loops.
TEST(NimbrelScan, ResumeMatchesPathsSpelledOtherwise) {
    temp_dir dir;
    mkdir(dir.file("tree").c_str(), 0755);
    for (int i = 0; i < 3; ++i) write_file(dir.file("tree/r" + std::to_string(i) + ".wav"), pcm_wav(1, 8000, 16, {i}));
    const std::string report = dir.file("report.jsonl");
    const auto full = scan({"--json", "-r", dir.file("tree")});
    ASSERT_EQ(full.status, 0);
    write_file(report, bytes(full.out.begin(), full.out.end()));
    for (const std::string& again : {dir.path() + "/./tree", dir.file("tree/"), dir.path() + "//tree//",
                                     dir.file("tree/.")}) {
        SCOPED_TRACE(again);
        const auto r = scan({"--json", "-r", "--resume", report, again, dir.file("tree/./r1.wav")});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
    }
    // Records of another form appended to the report are refused, and the
    // report is left as it was.
    for (const auto& form : std::vector<std::vector<std::string>>{{}, {"--csv"}}) {
        proc::how append;
        append.append_to = report;
        std::vector<std::string> args = form;
        for (const char* a : {"-r", "--resume"}) args.push_back(a);
        args.push_back(report);
        args.push_back(dir.path());
        const auto r = scan(args, append);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is in JSON Lines (--json)"), std::string::npos) << r.err;
        const bytes kept = read_file(report);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), full.out);
    }

    // ".." is not taken away: after a link it leads elsewhere.
    const auto up = scan({"--json", "-r", "--resume", report, dir.file("tree/../tree/r0.wav")});
    EXPECT_EQ(records(up.out).size(), 1u);

    ASSERT_EQ(symlink("loop-b", dir.file("tree/loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", dir.file("tree/loop-b").c_str()), 0);
    const auto loops = records(scan({"--json", "-r", "-L", "--all", dir.file("tree")}).out);
    ASSERT_EQ(loops.size(), 5u);
    EXPECT_EQ(loops[0]["error"], "a symbolic link in a loop of links");
}

// A line of a list of paths that holds a NUL byte names no file: it is a
// failure, not the record of the file named by the bytes before the NUL.
TEST(NimbrelScan, ListLineWithANulByteIsAFailure) {
    temp_dir dir;
    write_file(dir.file("good.wav"), pcm_wav(1, 8000, 16, {1, 2}));
    const std::string list = dir.file("good.wav") + std::string(1, '\0') + "junk\n" + dir.file("good.wav") + "\n";
    write_file(dir.file("list.txt"), bytes(list.begin(), list.end()));
    const auto r = scan({"--json", "-T", dir.file("list.txt")});
    EXPECT_EQ(r.status, 1);
    const auto all = records(r.out);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["path"], dir.file("good.wav") + std::string(1, '\0') + "junk");
    EXPECT_EQ(all[0]["status"], "failed");
    EXPECT_EQ(all[1]["status"], "ok");
}
