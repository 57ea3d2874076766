// The three forms of nimbrel-scan's records over a varied tree: each JSON
// line is what the JSON library writes for the same object, and the CSV
// cells and the table's columns say what the JSON record says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers.hpp"
#include "fixture.hpp"
#include "nbe.h"
#include "process.hpp"

using namespace fixture;
using ojson = nlohmann::ordered_json;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The records of a CSV text, each as its cells (quotes undone, the
// apostrophe of the formula guard kept).
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"')
                rows.back().back() += c;
            else if (i + 1 < text.size() && text[i + 1] == '"')
                rows.back().back() += '"', ++i;
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\n') {
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
    return rows;
}

std::string g10(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

// A JSON value as a cell shows it. Non-finite numbers are null in JSON; in
// a cell they are written out, which the callers tell from the context.
std::string plain(const ojson& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_float()) return g10(v.get<double>());
    return v.dump();
}

// The cell of a CSV column for a JSON record, before the formula guard.
std::string expected_cell(const ojson& r, const std::string& column) {
    auto member = [](const ojson& o, const std::string& k) -> const ojson* {
        return o.is_object() && o.contains(k) ? &o[k] : nullptr;
    };
    if (column == "peak" || column == "peak_dbfs") {
        const ojson* list = member(r, column);
        if (list == nullptr) return "";
        std::string cell;
        for (std::size_t c = 0; c < list->size(); ++c) {
            if (c) cell += ';';
            const ojson& v = (*list)[c];
            // A null peak is an infinite one, whose level is infinite too;
            // a null level of a finite peak is that of silence.
            if (!v.is_null())
                cell += plain(v);
            else
                cell += column == "peak" || r["peak"][c].is_null() ? "inf" : "-inf";
        }
        return cell;
    }
    if (column == "peak_overall" || column == "peak_overall_dbfs") {
        const ojson* v = member(r, column);
        if (v == nullptr) return "";
        if (!v->is_null()) return plain(*v);
        return column == "peak_overall" || r["peak_overall"].is_null() ? "inf" : "-inf";
    }
    if (column == "warnings") {
        const ojson* list = member(r, column);
        std::string cell;
        if (list != nullptr)
            for (std::size_t i = 0; i < list->size(); ++i) cell += (i ? " | " : "") + (*list)[i].get<std::string>();
        return cell;
    }
    if (column == "md5" || column == "md5_status") {
        const ojson* m = member(r, "md5");
        const ojson* v = m ? member(*m, column == "md5" ? "stored" : "status") : nullptr;
        return v ? plain(*v) : "";
    }
    if (column.rfind("loudness_", 0) == 0) {
        const ojson* l = member(r, "loudness");
        const ojson* v = l ? member(*l, column.substr(9)) : nullptr;
        return v ? plain(*v) : "";
    }
    for (const char* nested : {"broadcast", "strings"})
        if (const ojson* n = member(r, nested); n && member(*n, column)) return plain((*n)[column]);
    const ojson* v = member(r, column);
    return v ? plain(*v) : "";
}

std::string shown(const std::string& t) {
    std::string out;
    for (unsigned char c : t) {
        if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string hms(double seconds) {
    const long long ms = std::llround(seconds * 1000.0);
    char b[48];
    std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return b;
}

// The line of the text table for a JSON record.
std::string expected_row(const ojson& r) {
    const std::string status = r["status"];
    const std::size_t warns = r.contains("warnings") ? r["warnings"].size() : 0;
    const std::string error = r.contains("error") ? r["error"].get<std::string>() : "";
    char b[512];
    if (!r.contains("container")) {
        std::snprintf(b, sizeof b, "%-7s %-6s %-18s %6s %3s %13s %9s %4zu ", status.c_str(), "-", "-", "-", "-", "-",
                      "-", warns);
        return b + shown(r["path"]) + ": " + shown(error);
    }
    std::string level = "-";
    if (r.contains("peak_overall")) {
        const ojson& d = r["peak_overall_dbfs"];
        if (!d.is_null()) {
            char lv[32];
            std::snprintf(lv, sizeof lv, "%.2f", d.get<double>());
            level = lv;
        } else {
            level = r["peak_overall"].is_null() ? "inf" : "-inf";
        }
    }
    const std::string duration = r["duration"].is_null() ? "unknown" : hms(r["duration"].get<double>());
    std::snprintf(b, sizeof b, "%-7s %-6s %-18s %6d %3d %13s %9s %4zu ", status.c_str(),
                  r["container"].get<std::string>().c_str(), r["codec"].get<std::string>().c_str(),
                  r["samplerate"].get<int>(), r["channels"].get<int>(), duration.c_str(), level.c_str(), warns);
    return b + shown(r["path"]) + (error.empty() ? "" : ": " + shown(error));
}

bytes s16le(const std::vector<int32_t>& v) {
    builder b;
    for (int32_t x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

// A tree of files whose records use every field: broadcast and text
// items, cue points and loops, stored checksums, failures, warnings,
// silence, infinite and NaN samples, names that are no UTF-8 or that hold
// the characters CSV must quote.
void make_tree(const temp_dir& dir) {
    std::vector<int32_t> stereo;
    for (int i = 0; i < 300; ++i) stereo.push_back(i % 2 ? 16384 : -1000), stereo.push_back(i % 3 ? 300 : -8192);

    bext_fields bx;
    bx.description = "Take 7, \"scene\" 12\nsecond line";
    bx.originator = "=Recorder";
    bx.originator_ref = "REF-0007";
    bx.date = "2026-03-04";
    bx.time = "10:03:22";
    bx.time_ref = 8000ull * 36202;
    bx.version = 2;
    bytes info = builder().id("INFO").b;
    for (const auto& [id, text] : std::vector<std::pair<const char*, std::string>>{
             {"INAM", "Dawn chorus"}, {"IART", "-3.5"}, {"ICMT", "tab\there, comma"}, {"IGNR", "caf\xE9"}}) {
        const bytes item = chunk(id, builder().text(text, text.size() + 1).b);
        info.insert(info.end(), item.begin(), item.end());
    }
    builder cue;
    cue.u32(2);
    for (uint32_t id : {1u, 2u}) cue.u32(id).u32(id).id("data").u32(0).u32(0).u32(id * 100);
    smpl_fields smpl;
    smpl.loops = {{0, 10, 200, 0}, {1, 20, 100, 3}};
    write_file(dir.file("a-bwf.wav"), pcm_wav(2, 8000, 16, stereo,
                                              {chunk("bext", bext_body(bx)), chunk("LIST", info),
                                               chunk("cue ", cue.b), chunk("smpl", smpl_body(smpl))}));

    std::vector<int32_t> three;
    for (int i = 0; i < 3 * 101; ++i) three.push_back((i * 7919) % 8000000 - 4000000);
    three.back() = -8388608;
    write_file(dir.file("b-24.aiff"), aiff_pcm(3, 44100, 24, three));

    builder fl;
    for (float f : {0.25f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 1.5f, -std::numeric_limits<float>::infinity(),
                    0.125f})
        fl.f32(f);
    write_file(dir.file("c-float.wav"), riff_wave({chunk("fmt ", fmt_body(3, 2, 48000, 32)), chunk("data", fl.b)}));

    std::vector<int32_t> u8;
    for (int i = 0; i < 5 * 13; ++i) u8.push_back((i * 37) % 256);
    write_file(dir.file("d-u8.wav"), pcm_wav(5, 11025, 8, u8));
    write_file(dir.file("e-silent.wav"), pcm_wav(1, 8000, 16, std::vector<int32_t>(64, 0)));

    au_header au;
    au.encoding = 1;
    au.channels = 2;
    au.annotation = "notes";
    write_file(dir.file("f-ulaw.au"), au_file(au, bytes{0x7F, 0xFF, 0x00, 0x80, 0x7F, 0x7F}));

    bytes warned = pcm_wav(1, 8000, 16, {100, -200, 300});
    warned[4] = 0xF0;  // a RIFF size far past the end of the file
    write_file(dir.file("g-warned.wav"), warned);
    write_file(dir.file("h-broken.wav"), riff_wave({chunk("data", bytes(8, 0))}));
    bytes cut = pcm_wav(2, 8000, 16, stereo);
    cut.resize(cut.size() - 301);
    write_file(dir.file("i-cut.wav"), cut);
    write_file(dir.file("j-md5.wav"), pcm_wav(1, 8000, 16, {1, 2, 3, 4}, {chunk("MD5 ", bytes(16, 0xAB))}));
    write_file(dir.file("k-notes.txt"), bytes{'h', 'i', '\n'});
    write_file(dir.file("l-empty.wav"), bytes{});
    write_file(dir.file("m-\xE9t\xE9.wav"), pcm_wav(1, 8000, 16, {7, -7}));
    write_file(dir.file("n-=odd, \"name\".wav"), pcm_wav(1, 22050, 16, {-32768, 32767}));
    write_file(dir.file("o-ctl\x01name.w64"),
               w64_file({w64_chunk("fmt ", fmt_body(1, 1, 8000, 16)), w64_chunk("data", s16le({5, -9, 3}))}));
    const std::string src = dir.file("p-source.wav");
    write_file(src, pcm_wav(2, 8000, 16, stereo));
    if (std::system(("flac -s -f -o '" + dir.file("q.flac") + "' '" + src + "' >/dev/null 2>&1").c_str()) != 0)
        std::remove(dir.file("q.flac").c_str());
}

}  // namespace

TEST(ScanForms, CsvAndTableSayWhatTheJsonSays) {
    temp_dir dir;
    make_tree(dir);
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {}, {"--no-peak"}, {"--loudness", "--verify"}}) {
        std::vector<std::string> args{"-r", "--all", "-j2"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(dir.path());
        SCOPED_TRACE(::testing::PrintToString(extra));
        auto with = [&](const char* form) {
            std::vector<std::string> a = args;
            if (form) a.insert(a.begin(), form);
            return proc::run(NIMBREL_SCAN, a);
        };
        const auto j = with("--json"), c = with("--csv"), t = with(nullptr);
        EXPECT_EQ(j.status, 1);  // the broken file
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(t.status, 1);

        std::vector<ojson> recs;
        for (const std::string& line : lines_of(j.out)) {
            recs.push_back(ojson::parse(line));
            // Byte for byte the JSON library's own text.
            EXPECT_EQ(recs.back().dump(-1, ' ', false, ojson::error_handler_t::replace), line);
        }
        ASSERT_GE(recs.size(), 17u);

        const auto rows = csv_rows(c.out);
        ASSERT_EQ(rows.size(), recs.size() + 1);
        const std::vector<std::string>& head = rows[0];
        EXPECT_EQ(head.size(), 44u);
        for (std::size_t i = 0; i < recs.size(); ++i) {
            SCOPED_TRACE(recs[i].dump());
            ASSERT_EQ(rows[i + 1].size(), head.size());
            for (std::size_t k = 0; k < head.size(); ++k) {
                const std::string want = expected_cell(recs[i], head[k]);
                const std::string guarded = nbe_csv_guard(want.data(), want.size()) ? "'" + want : want;
                EXPECT_EQ(rows[i + 1][k], guarded) << head[k];
            }
        }

        const auto table = lines_of(t.out);
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(table[0].rfind("STATUS ", 0), 0u);
        // (A text that holds a line break is shown with it as \x0A.)
        ASSERT_EQ(table.size(), recs.size() + 1) << t.out;
        for (std::size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(table[i + 1], expected_row(recs[i]));
    }
}
