/*
 * Decodes the smaller metadata chunks of RIFF-family files, logs them, and later checks them
 * against the sample data. The work has two phases that share one riff_extras record. While the
 * chunks are walked, parse_riff_extra picks a parser by chunk id and parse_adtl_list gathers cue
 * labels; what later steps need goes into that record or into f.meta. Once the rate, channel count
 * and frame count are in f.info, riff_finish_extras joins labels to cue points and compares the
 * records with the data and with each other. compare_stored_peak comes last, when a peak has been
 * measured from the samples. Damaged or contradictory metadata leads to a warning in the log, not
 * to an error status.
 */
#include "riff_extras.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "../io/xml.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

// Bounds on what is kept and listed of a file.
constexpr std::size_t k_max_cues = 10000;       // points kept
// Counted over riff_extras::labels, which outlives a single list, so several LIST/adtl chunks in
// one file share this bound.
constexpr std::size_t k_max_labels = 30000;     // adtl entries kept
constexpr std::size_t k_max_label_text = 1024;  // bytes of one label kept
// Limits only the lines in the log. finish_cues still checks the points beyond it against the
// length of the data and still keeps them.
constexpr std::size_t k_cues_listed = 200;      // lines of the log
constexpr std::size_t k_entries_listed = 64;    // tracks, channels, UIDs, sync points
constexpr std::size_t k_names_listed = 8;       // ADM names per kind

// Reads the start of a chunk into buf, at most cap bytes and at most what the file holds of the
// chunk. A read may come back short, so buf is cut to the bytes that arrived and that number is
// returned. Callers must test the result against their header size, since 0 stands for both an
// empty chunk and a failed read.
std::size_t read_into(const parse_context& f, const chunk_info& c, std::vector<uint8_t>& buf, std::size_t cap) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(c.usable, cap));
    buf.assign(want, 0);
    if (want == 0) return 0;
    const std::size_t got = f.src.read_at(c.data_offset, buf.data(), want);
    buf.resize(got);
    return got;
}

// Text from the file goes through printable_text before it reaches the log; the quotes show where
// a value begins and ends when it is joined to others on one line.
std::string quoted(const std::string& s) {
    std::string q = "\"";
    q += printable_text(s.data(), s.size());
    q += '"';
    return q;
}

std::string fourcc_text(const char* p) {
    char out[17];
    printable_id(p, out);
    return out;
}

// ---------------------------------------------------------------------------
// 'cue ': a count, then 24 bytes a point: id, play position, the chunk the
// point is in ('data', or a 'slnt'/'wavl' list), that chunk's start, the
// block start, and the frame within it.

constexpr std::size_t k_cue_point_bytes = 24;

// Keeps the points in file order in x.cues, with no labels yet. Those are attached by finish_cues,
// because the list that holds them may stand before or after this chunk. have_cue is set only at
// the end, so a chunk too short to use does not shut out a later good one.
void parse_cue(const parse_context& f, const chunk_info& c, bool be, riff_extras& x) {
    if (x.have_cue) {
        f.log.warning("a second 'cue ' chunk; the first one is used");
        return;
    }
    if (c.usable < 4) {
        f.log.warning("the 'cue ' chunk holds %llu bytes, too few for its count of points; it is ignored",
                      static_cast<ull>(c.usable));
        return;
    }
    std::vector<uint8_t> buf;
    // With 10000 points of 24 bytes and the count, at most 240004 bytes are held in memory,
    // whatever size the chunk claims.
    const std::size_t got = read_into(f, c, buf, 4 + k_max_cues * k_cue_point_bytes);
    if (got < 4) {
        f.log.warning("the 'cue ' chunk could not be read; it is ignored");
        return;
    }
    reader r(buf.data(), got, be);
    const uint32_t count = r.u32();
    // Whole points that fit after the count. A chunk of 100 bytes has 96 left, so room is 4, and a
    // count of 6 is warned about and lowered to 4.
    const uint64_t room = (c.usable - 4) / k_cue_point_bytes;
    f.log.field("Cue points", "%u", count);
    uint64_t n = count;
    if (n > room) {
        f.log.warning("the 'cue ' chunk lists %u points, but its %llu bytes hold only %llu", count,
                      static_cast<ull>(c.usable - 4), static_cast<ull>(room));
        n = room;
    }
    // Applied after the cut to room, so the number in this line is of points the chunk can really
    // hold and not just the count it claims.
    if (n > k_max_cues) {
        f.log.line("    the file has %llu cue points; the first %zu are kept", static_cast<ull>(n), k_max_cues);
        n = k_max_cues;
    }
    bool other_chunk = false;
    // n was worked out from the chunk's size, but the buffer may hold less after a short read. The
    // test of r.left() ends the loop before a partial point is decoded.
    for (uint64_t i = 0; i < n && r.left() >= k_cue_point_bytes; ++i) {
        cue_entry e;
        e.id = r.u32();
        e.position = r.u32();
        char chunk_id[4];
        r.fourcc(chunk_id);
        const uint32_t chunk_start = r.u32();
        const uint32_t block_start = r.u32();
        e.frame = r.u32();
        // An id of four zero bytes is accepted as if it said 'data'. Only the first point placed
        // elsewhere is logged, so that a file full of them does not flood the log; the frame is
        // stored unchanged in either case.
        if (!other_chunk && std::memcmp(chunk_id, "data", 4) != 0 && std::memcmp(chunk_id, "\0\0\0\0", 4) != 0) {
            other_chunk = true;
            f.log.line("    cue point %u is placed in chunk '%s' (start %u, block %u); its frame is taken as in the data",
                       e.id, fourcc_text(chunk_id).c_str(), chunk_start, block_start);
        }
        x.cues.push_back(std::move(e));
    }
    x.have_cue = true;
}

// ---------------------------------------------------------------------------
// LIST/adtl: 'labl' and 'note' (a point's id and a text), 'ltxt' (id,
// length of the region in frames, purpose code, country, language,
// dialect and code page, then a text).

constexpr std::size_t k_ltxt_fixed = 20;

// The cut to k_max_label_text comes before field_length, so the length scan also stays within that
// bound. The result is raw file text and has to pass through printable_text or quoted before it is
// logged.
std::string label_text(const uint8_t* p, std::size_t n) {
    const char* s = reinterpret_cast<const char*>(p);
    return std::string(s, field_length(s, std::min(n, k_max_label_text)));
}

}  // namespace

// Returns false, with nothing logged or stored, when the list is of another type, so that the
// caller can still treat it as something else. Once the type matches, the result is true even if
// entries had to be skipped. Entries are only collected here; finish_cues matches them to cue
// points by id.
bool parse_adtl_list(const parse_context& f, const chunk_info& c, bool be, riff_extras& x) {
    char type[4];
    if (c.usable < 4 || !f.src.read_exact(c.data_offset, type, 4) || std::memcmp(type, "adtl", 4) != 0) return false;
    f.log.field("List type", "'adtl' (cue point labels)");
    // The items begin after the four bytes of the list type and end with the bytes of the list
    // that are in the file.
    chunk_walker w(f.src, f.log, c.data_offset + 4, c.data_offset + c.usable, be);
    chunk_info item;
    unsigned labl = 0, note = 0, ltxt = 0, other = 0;
    bool capped = false;
    while (w.next(item)) {
        const bool is_labl = id_is(item, "labl"), is_note = id_is(item, "note"), is_ltxt = id_is(item, "ltxt");
        if (!is_labl && !is_note && !is_ltxt) {
            // Only the first item of an unknown kind is named. The count of the rest merely
            // decides whether the summary line ends with "and others".
            if (other++ == 0)
                f.log.line("    '%s' in the list is not decoded", fourcc_text(item.id).c_str());
            continue;
        }
        // An 'ltxt' needs 4 bytes of id, 4 of length, 4 of purpose and 8 of locale codes, 20 in
        // all, before its text; the other two kinds need just the id. An item of exactly this size
        // is valid and has an empty text.
        const std::size_t fixed = is_ltxt ? k_ltxt_fixed : 4;
        if (item.usable < fixed) {
            f.log.warning("a '%.4s' in LIST/adtl holds %llu bytes, fewer than the %zu of its header; it is ignored",
                          item.id, static_cast<ull>(item.usable), fixed);
            continue;
        }
        if (x.labels.size() >= k_max_labels) {
            // The flag keeps this to one line per list, however many entries follow.
            if (!capped) f.log.line("    the list has more than %zu entries; the rest are ignored", k_max_labels);
            capped = true;
            continue;
        }
        std::vector<uint8_t> buf;
        const std::size_t got = read_into(f, item, buf, fixed + k_max_label_text);
        // The size was checked above, so too few bytes here mean that the read failed. The walk of
        // the list stops, and the entries gathered so far stay.
        if (got < fixed) {
            f.log.warning("a '%.4s' in LIST/adtl could not be read", item.id);
            break;
        }
        reader r(buf.data(), got, be);
        adtl_entry e;
        std::memcpy(e.kind, item.id, 4);
        e.id = r.u32();
        if (is_ltxt) {
            e.length = r.u32();
            r.fourcc(e.purpose);
            r.skip(8);  // country, language, dialect, code page
        }
        // The text starts after the fixed part, which is why got must be at least fixed before
        // this line; otherwise the subtraction would wrap around.
        e.text = label_text(buf.data() + fixed, got - fixed);
        // Both tests are needed. An item may have far more than 1024 bytes after its header while
        // field_length ends the text at 20, and then nothing was lost. Only a text that fills the
        // limit in an item with more bytes is reported as cut.
        if (item.usable - fixed > k_max_label_text && e.text.size() == k_max_label_text)
            f.log.line("    the text of '%.4s' for cue point %u is longer than %zu bytes; the rest is not kept",
                       item.id, e.id, k_max_label_text);
        (is_labl ? labl : is_note ? note : ltxt)++;
        x.labels.push_back(std::move(e));
    }
    f.log.field("Labels", "%u 'labl', %u 'note', %u 'ltxt'%s", labl, note, ltxt, other ? ", and others" : "");
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// iXML: production metadata of field recorders.

struct ixml_reader final : xml_handler {
    // The reader keeps references to the parse context and the extras, so it must not outlive the
    // call that made it; parse_ixml uses it as a local.
    const parse_context& f;
    riff_extras& x;
    // The sample rate of the file, or 0 when it is not known yet. It turns frame counts into clock
    // times where the iXML gives no rate of its own.
    uint32_t rate;
    // start() pushes and end() pops, so the back is the innermost open element. The same tag name
    // can then mean different things under different parents, as FUNCTION does under TRACK.
    std::vector<std::string> path;  // names of the open elements
    // Top-level texts, in the order they are shown.
    std::string version, project, scene, take, tape, circled, note, file_uid, ubits;
    std::string tc_rate, tc_flag, ts_lo, ts_hi, ts_rate, master_speed, current_speed, file_rate, bit_depth;
    std::string track_count;
    ixml_track track;
    // An empty label marks a value that report() does not show by itself. The two halves of the
    // time reference are such values: they make sense only when joined.
    struct bwf_field {
        const char* tag;
        const char* label;
        std::string value;
    };
    // The order is fixed: report() takes the originator from index 1 and the time reference from
    // indexes 5 (low) and 6 (high). An entry added before those would shift them without any error
    // from the compiler.
    bwf_field bwf[9] = {{"BWF_DESCRIPTION", "BWF description", {}},
                        {"BWF_ORIGINATOR", "BWF originator", {}},
                        {"BWF_ORIGINATOR_REFERENCE", "BWF orig. ref", {}},
                        {"BWF_ORIGINATION_DATE", "BWF date", {}},
                        {"BWF_ORIGINATION_TIME", "BWF time", {}},
                        {"BWF_TIME_REFERENCE_LOW", "", {}},
                        {"BWF_TIME_REFERENCE_HIGH", "", {}},
                        {"BWF_VERSION", "BWF version", {}},
                        {"BWF_UMID", "BWF UMID", {}}};
    // The values stay as text until report(), where low and high are joined into one frame number.
    struct sync_point {
        std::string type, function, comment, low, high, duration;
    };
    // The point being filled in. It is copied to syncs when its element closes.
    sync_point sync;
    std::vector<sync_point> syncs;
    // Counts the points that were closed, including those past the limit on syncs, so the total in
    // the log remains right.
    std::size_t sync_count = 0;

    ixml_reader(const parse_context& file, riff_extras& extras, uint32_t r) : f(file), x(extras), rate(r) {}

    // Name of an open element counted from the innermost, which is 0. With BWFXML and SPEED open,
    // parent(0) is "SPEED", parent(1) is "BWFXML" and parent(2) is the empty string. That string
    // is static, so the returned reference is valid in this case too.
    const std::string& parent(std::size_t up) const {
        static const std::string none;
        return path.size() > up ? path[path.size() - 1 - up] : none;
    }

    void start(std::string_view name, const std::vector<std::pair<std::string, std::string>>&, int) override {
        path.emplace_back(name);
        // The working records are cleared as an element opens. Without this, a track with no NAME
        // would take over the name of the track before it.
        if (name == "TRACK") track = {};
        if (name == "SYNC_POINT") sync = {};
    }

    // Stores the text of a closing element by its place in the tree. The first branch that fits
    // wins: a direct child of the root is tried against the top-level names only, and deeper
    // elements are sorted by their parent. Unknown names are dropped. When a tag is repeated, the
    // last text replaces the earlier ones.
    void end(std::string_view name, const std::string& text, int depth) override {
        // The pop must come first. After it, parent(0) is the element around the one that is
        // closing; before it, that call would give the closing element itself.
        path.pop_back();
        const std::string& up = parent(0);
        if (depth == 1) {
            struct top {
                const char* tag;
                std::string* dst;
            };
            const top tops[] = {{"IXML_VERSION", &version}, {"PROJECT", &project}, {"SCENE", &scene},
                                {"TAKE", &take},            {"TAPE", &tape},       {"CIRCLED", &circled},
                                {"NOTE", &note},            {"FILE_UID", &file_uid}, {"UBITS", &ubits}};
            for (const auto& t : tops)
                if (name == t.tag) *t.dst = text;
        } else if (up == "SPEED") {
            const top2 fields[] = {{"TIMECODE_RATE", &tc_rate},
                                   {"TIMECODE_FLAG", &tc_flag},
                                   {"TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO", &ts_lo},
                                   {"TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI", &ts_hi},
                                   {"TIMESTAMP_SAMPLE_RATE", &ts_rate},
                                   {"MASTER_SPEED", &master_speed},
                                   {"CURRENT_SPEED", &current_speed},
                                   {"FILE_SAMPLE_RATE", &file_rate},
                                   {"AUDIO_BIT_DEPTH", &bit_depth}};
            for (const auto& t : fields)
                if (name == t.tag) *t.dst = text;
        } else if (up == "TRACK_LIST" && name == "TRACK_COUNT") {
            track_count = text;
        } else if (up == "TRACK") {
            if (name == "CHANNEL_INDEX") track.channel_index = text;
            if (name == "INTERLEAVE_INDEX") track.interleave_index = text;
            if (name == "NAME") track.name = text;
            if (name == "FUNCTION") track.function = text;
        } else if (name == "TRACK" && up == "TRACK_LIST") {
            // Runs when TRACK closes, after its children have filled the record. The limit bounds
            // memory for a document with a huge track list.
            if (x.ixml_tracks.size() < 4096) x.ixml_tracks.push_back(track);
        } else if (up == "BWF") {
            for (auto& b : bwf)
                if (name == b.tag) b.value = text;
        } else if (up == "SYNC_POINT") {
            if (name == "SYNC_POINT_TYPE") sync.type = text;
            if (name == "SYNC_POINT_FUNCTION") sync.function = text;
            if (name == "SYNC_POINT_COMMENT") sync.comment = text;
            if (name == "SYNC_POINT_LOW") sync.low = text;
            if (name == "SYNC_POINT_HIGH") sync.high = text;
            if (name == "SYNC_POINT_EVENT_DURATION") sync.duration = text;
        } else if (name == "SYNC_POINT" && up == "SYNC_POINT_LIST") {
            ++sync_count;
            if (syncs.size() < k_entries_listed) syncs.push_back(sync);
        }
    }

    // end() can use this type although it stands further up, because the bodies of member
    // functions are compiled as if they followed the whole class.
    struct top2 {
        const char* tag;
        std::string* dst;
    };

    // Absent and empty elements look the same here and give no line.
    void show(const char* label, const std::string& v) {
        if (!v.empty()) f.log.field(label, "%s", printable_text(v.data(), v.size()).c_str());
    }

    // One field for NB_CMD_GET_IXML_FIELDS; tabs and line ends in a value
    // become spaces so that each field stays one line.
    void keep(const std::string& name, const std::string& v) {
        // The size is tested before the line is added, so the last field accepted may carry the
        // text somewhat beyond 60000 bytes. From then on every further field is dropped whole, and
        // no line is ever cut in the middle.
        if (v.empty() || f.meta.ixml_fields.size() > 60000) return;
        std::string line = name + '\t';
        for (char ch : v) line += ch == '\t' || ch == '\n' || ch == '\r' ? ' ' : ch;
        f.meta.ixml_fields += line + '\n';
    }

    // Writes the collected values as lines of name, tab and value, in a fixed order and not in
    // that of the document. It has to run after the parse, when the members and x.ixml_tracks are
    // complete. Empty values are left out by keep().
    void keep_all() {
        const std::pair<const char*, const std::string*> tops[] = {
            {"IXML_VERSION", &version}, {"PROJECT", &project}, {"SCENE", &scene}, {"TAKE", &take}, {"TAPE", &tape},
            {"CIRCLED", &circled}, {"NOTE", &note}, {"FILE_UID", &file_uid}, {"UBITS", &ubits},
            {"SPEED/TIMECODE_RATE", &tc_rate}, {"SPEED/TIMECODE_FLAG", &tc_flag},
            {"SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO", &ts_lo}, {"SPEED/TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI", &ts_hi},
            {"SPEED/TIMESTAMP_SAMPLE_RATE", &ts_rate}, {"SPEED/MASTER_SPEED", &master_speed},
            {"SPEED/CURRENT_SPEED", &current_speed}, {"SPEED/FILE_SAMPLE_RATE", &file_rate},
            {"SPEED/AUDIO_BIT_DEPTH", &bit_depth}, {"TRACK_LIST/TRACK_COUNT", &track_count}};
        for (const auto& [name, v] : tops) keep(name, *v);
        for (std::size_t i = 0; i < x.ixml_tracks.size(); ++i) {
            // Tracks are numbered from 1, so the first one gives names such as
            // "TRACK_LIST/TRACK[1]/NAME". The number is the position in the list and not the
            // channel index.
            const std::string at = "TRACK_LIST/TRACK[" + std::to_string(i + 1) + "]/";
            const ixml_track& t = x.ixml_tracks[i];
            keep(at + "CHANNEL_INDEX", t.channel_index);
            keep(at + "INTERLEAVE_INDEX", t.interleave_index);
            keep(at + "NAME", t.name);
            keep(at + "FUNCTION", t.function);
        }
        for (const auto& b : bwf) keep(std::string("BWF/") + b.tag, b.value);
        // Goes through the kept points only, so at most k_entries_listed of them appear.
        for (std::size_t i = 0; i < syncs.size(); ++i) {
            const std::string at = "SYNC_POINT_LIST/SYNC_POINT[" + std::to_string(i + 1) + "]/";
            const sync_point& s = syncs[i];
            keep(at + "SYNC_POINT_TYPE", s.type);
            keep(at + "SYNC_POINT_FUNCTION", s.function);
            keep(at + "SYNC_POINT_COMMENT", s.comment);
            keep(at + "SYNC_POINT_LOW", s.low);
            keep(at + "SYNC_POINT_HIGH", s.high);
            keep(at + "SYNC_POINT_EVENT_DURATION", s.duration);
        }
    }

    // A decimal number of at most 32 bits; false for anything else.
    static bool number32(const std::string& s, uint64_t& out) {
        // Ten digits are enough for any 32-bit number and keep v far from overflowing 64 bits; the
        // range test below then settles the rest. "4294967295" passes, while "4294967296", "-1"
        // and " 7" fail. On failure out is left as it was, and callers count on their starting
        // value of 0.
        if (s.empty() || s.size() > 10) return false;
        uint64_t v = 0;
        for (char ch : s) {
            if (ch < '0' || ch > '9') return false;
            v = v * 10 + static_cast<uint64_t>(ch - '0');
        }
        if (v > 0xFFFFFFFFu) return false;
        out = v;
        return true;
    }

    // HI and LO halves of a 64-bit frame count, either may be missing (0).
    bool halves(const std::string& lo, const std::string& hi, uint64_t& out, const char* what) {
        uint64_t l = 0, h = 0;
        // Both halves missing is the normal case of a field the file does not have, so it returns
        // false with no warning. One missing half counts as 0.
        if (lo.empty() && hi.empty()) return false;
        if ((!lo.empty() && !number32(lo, l)) || (!hi.empty() && !number32(hi, h))) {
            f.log.warning("the iXML %s is not a pair of 32-bit numbers (low %s, high %s)", what,
                          printable_text(lo.data(), lo.size()).c_str(), printable_text(hi.data(), hi.size()).c_str());
            return false;
        }
        // For example, high 1 and low 5 give 4294967296 + 5 = 4294967301. out is written only on
        // success.
        out = h << 32 | l;
        return true;
    }

    // Logs the collected values and turns the ones that riff_finish_extras compares into numbers
    // in x: the timestamp with its rate, the BWF time reference and the originator. It needs the
    // finished parse, but works just as well on the part read before an XML fault.
    void report() {
        show("iXML version", version);
        show("Project", project);
        show("Scene", scene);
        show("Take", take);
        show("Tape", tape);
        show("Circled", circled);
        show("Note", note);
        show("File UID", file_uid);
        show("User bits", ubits);
        if (!tc_rate.empty() || !tc_flag.empty())
            f.log.field("Timecode rate", "%s%s%s", printable_text(tc_rate.data(), tc_rate.size()).c_str(),
                        tc_flag.empty() ? "" : ", ", printable_text(tc_flag.data(), tc_flag.size()).c_str());
        show("Master speed", master_speed);
        show("Current speed", current_speed);
        show("File rate", file_rate);
        show("Bit depth", bit_depth);
        uint64_t stamp_rate = 0;
        // A rate of 0 is refused along with text that is no number. From here on, stamp_rate 0
        // means that the document gives no usable rate.
        if (!ts_rate.empty() && (!number32(ts_rate, stamp_rate) || stamp_rate == 0)) {
            f.log.warning("the iXML timestamp rate %s is not a rate", printable_text(ts_rate.data(), ts_rate.size()).c_str());
            stamp_rate = 0;
        }
        uint64_t stamp = 0;
        if (halves(ts_lo, ts_hi, stamp, "timestamp")) {
            x.ixml_has_timestamp = true;
            x.ixml_timestamp = stamp;
            // Stored as 0 when the iXML gives no rate, and not replaced by the file's rate.
            // riff_finish_extras reads 0 as counting at the file's rate; the fallback on the next
            // line is just for the clock time in the log.
            x.ixml_timestamp_rate = static_cast<uint32_t>(stamp_rate);
            const uint32_t r = stamp_rate ? static_cast<uint32_t>(stamp_rate) : rate;
            if (r)
                f.log.field("Timestamp", "%llu frames (%s at %u Hz)", static_cast<ull>(stamp),
                            frames_to_clock(stamp, r).c_str(), r);
            else
                f.log.field("Timestamp", "%llu frames", static_cast<ull>(stamp));
        }
        // Shown if there is a count or a list, so a file that has one without the other is
        // noticed. A count that is not a number is warned about in the same way as a wrong one.
        if (!track_count.empty() || !x.ixml_tracks.empty()) {
            f.log.field("Tracks", "%zu listed%s%s", x.ixml_tracks.size(), track_count.empty() ? "" : ", count ",
                        printable_text(track_count.data(), track_count.size()).c_str());
            uint64_t declared = 0;
            if (!track_count.empty() && (!number32(track_count, declared) || declared != x.ixml_tracks.size()))
                f.log.warning("the iXML track list gives a count of %s, but lists %zu tracks",
                              printable_text(track_count.data(), track_count.size()).c_str(), x.ixml_tracks.size());
        }
        for (std::size_t i = 0; i < x.ixml_tracks.size() && i < k_entries_listed; ++i) {
            const ixml_track& t = x.ixml_tracks[i];
            char label[40];
            std::snprintf(label, sizeof label, "Track %zu", i + 1);
            std::string v = "channel " + (t.channel_index.empty() ? std::string("?") : printable_text(t.channel_index.data(), t.channel_index.size()));
            if (!t.interleave_index.empty()) v += ", interleave " + printable_text(t.interleave_index.data(), t.interleave_index.size());
            if (!t.name.empty()) v += ", name " + quoted(t.name);
            if (!t.function.empty()) v += ", function " + quoted(t.function);
            f.log.field(label, "%s", v.c_str());
        }
        if (x.ixml_tracks.size() > k_entries_listed)
            f.log.line("    (%zu more tracks not listed)", x.ixml_tracks.size() - k_entries_listed);
        // Skips the two time reference halves, which are logged as one number further down.
        for (const auto& b : bwf)
            if (*b.label) show(b.label, b.value);
        // Kept as the raw text, empty when absent, for the comparison with the 'bext' originator.
        x.ixml_originator = bwf[1].value;
        uint64_t tr = 0;
        if (halves(bwf[5].value, bwf[6].value, tr, "BWF time reference")) {
            x.ixml_has_bwf_time_ref = true;
            x.ixml_bwf_time_ref = tr;
            f.log.field("BWF time ref", "%llu frames", static_cast<ull>(tr));
        }
        // The total comes from sync_count, while the lines below cover only the points that were
        // kept.
        if (sync_count) f.log.field("Sync points", "%zu", sync_count);
        for (std::size_t i = 0; i < syncs.size(); ++i) {
            const sync_point& s = syncs[i];
            uint64_t at = 0;
            std::string v;
            if (!s.type.empty()) v += printable_text(s.type.data(), s.type.size());
            if (!s.function.empty()) v += (v.empty() ? "" : ", ") + printable_text(s.function.data(), s.function.size());
            // A point without usable low and high values is still listed, but with no position.
            // The clock time uses the rate of the file.
            if (halves(s.low, s.high, at, "sync point")) {
                v += (v.empty() ? "at " : ", at ") + std::to_string(at) + " frames";
                if (rate) v += " (" + frames_to_clock(at, rate) + ")";
            }
            if (!s.duration.empty()) v += ", lasting " + printable_text(s.duration.data(), s.duration.size());
            if (!s.comment.empty()) v += ", " + quoted(s.comment);
            char label[40];
            std::snprintf(label, sizeof label, "Sync point %zu", i + 1);
            f.log.field(label, "%s", v.c_str());
        }
    }
};

// Takes only the first chunk. have_ixml is set before the parse, so even a malformed first chunk
// counts as the one used and a later one is ignored.
void parse_ixml(const parse_context& f, const chunk_info& c, uint32_t rate, riff_extras& x) {
    if (x.have_ixml) {
        f.log.warning("a second 'iXML' chunk; the first one is used");
        return;
    }
    x.have_ixml = true;
    ixml_reader h(f, x, rate);
    const xml_result r = parse_xml(f.src, c.data_offset, c.usable, h);
    // The root name is judged only if the document is well-formed; otherwise the fault reported at
    // the end is the more useful message.
    if (r.ok && r.root != "BWFXML")
        f.log.warning("the iXML chunk's root element is <%s>, not <BWFXML>", printable_text(r.root.data(), r.root.size()).c_str());
    // Both calls are made even after an XML error, so that the values found before the fault are
    // shown and kept. The warning about the fault follows them.
    h.report();
    h.keep_all();
    if (!r.ok)
        f.log.warning("the iXML chunk is not well-formed XML (%s); only the fields before the fault are shown",
                      r.error.c_str());
}

// ---------------------------------------------------------------------------
// axml: XML metadata, usually an ADM description (audioFormatExtended).

struct axml_reader final : xml_handler {
    // Set once an audioFormatExtended element is seen anywhere in the document. Without it the
    // counts are not shown, even if elements with matching names occurred.
    bool adm = false;
    // One element name to count. name_attr is null for the kinds that are counted without
    // collecting names.
    struct kind {
        const char* element;
        const char* name_attr;
        const char* label;
        std::size_t count = 0;
        std::vector<std::string> names;
    };
    kind kinds[8] = {{"audioProgramme", "audioProgrammeName", "Programmes", 0, {}},
                     {"audioContent", "audioContentName", "Contents", 0, {}},
                     {"audioObject", "audioObjectName", "Objects", 0, {}},
                     {"audioPackFormat", "audioPackFormatName", "Pack formats", 0, {}},
                     {"audioChannelFormat", "audioChannelFormatName", "Channel formats", 0, {}},
                     {"audioStreamFormat", nullptr, "Stream formats", 0, {}},
                     {"audioTrackFormat", nullptr, "Track formats", 0, {}},
                     {"audioTrackUID", nullptr, "Track UIDs", 0, {}}};

    void start(std::string_view name, const std::vector<std::pair<std::string, std::string>>& attrs, int) override {
        if (name == "audioFormatExtended") adm = true;
        for (auto& k : kinds) {
            if (name != k.element) continue;
            // Counts each occurrence, at any depth. Names stop being collected at k_names_listed,
            // so memory stays bounded however long the document is.
            ++k.count;
            if (k.name_attr && k.names.size() < k_names_listed)
                for (const auto& a : attrs)
                    if (a.first == k.name_attr) k.names.push_back(a.second);
        }
    }
    // The counts need only the start of an element and its attributes, so text and closing tags
    // are ignored.
    void end(std::string_view, const std::string&, int) override {}
};

// Keeps nothing beyond the log, which is why it takes no riff_extras and why a second 'axml' chunk
// is simply logged as well.
void parse_axml(const parse_context& f, const chunk_info& c) {
    axml_reader h;
    const xml_result r = parse_xml(f.src, c.data_offset, c.usable, h);
    if (!r.root.empty()) f.log.field("XML root", "<%s>", printable_text(r.root.data(), r.root.size()).c_str());
    if (!h.adm) {
        f.log.field("ADM", "none (no audioFormatExtended element)");
    } else {
        for (const auto& k : h.kinds) {
            std::string v = std::to_string(k.count);
            for (std::size_t i = 0; i < k.names.size(); ++i) v += (i ? ", " : ": ") + quoted(k.names[i]);
            // With 10 named objects the line reads 10, then eight names, then "...". The mark also
            // appears when some of the counted elements had no name, but not when there are no
            // names at all.
            if (k.count > k.names.size() && !k.names.empty()) v += ", ...";
            f.log.field(k.label, "%s", v.c_str());
        }
    }
    if (!r.ok)
        f.log.warning("the axml chunk is not well-formed XML (%s); only the elements before the fault are counted",
                      r.error.c_str());
}

// ---------------------------------------------------------------------------
// chna: the ADM channel assignment: track count, UID count, then 40 bytes
// a UID: track index (1-based), audioTrackUID (12), audioTrackFormat
// reference (14), audioPackFormat reference (11), a pad byte.

constexpr std::size_t k_chna_entry = 40;

// Of this chunk only the highest track number is kept, for the check against the channel count in
// riff_finish_extras. There is no guard against a second chunk; the maximum then covers both.
void parse_chna(const parse_context& f, const chunk_info& c, bool be, riff_extras& x) {
    std::vector<uint8_t> buf;
    // Holds at most 4096 entries, which is 163844 bytes with the two counts.
    const std::size_t got = read_into(f, c, buf, 4 + 4096 * k_chna_entry);
    if (got < 4) {
        f.log.warning("the 'chna' chunk holds %llu bytes, too few for its counts; it is ignored",
                      static_cast<ull>(c.usable));
        return;
    }
    reader r(buf.data(), got, be);
    const unsigned tracks = r.u16();
    const unsigned uids = r.u16();
    f.log.field("Tracks", "%u", tracks);
    f.log.field("Track UIDs", "%u", uids);
    // A chunk of 84 bytes has 80 after the counts and so room for 2 entries. The subtraction
    // cannot wrap, because at least 4 bytes were read.
    const uint64_t room = (c.usable - 4) / k_chna_entry;
    uint64_t n = uids;
    if (n > room) {
        f.log.warning("the 'chna' chunk lists %u UIDs, but its %llu bytes hold only %llu", uids,
                      static_cast<ull>(c.usable - 4), static_cast<ull>(room));
        n = room;
    }
    std::size_t shown = 0, used = 0;
    for (uint64_t i = 0; i < n && r.left() >= k_chna_entry; ++i) {
        const unsigned track = r.u16();
        // These arrays are filled to their full width and have no terminator, so they must be
        // handed on with their lengths. With the index and the pad byte they make up the 40 bytes
        // of an entry: 2 + 12 + 14 + 11 + 1.
        char uid[12], track_ref[14], pack_ref[11];
        r.bytes(uid, 12);
        r.bytes(track_ref, 14);
        r.bytes(pack_ref, 11);
        r.skip(1);
        // The skip comes after all 40 bytes are consumed, so the reader is already at the next
        // entry.
        if (track == 0) continue;  // an unused entry
        ++used;
        x.chna_max_track = std::max(x.chna_max_track, static_cast<uint32_t>(track));
        // The counter goes on past the limit, so that 70 entries in use give 64 lines and a note
        // about 6 more.
        if (shown++ < k_entries_listed)
            f.log.line("    track %u : %s, %s, %s", track, printable_text(uid, 12).c_str(),
                       printable_text(track_ref, 14).c_str(), printable_text(pack_ref, 11).c_str());
    }
    if (shown > k_entries_listed) f.log.line("    (%zu more UIDs not listed)", shown - k_entries_listed);
    // Said only if the declared count was not lowered above; otherwise the difference would come
    // from the short chunk, which has had its warning.
    if (used != uids && n == uids)
        f.log.line("    %zu of the %u UID entries are in use", used, uids);
    if (x.chna_max_track > tracks)
        f.log.warning("the 'chna' chunk assigns track %u, but gives a track count of %u", x.chna_max_track, tracks);
}

// ---------------------------------------------------------------------------
// 'MD5 ': the MD5 of the bytes of the 'data' chunk.

void parse_md5(const parse_context& f, const chunk_info& c) {
    // The checksum state belongs to the file and is not special to RIFF, so it may already be
    // filled from elsewhere. A kind of 0 means that none has been stored yet.
    checksum_state& k = f.meta.checksum;
    if (k.kind == NB_CHECKSUM_FLAC_MD5) {
        // A chunk kept from the file a FLAC stream was made of: its data
        // is no longer there to check.
        uint8_t d[16];
        if (c.usable >= 16 && f.src.read_exact(c.data_offset, d, 16)) {
            char hex[33];
            // Each call writes two digits and a terminator, and the next call overwrites that
            // terminator. The last one lands in hex[32], hence the 33 bytes.
            for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
            f.log.field("MD5", "%s (of the original data)", hex);
        }
        return;
    }
    if (k.kind != 0) {
        f.log.warning("a second 'MD5 ' chunk; the first one is used");
        return;
    }
    uint8_t d[16];
    // Nothing is stored before this test passes, so kind stays 0 and a later, complete chunk can
    // still be used.
    if (c.usable < 16 || !f.src.read_exact(c.data_offset, d, 16)) {
        f.log.warning("the 'MD5 ' chunk holds %llu bytes, not the 16 of an MD5; it is ignored",
                      static_cast<ull>(c.usable));
        return;
    }
    if (c.declared != 16)
        f.log.warning("the 'MD5 ' chunk holds %llu bytes; an MD5 takes 16, the rest is ignored",
                      static_cast<ull>(c.declared));
    // Only records the expected digest. No sample data is read or hashed here, as the log line
    // says.
    k.kind = NB_CHECKSUM_MD5_CHUNK;
    std::memcpy(k.stored, d, 16);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    f.log.field("MD5", "%s (of the data; checked on request)", hex);
}

// ---------------------------------------------------------------------------
// 'PEAK': version, a time stamp (seconds since 1970), then for each channel
// its peak (a float, normalised to 1 for integer samples) and the frame
// where it is.

void parse_peak(const parse_context& f, const chunk_info& c, bool be, riff_extras& x) {
    // Keeps all the peaks for riff_finish_extras, which knows the channel count and the length of
    // the data, and the largest one in f.meta for compare_stored_peak.
    if (x.have_peak) {
        f.log.warning("a second 'PEAK' chunk; the first one is used");
        return;
    }
    std::vector<uint8_t> buf;
    // Room for the header and 1024 peaks of 8 bytes, 8200 bytes in all. Later channels are not
    // read.
    const std::size_t got = read_into(f, c, buf, 8 + 8 * 1024);
    if (got < 8) {
        f.log.warning("the 'PEAK' chunk holds %llu bytes, fewer than the 8 of its header; it is ignored",
                      static_cast<ull>(c.usable));
        return;
    }
    x.have_peak = true;
    reader r(buf.data(), got, be);
    const uint32_t version = r.u32();
    const uint32_t stamp = r.u32();
    f.log.field("Version", "%u", version);
    char when[40] = "";
    const std::time_t t = static_cast<std::time_t>(stamp);
    std::tm tm{};
    // A stamp of 0 is taken as not set and gets no date. A stamp of 86400 shows as 1970-01-02
    // 00:00:00 UTC.
    if (stamp != 0 && gmtime_r(&t, &tm) != nullptr) std::strftime(when, sizeof when, " (%Y-%m-%d %H:%M:%S UTC)", &tm);
    f.log.field("Time stamp", "%u%s", stamp, when);
    // 20 bytes after the header would be two peaks and 4 bytes over; the loop below reads the two
    // and leaves the rest.
    if ((c.usable - 8) % 8 != 0)
        f.log.warning("the 'PEAK' chunk's %llu bytes after its header are not a whole number of 8-byte peaks",
                      static_cast<ull>(c.usable - 8));
    // A negative start value means that there is no usable peak. If it is still -1 at the end,
    // compare_stored_peak makes no comparison.
    double largest = -1;
    for (std::size_t ch = 0; r.left() >= 8; ++ch) {
        const float v = r.f32();
        const uint32_t at = r.u32();
        x.peak_values.push_back(v);
        x.peak_positions.push_back(at);
        // NaN and infinity are logged and stored like other values, but kept out of the maximum,
        // where they would spoil the later comparison.
        if (std::isfinite(v)) largest = std::max(largest, std::fabs(static_cast<double>(v)));
        if (ch < k_entries_listed) {
            char label[40];
            std::snprintf(label, sizeof label, "Channel %zu", ch + 1);
            // A peak of 0.5 shows as -6.02 dBFS and 1 as 0.00. A peak of 0 gives minus infinity,
            // which printf can print.
            f.log.field(label, "%g (%.2f dBFS) at frame %u", static_cast<double>(v),
                        20.0 * std::log10(std::fabs(static_cast<double>(v))), at);
        }
    }
    if (x.peak_values.size() > k_entries_listed)
        f.log.line("    (%zu more channels not listed)", x.peak_values.size() - k_entries_listed);
    f.meta.stored_peak = largest;
}

// ---------------------------------------------------------------------------
// 'levl': the peak envelope of EBU Tech 3285 supplement 3: a 120-byte
// header, then the peak values. Their offset counts from the chunk's own
// header, so it is usually 128.

constexpr std::size_t k_levl_header = 120;

// Checks the header and its arithmetic; the peak values themselves are not read. Odd values are
// only warned about and the record is kept. If there are two such chunks, the later one replaces
// the values of the earlier.
void parse_levl(const parse_context& f, const chunk_info& c, bool be, riff_extras& x) {
    uint8_t b[k_levl_header] = {};
    if (c.usable < k_levl_header || !f.src.read_exact(c.data_offset, b, k_levl_header)) {
        f.log.warning("the 'levl' chunk holds %llu bytes, too few for its header; it is ignored",
                      static_cast<ull>(c.usable));
        return;
    }
    reader r(b, sizeof b, be);
    // The declarators of one declaration are evaluated from left to right, so the reads follow the
    // order of the fields in the chunk. Reordering the names would give them the wrong values.
    const uint32_t version = r.u32(), format = r.u32(), points = r.u32(), block = r.u32();
    const uint32_t channels = r.u32(), frames = r.u32(), peak_of_peaks = r.u32(), offset = r.u32();
    // The eight numbers and this stamp take 32 + 28 = 60 bytes. The other 60 bytes of the header
    // are loaded but not looked at.
    char stamp[28];
    r.bytes(stamp, 28);
    f.log.field("Version", "%u", version);
    f.log.field("Format", "%u (%s)", format, format == 1 ? "8-bit" : format == 2 ? "16-bit" : "unknown");
    f.log.field("Points a value", "%u (%s)", points, points == 1 ? "positive" : points == 2 ? "positive and negative" : "unknown");
    f.log.field("Block size", "%u frames", block);
    f.log.field("Channels", "%u", channels);
    f.log.field("Peak frames", "%u", frames);
    if (peak_of_peaks == 0xFFFFFFFFu)
        f.log.field("Peak of peaks", "unknown");
    else
        f.log.field("Peak of peaks", "at frame %u", peak_of_peaks);
    f.log.field("Peaks at", "byte %u", offset);
    const std::string s = printable_text(stamp, 28);
    if (!s.empty()) f.log.field("Time stamp", "%s", s.c_str());
    if (format != 1 && format != 2) f.log.warning("the 'levl' format %u is neither 1 (8-bit) nor 2 (16-bit)", format);
    if (points != 1 && points != 2) f.log.warning("the 'levl' chunk gives %u points a value, not 1 or 2", points);
    if (block == 0) f.log.warning("the 'levl' chunk gives a block size of 0 frames");
    if (offset < 8 + k_levl_header)
        f.log.warning("the 'levl' peaks are said to start at byte %u, inside the chunk's header", offset);
    // The offset includes the 8 bytes of the chunk's own header, which c.usable does not, so 8 is
    // taken off. Raising the offset to at least 128 first keeps the subtraction from wrapping.
    // With offset 128, 100 frames, 2 channels, 2 points and 16-bit values, the need is 120 + 800 =
    // 920 bytes. An unknown format counts as two bytes a value and 0 points as one.
    const uint64_t need = std::max<uint64_t>(offset, 8 + k_levl_header) - 8 +
                          uint64_t{frames} * channels * (points ? points : 1) * (format == 1 ? 1 : 2);
    if (need > c.usable)
        f.log.warning("the 'levl' peaks need %llu bytes, the chunk holds %llu", static_cast<ull>(need),
                      static_cast<ull>(c.usable));
    x.have_levl = true;
    x.levl_channels = channels;
    x.levl_block = block;
    x.levl_frames = frames;
}

// ---------------------------------------------------------------------------
// ID3v2 tags ('id3 ', 'ID3 '): "ID3", version, revision, flags and a
// 28-bit size in four 7-bit bytes.

void parse_id3(const parse_context& f, const chunk_info& c) {
    // Looks only at the ten-byte tag header; the frames of the tag are neither decoded nor stored.
    uint8_t h[10];
    if (c.usable < 10 || !f.src.read_exact(c.data_offset, h, 10) || std::memcmp(h, "ID3", 3) != 0) {
        f.log.warning("the '%.4s' chunk does not begin with an ID3v2 header", c.id);
        return;
    }
    // Each size byte carries seven bits, so a set top bit means that the size cannot be trusted.
    // Testing the four bytes together covers them all at once.
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) {
        f.log.warning("the ID3v2 size is not a 28-bit number (a byte has its top bit set)");
        return;
    }
    // The bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257. Read as a plain 32-bit number they would give
    // 513.
    const uint32_t size = static_cast<uint32_t>(h[6]) << 21 | h[7] << 14 | h[8] << 7 | h[9];
    f.log.field("ID3 tag", "version 2.%u.%u, %u bytes of frames%s", h[3], h[4], size,
                h[5] & 0x10 ? ", with a footer" : "");
    // The size does not include the header, so its 10 bytes are added before the comparison. The
    // sum is made in 64 bits.
    if (uint64_t{size} + 10 > c.usable)
        f.log.warning("the ID3v2 tag claims %u bytes, the chunk holds %llu after the header", size,
                      static_cast<ull>(c.usable - 10));
}

// ---------------------------------------------------------------------------
// '_PMX': an XMP packet.

struct null_xml final : xml_handler {
    // A handler that ignores its events, for when only the result of the parse matters: the root
    // name and whether the text is well-formed.
    void start(std::string_view, const std::vector<std::pair<std::string, std::string>>&, int) override {}
    void end(std::string_view, const std::string&, int) override {}
};

// The parse serves as a check and to learn the name of the root. None of the properties in the
// packet are kept.
void parse_xmp(const parse_context& f, const chunk_info& c) {
    null_xml h;
    const xml_result r = parse_xml(f.src, c.data_offset, c.usable, h);
    f.log.field("XMP packet", "%llu bytes%s%s%s", static_cast<ull>(c.usable), r.root.empty() ? "" : ", root <",
                printable_text(r.root.data(), r.root.size()).c_str(), r.root.empty() ? "" : ">");
    if (!r.ok) f.log.warning("the XMP packet is not well-formed XML (%s)", r.error.c_str());
}

// ---------------------------------------------------------------------------
// 'DISP': a clipboard format code and the data; 1 is plain text.

void parse_disp(const parse_context& f, const chunk_info& c, bool be) {
    // The type code and up to 256 bytes of text. Longer data is cut by want, which is why the size
    // in the last line is taken from c.usable.
    uint8_t b[4 + 256] = {};
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(c.usable, sizeof b));
    // The size test comes first and so guarantees that want is at least 4, which the want - 4
    // below relies on.
    if (c.usable < 4 || f.src.read_at(c.data_offset, b, want) != want) {
        f.log.warning("the 'DISP' chunk holds %llu bytes, too few for its type; it is ignored",
                      static_cast<ull>(c.usable));
        return;
    }
    // The type code follows the byte order of the container, unlike the text after it, which is
    // read byte by byte.
    const uint32_t type = be ? load_u32be(b) : load_u32le(b);
    if (type == 1) {
        f.log.field("Display text", "%s", quoted(std::string(reinterpret_cast<char*>(b + 4), field_length(reinterpret_cast<char*>(b + 4), want - 4))).c_str());
        return;
    }
    const char* name = type == 2 ? "bitmap" : type == 3 ? "metafile" : type == 8 ? "device-independent bitmap" : "other";
    f.log.field("Display type", "%u (%s), %llu bytes", type, name, static_cast<ull>(c.usable - 4));
}

// ---------------------------------------------------------------------------
// 'acid': loop information: flags, root note, two fields of unknown use,
// the number of beats, the meter and the tempo.

void parse_acid(const parse_context& f, const chunk_info& c, bool be) {
    // The whole chunk is read at once into its 24 bytes: flags 4, root 2, skipped 6, beats 4,
    // meter 2 + 2, tempo 4. A longer chunk is accepted and its extra bytes are ignored.
    uint8_t b[24];
    if (c.usable < 24 || !f.src.read_exact(c.data_offset, b, 24)) {
        f.log.warning("the 'acid' chunk holds %llu bytes, fewer than its 24; it is ignored", static_cast<ull>(c.usable));
        return;
    }
    reader r(b, 24, be);
    const uint32_t flags = r.u32();
    const unsigned root = r.u16();
    r.skip(6);
    const uint32_t beats = r.u32();
    // The denominator is stored before the numerator. They are swapped back for the log, so that a
    // stored 4, 3 shows as 3/4.
    const unsigned denominator = r.u16(), numerator = r.u16();
    const float tempo = r.f32();
    std::string names;
    // The position in this array is the bit number: flags of 5 have bits 0 and 2 set and read
    // "one-shot, stretch". Higher bits show only in the hexadecimal value.
    const char* bits[4] = {"one-shot", "root note set", "stretch", "disk-based"};
    for (int i = 0; i < 4; ++i)
        if (flags & (1u << i)) names += (names.empty() ? "" : ", ") + std::string(bits[i]);
    f.log.field("Flags", "0x%08X%s%s%s", flags, names.empty() ? "" : " (", names.c_str(), names.empty() ? "" : ")");
    // The root note has a meaning only if its flag, bit 1, is set; otherwise the stored number is
    // not shown.
    if (flags & 2) f.log.field("Root note", "%u", root);
    f.log.field("Beats", "%u", beats);
    f.log.field("Meter", "%u/%u", numerator, denominator);
    f.log.field("Tempo", "%.3f BPM", static_cast<double>(tempo));
    // Written as a negated comparison so that NaN, for which tempo > 0 is false, is caught
    // together with zero and negative values.
    if (!(tempo > 0) || !std::isfinite(tempo)) f.log.warning("the 'acid' tempo %g is not a tempo", static_cast<double>(tempo));
}

}  // namespace

// Hours, minutes, seconds and milliseconds, rounded down. At 44100 Hz, 100000 frames are 2 seconds
// and 11800 frames, and 11800 * 1000 / 44100 is 267, so the result is "00:00:02.267". The
// remainder is below a 32-bit rate, so multiplying it by 1000 fits in 64 bits. Hours may pass 99
// and then take more digits. A rate of 0 gives "?" and avoids a division by zero.
std::string frames_to_clock(uint64_t frames, uint32_t rate) {
    if (rate == 0) return "?";
    const uint64_t secs = frames / rate;
    const uint64_t ms = (frames % rate) * 1000 / rate;
    char t[48];
    std::snprintf(t, sizeof t, "%02llu:%02llu:%02llu.%03llu", static_cast<ull>(secs / 3600),
                  static_cast<ull>(secs / 60 % 60), static_cast<ull>(secs % 60), static_cast<ull>(ms));
    return t;
}

// Returns true if the id belongs to one of these parsers, even when that parser then ignored the
// chunk with a warning. False means that nothing was read or logged and the caller has to deal
// with the chunk. The rate is used by iXML only, for clock times, and may be 0.
bool parse_riff_extra(const parse_context& f, const chunk_info& c, bool be, uint32_t rate, riff_extras& x) {
    if (id_is(c, "cue "))
        parse_cue(f, c, be, x);
    else if (id_is(c, "iXML"))
        parse_ixml(f, c, rate, x);
    else if (id_is(c, "axml"))
        parse_axml(f, c);
    else if (id_is(c, "chna"))
        parse_chna(f, c, be, x);
    else if (id_is(c, "MD5 "))
        parse_md5(f, c);
    else if (id_is(c, "PEAK"))
        parse_peak(f, c, be, x);
    else if (id_is(c, "levl"))
        parse_levl(f, c, be, x);
    else if (id_is(c, "id3 ") || id_is(c, "ID3 "))
        parse_id3(f, c);
    else if (id_is(c, "_PMX"))
        parse_xmp(f, c);
    else if (id_is(c, "DISP"))
        parse_disp(f, c, be);
    else if (id_is(c, "acid"))
        parse_acid(f, c, be);
    else
        return false;
    return true;
}

namespace {

// Joins the collected labels to their cue points, then lists and checks the points. It works on
// the vectors as a whole, so the order of the 'cue ' and LIST chunks in the file does not matter.
void finish_cues(nb_file& f, riff_extras& x) {
    std::vector<cue_entry>& cues = x.cues;
    // Compares each point with those before it and stops at the first match, so a point with a
    // repeated id is warned about once. Three points with the same id give two warnings.
    for (std::size_t i = 0; i < cues.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (cues[j].id == cues[i].id) {
                f.log.warning("two cue points have the id %u; labels go to the first", cues[i].id);
                break;
            }
    for (const adtl_entry& e : x.labels) {
        cue_entry* to = nullptr;
        // Takes the first point with the id, in file order, as the warning about duplicates says.
        for (auto& p : cues)
            if (p.id == e.id) {
                to = &p;
                break;
            }
        if (to == nullptr) {
            f.log.warning("a '%.4s' for cue point %u, which the file does not have%s", e.kind, e.id,
                          x.have_cue ? "" : " (there is no 'cue ' chunk)");
            continue;
        }
        // The first two letters tell the three kinds apart: "la" is 'labl', "n" is 'note', and
        // what remains is 'ltxt'. parse_adtl_list stores no other kinds, so the last case needs no
        // test.
        std::string& dst = e.kind[0] == 'l' && e.kind[1] == 'a' ? to->label : e.kind[0] == 'n' ? to->note : to->text;
        if (!dst.empty()) f.log.warning("a second '%.4s' for cue point %u; the first one is used", e.kind, e.id);
        else dst = e.text;
        // Of the three kinds only 'ltxt' has a t as its second letter, and only that kind carries
        // a length and a purpose.
        if (e.kind[1] == 't') {
            to->length = e.length;
            std::memcpy(to->purpose, e.purpose, 4);
        }
    }
    // Placed after the loop over the labels, so that labels in a file with no cue points are still
    // warned about.
    if (cues.empty()) return;
    const uint32_t rate = f.info.samplerate > 0 ? static_cast<uint32_t>(f.info.samplerate) : 0;
    const bool known = f.info.frames != NB_FRAMES_UNKNOWN;
    f.log.line("Cue points : %zu", cues.size());
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const cue_entry& p = cues[i];
        // The limit applies to the listing alone. The checks further down run for each point,
        // listed or not.
        if (i < k_cues_listed) {
            std::string v = "    cue " + std::to_string(p.id) + " at frame " + std::to_string(p.frame);
            if (rate) v += " (" + frames_to_clock(static_cast<uint64_t>(p.frame), rate) + ")";
            if (!p.label.empty()) v += ", label " + quoted(p.label);
            if (!p.note.empty()) v += ", note " + quoted(p.note);
            if (p.length > 0 || p.purpose[0]) {
                v += ", range " + std::to_string(p.length) + " frames";
                if (rate) v += " (" + frames_to_clock(static_cast<uint64_t>(p.length), rate) + ")";
                if (p.purpose[0]) v += " '" + fourcc_text(p.purpose) + "'";
            }
            if (!p.text.empty()) v += ", text " + quoted(p.text);
            f.log.line("%s", v.c_str());
        } else if (i == k_cues_listed) {
            f.log.line("    (%zu more cue points not listed)", cues.size() - i);
        }
        // A point at the very end is accepted, as a marker after the last frame: with 1000 frames,
        // 1000 passes and 1001 is warned about. A range is tested only if its start is in bounds;
        // one from 900 with a length of 200 ends at 1100 and is reported. With an unknown frame
        // count neither test is made.
        if (known && p.frame > f.info.frames)
            f.log.warning("cue point %u at frame %lld lies past the %lld frames of the data", p.id,
                          static_cast<long long>(p.frame), static_cast<long long>(f.info.frames));
        else if (known && p.frame + p.length > f.info.frames)
            f.log.warning("the range of cue point %u ends at frame %lld, past the %lld frames of the data", p.id,
                          static_cast<long long>(p.frame + p.length), static_cast<long long>(f.info.frames));
    }
    // Handed over only now, with the labels, notes and ranges filled in. When there are no points,
    // f.meta.cues is left as it was.
    f.meta.cues = cues;
}

}  // namespace

// Must run after the sample stream is set up, because the checks read the rate, channel count and
// frame count from f.info. Values that are unknown there become 0 or switch off the checks that
// need them. It changes no sample data; disagreements only go to the log.
void riff_finish_extras(nb_file& f, riff_extras& x) {
    finish_cues(f, x);
    const uint32_t rate = f.info.samplerate > 0 ? static_cast<uint32_t>(f.info.samplerate) : 0;
    const bool known = f.info.frames != NB_FRAMES_UNKNOWN;
    const uint32_t channels = f.info.channels > 0 ? static_cast<uint32_t>(f.info.channels) : 0;
    // The broadcast record is looked at only when the file has one.
    static const nb_broadcast k_none{};
    const nb_broadcast& b = f.meta.has_broadcast ? f.meta.broadcast.get() : k_none;
    // The two 32-bit halves are joined to a 64-bit frame count. The cast comes before the shift,
    // as a 32-bit value cannot be shifted by 32. Without a broadcast record the value is not used.
    const uint64_t bext_ref = static_cast<uint64_t>(b.time_ref_high) << 32 | b.time_ref_low;
    if (f.meta.has_broadcast && !x.time_ref_logged && rate)
        f.log.line("Time reference : %llu frames, %s at %u Hz", static_cast<ull>(bext_ref),
                   frames_to_clock(bext_ref, rate).c_str(), rate);
    if (x.have_peak) {
        if (x.peak_values.size() != channels)
            f.log.warning("the 'PEAK' chunk gives %zu peaks for %u channels", x.peak_values.size(), channels);
        // Here the frame count itself is already too far, since the last frame is one less: with
        // 1000 frames, 999 is the highest valid position. Only the first bad channel is reported.
        for (std::size_t i = 0; i < x.peak_positions.size() && known; ++i)
            if (x.peak_positions[i] >= f.info.frames) {
                f.log.warning("the 'PEAK' chunk places the peak of channel %zu at frame %u, past the %lld frames of the data",
                              i + 1, x.peak_positions[i], static_cast<long long>(f.info.frames));
                break;
            }
    }
    if (x.have_levl) {
        if (x.levl_channels != channels)
            f.log.warning("the 'levl' chunk has peaks for %u channels, the file has %u", x.levl_channels, channels);
        if (known && x.levl_block) {
            // Division rounded up, because a last, partly filled block still has a peak frame:
            // 1000 frames in blocks of 256 make (1000 + 255) / 256 = 4. A block size of 0 is
            // excluded by the test above.
            const uint64_t want = (static_cast<uint64_t>(f.info.frames) + x.levl_block - 1) / x.levl_block;
            if (want != x.levl_frames)
                f.log.warning("the 'levl' chunk has %u peak frames; %lld frames in blocks of %u make %llu",
                              x.levl_frames, static_cast<long long>(f.info.frames), x.levl_block, static_cast<ull>(want));
        }
    }
    if (x.chna_max_track > channels && channels)
        f.log.warning("the 'chna' chunk assigns track %u, but the file has %u channels", x.chna_max_track, channels);
    if (x.have_ixml) {
        for (std::size_t i = 0; i < x.ixml_tracks.size(); ++i) {
            const std::string& ci = x.ixml_tracks[i].channel_index;
            // Text that does not begin with a number becomes 0 and is reported like an index out
            // of range, since channels count from 1. A track without an index is passed over.
            const long v = ci.empty() ? 0 : std::strtol(ci.c_str(), nullptr, 10);
            if (!ci.empty() && (v < 1 || static_cast<uint64_t>(v) > channels)) {
                f.log.warning("iXML track %zu names channel %s; the file has %u channels", i + 1,
                              printable_text(ci.data(), ci.size()).c_str(), channels);
                break;
            }
        }
        // Only a note, as a timestamp may count at its own rate. It also explains why the
        // comparison with the time reference below is left out in that case.
        if (x.ixml_has_timestamp && x.ixml_timestamp_rate && rate && x.ixml_timestamp_rate != rate)
            f.log.line("    the iXML timestamp counts frames at %u Hz; the file's rate is %u Hz", x.ixml_timestamp_rate,
                       rate);
        if (f.meta.has_broadcast) {
            // Both names are brought into the same printable form before they are compared, so the
            // test is on the text as the warning shows it.
            const std::string orig = printable_text(b.originator, sizeof b.originator);
            const std::string ixml_orig = printable_text(x.ixml_originator.data(), x.ixml_originator.size(), 32);
            if (!x.ixml_originator.empty() && orig != ixml_orig)
                f.log.warning("the iXML originator \"%s\" differs from the 'bext' originator \"%s\"", ixml_orig.c_str(),
                              orig.c_str());
            if (x.ixml_has_bwf_time_ref && x.ixml_bwf_time_ref != bext_ref)
                f.log.warning("the iXML time reference, %llu frames, differs from the 'bext' one, %llu",
                              static_cast<ull>(x.ixml_bwf_time_ref), static_cast<ull>(bext_ref));
            // The timestamp counts at its own rate; it is compared at the file's.
            if (x.ixml_has_timestamp && (x.ixml_timestamp_rate == 0 || x.ixml_timestamp_rate == rate) &&
                x.ixml_timestamp != bext_ref)
                f.log.warning("the iXML timestamp, %llu frames, differs from the 'bext' time reference, %llu",
                              static_cast<ull>(x.ixml_timestamp), static_cast<ull>(bext_ref));
        }
    }
}

// Takes the peak measured from the samples, in the units of the file's integer samples or as a
// plain value for float data, and compares it with the largest finite value of the 'PEAK' chunk.
// The flag makes this happen once per file, however often it is called. A negative stored peak
// means that there is nothing to compare.
void compare_stored_peak(nb_file& f, double measured) {
    if (f.meta.stored_peak < 0 || f.meta.stored_peak_compared) return;
    f.meta.stored_peak_compared = true;
    const uint32_t codec = static_cast<uint32_t>(f.info.format) & NB_FORMAT_CODEC_MASK;
    int bits = 0;
    switch (codec) {
    case NB_FORMAT_PCM_S8:
    case NB_FORMAT_PCM_U8: bits = 8; break;
    case NB_FORMAT_PCM_16: bits = 16; break;
    case NB_FORMAT_PCM_24: bits = 24; break;
    case NB_FORMAT_PCM_32: bits = 32; break;
    case NB_FORMAT_FLOAT:
    case NB_FORMAT_DOUBLE: bits = 0; break;
    // Other codecs are compared on the 16-bit scale.
    default: bits = 16; break;
    }
    // One step of an integer sample when full scale is 1. For 16 bits it is 1/32768, so a measured
    // 32767 becomes about 0.99997; for float data the value is left as it is.
    const double scale = bits ? std::ldexp(1.0, 1 - bits) : 1.0;
    const double value = measured * scale;
    // Within one step of the samples (and float rounding of the stored value).
    const double tolerance = std::max(scale, 1e-6) + 1e-6 * value;
    // In that 16-bit case the tolerance is about 0.0000315, so a stored peak of 1 still matches
    // 0.99997, one step away. For 24 and 32 bits a step is smaller than a millionth, and the lower
    // bound of 1e-6 applies in its place.
    if (std::fabs(value - f.meta.stored_peak) <= tolerance)
        f.log.line("The 'PEAK' chunk's largest peak, %g, matches the samples", f.meta.stored_peak);
    else
        f.log.warning("the 'PEAK' chunk's largest peak is %g, but the samples reach %g", f.meta.stored_peak, value);
}

}  // namespace nb
