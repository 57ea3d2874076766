// The metadata records of RIFF files: broadcast extension ('bext'), cart
// ('cart'), sampler ('smpl') and instrument ('inst') chunks, and the
// channel map of the extensible format.
//
// Every chunk body is read into a bounded buffer and decoded by named
// offsets. A field is filled only when its bytes are in the chunk: a text
// field may be cut short (the rest stays zero), a number is taken only
// whole. Counts from the file are checked against the bytes present before
// anything is looped over.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "riff_common.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

// A chunk body in memory: the bytes that were read, in the file's order.
struct body {
    const uint8_t* p;
    std::size_t n;
    bool be;

    bool has(std::size_t off, std::size_t k) const { return off <= n && k <= n - off; }
    // Copies the part of a text field that is present; dst keeps its zeros
    // for the rest.
    void text(char* dst, std::size_t off, std::size_t width) const {
        if (off < n) std::memcpy(dst, p + off, std::min(width, n - off));
    }
    uint16_t u16(std::size_t off) const {
        reader r(p, n, be);
        r.seek(off);
        return r.u16();
    }
    uint32_t u32(std::size_t off) const {
        reader r(p, n, be);
        r.seek(off);
        return r.u32();
    }
};

// Logs a text field when it holds any text.
void log_text_field(const parse_context& f, const char* name, const char* p, std::size_t width) {
    const std::string t = printable_text(p, width);
    if (!t.empty()) f.log.field(name, "%s", t.c_str());
}

// Logs a multi-line text (coding history, tag text) one line at a time
// under a field line.
void log_lines(const parse_context& f, const char* p, std::size_t n) {
    constexpr int k_max_lines = 32;
    int lines = 0;
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i;
        while (j < n && p[j] != '\r' && p[j] != '\n') ++j;
        if (j > i) {
            if (++lines > k_max_lines) {
                f.log.line("        ...");
                return;
            }
            f.log.line("        %s", printable_text(p + i, j - i).c_str());
        }
        i = j + 1;
    }
}

// Reads a record chunk with a fixed part of `fixed` bytes, of which the
// first `minimum` must be there for the record to be kept, into buf (cap
// bytes). Returns the bytes read, or 0 when the chunk is ignored; every
// shortfall is logged. `needs` says what the minimum holds.
std::size_t read_record(const parse_context& f, const chunk_info& c, const char* id, std::size_t minimum, std::size_t fixed,
                        const char* needs, uint8_t* buf, std::size_t cap) {
    if (c.usable < minimum) {
        f.log.warning("the '%s' chunk holds %llu bytes, fewer than the %zu of its %s; it is ignored", id,
                      static_cast<ull>(c.usable), minimum, needs);
        return 0;
    }
    const std::size_t got = read_chunk_body(f.src, c, buf, cap);
    if (got < minimum) {
        f.log.warning("the '%s' chunk could not be read; it is ignored", id);
        return 0;
    }
    if (got < fixed)
        f.log.warning("the '%s' chunk holds %zu bytes, fewer than the %zu of its fixed part; the fields after "
                      "byte %zu are left empty",
                      id, got, fixed, got);
    return got;
}

// ---------------------------------------------------------------------------
// 'bext': the broadcast extension of BWF files, versions 0 to 2. The fixed
// part is 602 bytes in every version (version 0 reserves what later
// versions use for the UMID and the loudness values); the coding history,
// text lines ending in CR LF, fills the rest of the chunk.

constexpr std::size_t k_bext_description = 0;       // 256 bytes
constexpr std::size_t k_bext_originator = 256;      // 32
constexpr std::size_t k_bext_originator_ref = 288;  // 32
constexpr std::size_t k_bext_date = 320;            // 10, yyyy-mm-dd
constexpr std::size_t k_bext_time = 330;            // 8, hh:mm:ss
constexpr std::size_t k_bext_time_ref = 338;        // u32 low half, u32 high half: frames since midnight
constexpr std::size_t k_bext_version = 346;         // u16
constexpr std::size_t k_bext_umid = 348;            // 64 (version 1 on)
constexpr std::size_t k_bext_loudness = 412;        // 5 x i16, hundredths (version 2 on)
constexpr std::size_t k_bext_reserved = 422;        // 180
constexpr std::size_t k_bext_fixed = 602;           // coding history follows
// Texts, time reference and version: a chunk that ends before them is no
// usable record.
constexpr std::size_t k_bext_minimum = 348;
constexpr std::size_t k_history_max = sizeof(nb_broadcast::coding_history);

// A loudness field of version 2 that is not used holds 0x7FFF.
constexpr int16_t k_loudness_unset = 0x7FFF;

// SMPTE 330M UMIDs: a 12-byte universal label (06 0A 2B 34 01 01 01 01 01
// 01, then the material type and the number generation methods), a length
// (0x13 basic, 0x33 extended), a 3-byte instance number and a 16-byte
// material number; an extended UMID adds a 32-byte source pack: time and
// date (8), spatial coordinates (12: altitude, longitude, latitude), and
// country, organisation and user codes (4 each).
constexpr uint8_t k_umid_label[10] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};

std::string hex_bytes(const uint8_t* p, std::size_t n) {
    std::string hex;
    for (std::size_t i = 0; i < n; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", p[i]);
        hex += b;
    }
    return hex;
}

const char* umid_material_name(uint8_t t) {
    switch (t) {
    case 0x01: return "picture";
    case 0x02: return "audio";
    case 0x03: return "data";
    case 0x04: return "other";
    case 0x05: return "single picture component";
    case 0x06: return "two or more picture components";
    case 0x08: return "single audio component";
    case 0x09: return "two or more audio components";
    case 0x0B: return "single auxiliary component";
    case 0x0C: return "two or more auxiliary components";
    case 0x0D: return "mixed group of components";
    case 0x0F: return "not identified";
    default: return "reserved";
    }
}

const char* umid_number_method(unsigned m) {
    switch (m) {
    case 0: return "SMPTE method";
    case 1: return "UUID/UL";
    case 2: return "masked";
    case 3: return "IEEE 1394";
    default: return "reserved";
    }
}

const char* umid_instance_method(unsigned m) {
    switch (m) {
    case 0: return "local registration";
    case 1: return "24-bit pseudo-random";
    case 2: return "copy number";
    case 3: return "copy number and 16-bit pseudo-random";
    case 0xF: return "live stream";
    default: return "reserved";
    }
}

// Two BCD digits of a time code byte, the flag bits above them masked off.
bool bcd(uint8_t b, uint8_t mask, unsigned& out) {
    b &= mask;
    if ((b & 0x0F) > 9 || (b >> 4) > 9) return false;
    out = (b >> 4) * 10u + (b & 0x0Fu);
    return true;
}

void log_umid(const parse_context& f, const char* text) {
    const auto* umid = reinterpret_cast<const uint8_t*>(text);
    std::size_t used = 64;
    while (used > 0 && umid[used - 1] == 0) --used;
    if (used == 0) {
        f.log.field("UMID", "none");
        return;
    }
    bool printable = true;
    for (std::size_t i = 0; i < used; ++i) printable = printable && umid[i] >= 0x20 && umid[i] < 0x7F;
    if (printable) {
        // Some writers store the UMID as text (often its hex digits).
        f.log.field("UMID", "%s (as text)", printable_text(text, 64).c_str());
        return;
    }
    const bool labelled = std::memcmp(umid, k_umid_label, sizeof k_umid_label) == 0;
    const bool basic = labelled && umid[12] == 0x13;
    const bool extended = labelled && umid[12] == 0x33;
    if (!basic && !extended) {
        f.log.field("UMID", "%s", hex_bytes(umid, used).c_str());
        f.log.warning("the UMID does not begin with the SMPTE UMID label and length of a basic or extended UMID");
        return;
    }
    f.log.field("UMID", "%s %s", extended ? "extended" : "basic", hex_bytes(umid, extended ? 64 : 32).c_str());
    f.log.field("  material type", "0x%02X (%s)", umid[10], umid_material_name(umid[10]));
    f.log.field("  numbering", "material by %s, instance by %s", umid_number_method(umid[11] >> 4),
                umid_instance_method(umid[11] & 0x0F));
    f.log.field("  instance", "%s", hex_bytes(umid + 13, 3).c_str());
    f.log.field("  material", "%s", hex_bytes(umid + 16, 16).c_str());
    if (basic) {
        if (used > 32) f.log.warning("a basic UMID takes 32 bytes, but the field holds %zu", used);
        return;
    }
    const uint8_t* pack = umid + 32;
    unsigned fr = 0, se = 0, mi = 0, ho = 0;
    if (bcd(pack[0], 0x3F, fr) && bcd(pack[1], 0x7F, se) && bcd(pack[2], 0x7F, mi) && bcd(pack[3], 0x3F, ho))
        f.log.field("  time/date", "%s (time code %02u:%02u:%02u:%02u)", hex_bytes(pack, 8).c_str(), ho, mi, se, fr);
    else
        f.log.field("  time/date", "%s", hex_bytes(pack, 8).c_str());
    f.log.field("  spatial", "altitude %s, longitude %s, latitude %s", hex_bytes(pack + 8, 4).c_str(),
                hex_bytes(pack + 12, 4).c_str(), hex_bytes(pack + 16, 4).c_str());
    f.log.field("  country/org", "%s / %s / %s", printable_text(text + 52, 4).c_str(),
                printable_text(text + 56, 4).c_str(), printable_text(text + 60, 4).c_str());
}

void log_loudness(const parse_context& f, const char* name, int16_t v, const char* unit) {
    if (v == k_loudness_unset)
        f.log.field(name, "not set");
    else
        f.log.field(name, "%.2f %s", v / 100.0, unit);
}

void parse_bext(const parse_context& f, const chunk_info& c, bool be, uint32_t rate) {
    if (f.meta.has_broadcast) {
        f.log.warning("a second 'bext' chunk; the first one is used");
        return;
    }
    // The fixed part, the longest coding history the record holds, and one
    // byte more to see whether the history goes on.
    uint8_t buf[k_bext_fixed + k_history_max + 1] = {};
    const std::size_t got = read_record(f, c, "bext", k_bext_minimum, k_bext_fixed, "texts, time reference and version",
                                        buf, sizeof buf);
    if (got == 0) return;

    nb_broadcast& b = f.meta.broadcast.get();
    std::memset(&b, 0, sizeof b);
    const body d{buf, got, be};
    d.text(b.description, k_bext_description, sizeof b.description);
    d.text(b.originator, k_bext_originator, sizeof b.originator);
    d.text(b.origination_ref, k_bext_originator_ref, sizeof b.origination_ref);
    d.text(b.origination_date, k_bext_date, sizeof b.origination_date);
    d.text(b.origination_time, k_bext_time, sizeof b.origination_time);
    b.time_ref_low = d.u32(k_bext_time_ref);
    b.time_ref_high = d.u32(k_bext_time_ref + 4);
    b.bwf_version = static_cast<int16_t>(d.u16(k_bext_version));
    d.text(b.umid, k_bext_umid, sizeof b.umid);
    int16_t* loudness[5] = {&b.loudness_value, &b.loudness_range, &b.max_true_peak_level, &b.max_momentary_loudness,
                            &b.max_short_term_loudness};
    for (std::size_t i = 0; i < 5; ++i)
        if (d.has(k_bext_loudness + 2 * i, 2)) *loudness[i] = static_cast<int16_t>(d.u16(k_bext_loudness + 2 * i));
    d.text(b.reserved, k_bext_reserved, sizeof b.reserved);

    bool cut = false;
    if (got > k_bext_fixed) {
        const char* h = reinterpret_cast<const char*>(buf + k_bext_fixed);
        const std::size_t present = got - k_bext_fixed;
        const std::size_t len = field_length(h, std::min(present, k_history_max));
        std::memcpy(b.coding_history, h, len);
        b.coding_history_size = static_cast<uint32_t>(len);
        // Cut only when the text really goes on past the record's room.
        cut = len == k_history_max && present > k_history_max && h[k_history_max] != '\0';
    }
    f.meta.broadcast_truncated = cut;
    f.meta.has_broadcast = true;

    log_text_field(f, "Description", b.description, sizeof b.description);
    log_text_field(f, "Originator", b.originator, sizeof b.originator);
    log_text_field(f, "Originator ref", b.origination_ref, sizeof b.origination_ref);
    log_text_field(f, "Date", b.origination_date, sizeof b.origination_date);
    log_text_field(f, "Time", b.origination_time, sizeof b.origination_time);
    const uint64_t time_ref = static_cast<uint64_t>(b.time_ref_high) << 32 | b.time_ref_low;
    if (rate) {
        // Frames since midnight, as a time of day at the file's rate.
        f.log.field("Time reference", "%llu frames (%s at %u Hz)", static_cast<ull>(time_ref),
                    frames_to_clock(time_ref, rate).c_str(), rate);
        if (time_ref / rate >= 86400)
            f.log.warning("the time reference is more than a day after midnight at %u Hz", rate);
    } else {
        f.log.field("Time reference", "%llu frames", static_cast<ull>(time_ref));
    }
    f.log.field("BWF version", "%d", b.bwf_version);
    if (b.bwf_version < 0 || b.bwf_version > 2)
        f.log.line("    version %d is not one of 0, 1 and 2; its fields are read as version 2 places them",
                   b.bwf_version);
    if (b.bwf_version != 0) log_umid(f, b.umid);
    if (b.bwf_version < 0 || b.bwf_version >= 2) {
        log_loudness(f, "Loudness", b.loudness_value, "LUFS");
        log_loudness(f, "Loudness range", b.loudness_range, "LU");
        log_loudness(f, "Max true peak", b.max_true_peak_level, "dBTP");
        log_loudness(f, "Max momentary", b.max_momentary_loudness, "LUFS");
        log_loudness(f, "Max short term", b.max_short_term_loudness, "LUFS");
    }
    f.log.field("Coding history", "%u bytes", b.coding_history_size);
    log_lines(f, b.coding_history, b.coding_history_size);
    if (cut)
        f.log.line("    the coding history takes %llu bytes of the chunk; the record keeps the first %zu",
                   static_cast<ull>(c.usable - k_bext_fixed), k_history_max);
}

// ---------------------------------------------------------------------------
// 'cart': the cart chunk of broadcast traffic systems. The fixed part of
// 2048 bytes lies out the same as the first 2048 bytes of nb_cart; the tag
// text fills the rest of the chunk.

constexpr std::size_t k_cart_version = 0;         // 4, e.g. "0101"
constexpr std::size_t k_cart_title = 4;           // 64 each from here to user defined
constexpr std::size_t k_cart_artist = 68;
constexpr std::size_t k_cart_cut_id = 132;
constexpr std::size_t k_cart_client_id = 196;
constexpr std::size_t k_cart_category = 260;
constexpr std::size_t k_cart_classification = 324;
constexpr std::size_t k_cart_out_cue = 388;
constexpr std::size_t k_cart_start_date = 452;    // 10
constexpr std::size_t k_cart_start_time = 462;    // 8
constexpr std::size_t k_cart_end_date = 470;      // 10
constexpr std::size_t k_cart_end_time = 480;      // 8
constexpr std::size_t k_cart_app_id = 488;        // 64
constexpr std::size_t k_cart_app_version = 552;   // 64
constexpr std::size_t k_cart_user_defined = 616;  // 64
constexpr std::size_t k_cart_level_ref = 680;     // i32: sample value of the reference level
constexpr std::size_t k_cart_post_timers = 684;   // 8 x (4-character usage, u32 value)
constexpr std::size_t k_cart_reserved = 748;      // 276
constexpr std::size_t k_cart_url = 1024;          // 1024
constexpr std::size_t k_cart_fixed = 2048;        // tag text follows
// Texts and level reference: a chunk that ends before them is no usable
// record.
constexpr std::size_t k_cart_minimum = 684;
constexpr std::size_t k_tag_text_max = sizeof(nb_cart::tag_text);

void parse_cart(const parse_context& f, const chunk_info& c, bool be) {
    if (f.meta.has_cart) {
        f.log.warning("a second 'cart' chunk; the first one is used");
        return;
    }
    uint8_t buf[k_cart_fixed + k_tag_text_max + 1] = {};
    const std::size_t got =
        read_record(f, c, "cart", k_cart_minimum, k_cart_fixed, "texts and level reference", buf, sizeof buf);
    if (got == 0) return;

    nb_cart& r = f.meta.cart.get();
    std::memset(&r, 0, sizeof r);
    const body d{buf, got, be};
    d.text(r.version, k_cart_version, sizeof r.version);
    d.text(r.title, k_cart_title, sizeof r.title);
    d.text(r.artist, k_cart_artist, sizeof r.artist);
    d.text(r.cut_id, k_cart_cut_id, sizeof r.cut_id);
    d.text(r.text_after_cut_id, k_cart_client_id, sizeof r.text_after_cut_id);
    d.text(r.category, k_cart_category, sizeof r.category);
    d.text(r.classification, k_cart_classification, sizeof r.classification);
    d.text(r.out_cue, k_cart_out_cue, sizeof r.out_cue);
    d.text(r.start_date, k_cart_start_date, sizeof r.start_date);
    d.text(r.start_time, k_cart_start_time, sizeof r.start_time);
    d.text(r.end_date, k_cart_end_date, sizeof r.end_date);
    d.text(r.end_time, k_cart_end_time, sizeof r.end_time);
    d.text(r.app_id, k_cart_app_id, sizeof r.app_id);
    d.text(r.app_version, k_cart_app_version, sizeof r.app_version);
    d.text(r.user_defined, k_cart_user_defined, sizeof r.user_defined);
    r.level_ref = static_cast<int32_t>(d.u32(k_cart_level_ref));
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t at = k_cart_post_timers + 8 * i;
        if (!d.has(at, 8)) break;  // only whole timers
        d.text(r.post_timers[i].usage, at, 4);
        r.post_timers[i].value = static_cast<int32_t>(d.u32(at + 4));
    }
    d.text(r.reserved, k_cart_reserved, sizeof r.reserved);
    d.text(r.url, k_cart_url, sizeof r.url);

    bool cut = false;
    if (got > k_cart_fixed) {
        const char* t = reinterpret_cast<const char*>(buf + k_cart_fixed);
        const std::size_t present = got - k_cart_fixed;
        const std::size_t len = field_length(t, std::min(present, k_tag_text_max));
        std::memcpy(r.tag_text, t, len);
        r.tag_text_size = static_cast<uint32_t>(len);
        cut = len == k_tag_text_max && present > k_tag_text_max && t[k_tag_text_max] != '\0';
    }
    f.meta.has_cart = true;

    log_text_field(f, "Version", r.version, sizeof r.version);
    log_text_field(f, "Title", r.title, sizeof r.title);
    log_text_field(f, "Artist", r.artist, sizeof r.artist);
    log_text_field(f, "Cut id", r.cut_id, sizeof r.cut_id);
    log_text_field(f, "Client id", r.text_after_cut_id, sizeof r.text_after_cut_id);
    log_text_field(f, "Category", r.category, sizeof r.category);
    log_text_field(f, "Classification", r.classification, sizeof r.classification);
    log_text_field(f, "Out cue", r.out_cue, sizeof r.out_cue);
    log_text_field(f, "Start date", r.start_date, sizeof r.start_date);
    log_text_field(f, "Start time", r.start_time, sizeof r.start_time);
    log_text_field(f, "End date", r.end_date, sizeof r.end_date);
    log_text_field(f, "End time", r.end_time, sizeof r.end_time);
    log_text_field(f, "Producer app", r.app_id, sizeof r.app_id);
    log_text_field(f, "Producer version", r.app_version, sizeof r.app_version);
    log_text_field(f, "User defined", r.user_defined, sizeof r.user_defined);
    f.log.field("Level reference", "%d", r.level_ref);
    for (int i = 0; i < 8; ++i) {
        const nb_post_timer& t = r.post_timers[i];
        if (t.usage[0] == '\0') continue;  // a timer not in use
        char name[20];
        std::snprintf(name, sizeof name, "Post timer %d", i);
        // The code keeps its spaces ("EOD "), so it is shown between quotes.
        std::string code;
        for (std::size_t k = 0; k < field_length(t.usage, 4); ++k) {
            const auto ch = static_cast<unsigned char>(t.usage[k]);
            if (ch >= 0x20 && ch < 0x7F) {
                code += static_cast<char>(ch);
            } else {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X", ch);
                code += esc;
            }
        }
        f.log.field(name, "'%s' at %d", code.c_str(), t.value);
    }
    log_text_field(f, "URL", r.url, sizeof r.url);
    f.log.field("Tag text", "%u bytes", r.tag_text_size);
    log_lines(f, r.tag_text, r.tag_text_size);
    if (cut)
        f.log.line("    the tag text takes %llu bytes of the chunk; the record keeps the first %zu",
                   static_cast<ull>(c.usable - k_cart_fixed), k_tag_text_max);
}

// ---------------------------------------------------------------------------
// 'smpl' and 'inst': both feed the instrument record. 'inst' states the
// instrument (note, tuning, gain, ranges); 'smpl' adds the loops and, when
// there is no 'inst', the note and tuning. The order of the two chunks in
// the file does not matter.

constexpr std::size_t k_smpl_manufacturer = 0;     // u32, MIDI manufacturer code
constexpr std::size_t k_smpl_product = 4;          // u32
constexpr std::size_t k_smpl_period = 8;           // u32, nanoseconds per sample
constexpr std::size_t k_smpl_unity_note = 12;      // u32, MIDI note 0-127
constexpr std::size_t k_smpl_pitch_fraction = 16;  // u32, fraction of a semitone up from the note
constexpr std::size_t k_smpl_smpte_format = 20;    // u32: 0, 24, 25, 29 or 30 frames a second
constexpr std::size_t k_smpl_smpte_offset = 24;    // u32: hh mm ss ff, one byte each
constexpr std::size_t k_smpl_loop_count = 28;      // u32
constexpr std::size_t k_smpl_sampler_data = 32;    // u32, bytes after the loops
constexpr std::size_t k_smpl_header = 36;
constexpr std::size_t k_smpl_loop_bytes = 24;      // per loop:
constexpr std::size_t k_loop_cue_id = 0;           //   u32 cue point id
constexpr std::size_t k_loop_type = 4;             //   u32: 0 forward, 1 alternating, 2 backward
constexpr std::size_t k_loop_start = 8;            //   u32 first frame
constexpr std::size_t k_loop_end = 12;             //   u32 end frame
constexpr std::size_t k_loop_fraction = 16;        //   u32 fraction of a frame
constexpr std::size_t k_loop_play_count = 20;      //   u32, 0 = forever
constexpr std::size_t k_max_loops = sizeof(nb_instrument::loops) / sizeof(nb_loop);

// nb_loop.mode for a loop type that is not one of the three standard ones:
// no NB_LOOP_* value, so it reads as unknown.
constexpr int32_t k_loop_mode_unknown = -1;

// 'inst': seven bytes.
constexpr std::size_t k_inst_note = 0;        // u8, unshifted MIDI note
constexpr std::size_t k_inst_fine_tune = 1;   // i8, cents, -50 to +50
constexpr std::size_t k_inst_gain = 2;        // i8, dB
constexpr std::size_t k_inst_low_note = 3;    // u8
constexpr std::size_t k_inst_high_note = 4;   // u8
constexpr std::size_t k_inst_low_vel = 5;     // u8, 1-127
constexpr std::size_t k_inst_high_vel = 6;    // u8, 1-127
constexpr std::size_t k_inst_size = 7;

// The record before either chunk fills it: no gain, every key, every
// velocity that sounds a note (MIDI velocity 0 is a note-off).
void start_instrument(const parse_context& f) {
    if (f.meta.has_instrument) return;
    nb_instrument& in = f.meta.instrument;
    std::memset(&in, 0, sizeof in);
    in.gain = 0;
    in.key_lo = 0;
    in.key_hi = 127;
    in.velocity_lo = 1;
    in.velocity_hi = 127;
    f.meta.has_instrument = true;
}

int32_t loop_mode(uint32_t type) {
    switch (type) {
    case 0: return NB_LOOP_FORWARD;
    case 1: return NB_LOOP_ALTERNATING;
    case 2: return NB_LOOP_BACKWARD;
    default: return k_loop_mode_unknown;
    }
}

const char* loop_type_name(uint32_t type) {
    switch (type) {
    case 0: return "forward";
    case 1: return "alternating";
    case 2: return "backward";
    default: return nullptr;
    }
}

// A frame number or count for a signed 32-bit field of the record.
int32_t record_int(const parse_context& f, uint32_t v, int loop, const char* what) {
    if (v <= 0x7FFFFFFFu) return static_cast<int32_t>(v);
    f.log.warning("the %s of loop %d, %u, is too large for the record; it is kept as %d", what, loop, v, 0x7FFFFFFF);
    return 0x7FFFFFFF;
}

void parse_smpl(const parse_context& f, const chunk_info& c, bool be) {
    if (f.meta.instrument_from_smpl) {
        f.log.warning("a second 'smpl' chunk; the first one is used");
        return;
    }
    if (c.usable < k_smpl_header) {
        f.log.warning("the 'smpl' chunk holds %llu bytes, fewer than the %zu of its header; it is ignored",
                      static_cast<ull>(c.usable), k_smpl_header);
        return;
    }
    uint8_t buf[k_smpl_header + k_max_loops * k_smpl_loop_bytes] = {};
    const std::size_t got = read_chunk_body(f.src, c, buf, sizeof buf);
    if (got < k_smpl_header) {
        f.log.warning("the 'smpl' chunk could not be read; it is ignored");
        return;
    }
    const body d{buf, got, be};
    const uint32_t note = d.u32(k_smpl_unity_note);
    const uint32_t fraction = d.u32(k_smpl_pitch_fraction);
    const uint32_t declared_loops = d.u32(k_smpl_loop_count);
    const uint32_t sampler_data = d.u32(k_smpl_sampler_data);

    f.log.field("Manufacturer", "0x%08X", d.u32(k_smpl_manufacturer));
    f.log.field("Product", "0x%08X", d.u32(k_smpl_product));
    const uint32_t period = d.u32(k_smpl_period);
    if (period != 0)
        f.log.field("Sample period", "%u ns (%.0f Hz)", period, 1e9 / period);
    else
        f.log.field("Sample period", "0 (not given)");
    // The fraction is of a semitone, in units of 2^-32: 0x80000000 is 50 cents.
    const int cents = static_cast<int>(std::min<uint64_t>((static_cast<uint64_t>(fraction) * 100 + (1ull << 31)) >> 32, 99));
    f.log.field("Unity note", "%u, %d cents up", note, cents);
    const uint32_t smpte_format = d.u32(k_smpl_smpte_format);
    const uint32_t smpte = d.u32(k_smpl_smpte_offset);
    if (smpte_format != 0 || smpte != 0)
        f.log.field("SMPTE offset", "%02u:%02u:%02u:%02u at %u frames a second", smpte >> 24 & 0xFF, smpte >> 16 & 0xFF,
                    smpte >> 8 & 0xFF, smpte & 0xFF, smpte_format);

    // Counts from the file are checked against the bytes the chunk holds.
    const uint64_t room = (c.usable - k_smpl_header) / k_smpl_loop_bytes;
    uint64_t loops = declared_loops;
    if (loops > room) {
        f.log.warning("the 'smpl' chunk lists %u loops, but its %llu bytes after the header hold only %llu",
                      declared_loops, static_cast<ull>(c.usable - k_smpl_header), static_cast<ull>(room));
        loops = room;
    }
    f.log.field("Loops", "%llu", static_cast<ull>(loops));
    const uint64_t after_loops = c.usable - k_smpl_header - loops * k_smpl_loop_bytes;
    if (sampler_data != 0) {
        f.log.field("Sampler data", "%u bytes (not decoded)", sampler_data);
        if (sampler_data > after_loops)
            f.log.warning("the 'smpl' chunk gives %u bytes of sampler data, but only %llu follow the loops",
                          sampler_data, static_cast<ull>(after_loops));
    }

    start_instrument(f);
    nb_instrument& in = f.meta.instrument;
    if (note > 127)
        f.log.warning("the unity note %u is not a MIDI note (0 to 127); it is not used", note);
    if (f.meta.instrument_from_inst) {
        if (note <= 127 && static_cast<int8_t>(note) != in.base_note)
            f.log.warning("the 'smpl' unity note %u differs from the 'inst' note %d; the 'inst' note is used", note,
                          in.base_note);
    } else {
        if (note <= 127) in.base_note = static_cast<int8_t>(note);
        in.byte_after_base_note = static_cast<int8_t>(cents);
    }

    const uint64_t kept = std::min<uint64_t>({loops, k_max_loops, (got - k_smpl_header) / k_smpl_loop_bytes});
    for (std::size_t i = 0; i < kept; ++i) {
        const std::size_t at = k_smpl_header + i * k_smpl_loop_bytes;
        const int n = static_cast<int>(i);
        const uint32_t type = d.u32(at + k_loop_type);
        const uint32_t start = d.u32(at + k_loop_start);
        const uint32_t end = d.u32(at + k_loop_end);
        const uint32_t plays = d.u32(at + k_loop_play_count);
        nb_loop& l = in.loops[i];
        l.mode = loop_mode(type);
        l.start = record_int(f, start, n, "start");
        l.end = record_int(f, end, n, "end");
        l.count = record_int(f, plays, n, "play count");

        char name[20];
        std::snprintf(name, sizeof name, "Loop %d", n);
        char type_text[32];
        if (const char* t = loop_type_name(type))
            std::snprintf(type_text, sizeof type_text, "%s", t);
        else
            std::snprintf(type_text, sizeof type_text, "type %u (unknown)", type);
        char plays_text[32];
        if (plays == 0)
            std::snprintf(plays_text, sizeof plays_text, "forever");
        else
            std::snprintf(plays_text, sizeof plays_text, "%u time%s", plays, plays == 1 ? "" : "s");
        const uint32_t cue = d.u32(at + k_loop_cue_id);
        const uint32_t frac = d.u32(at + k_loop_fraction);
        char extra[48] = "";
        if (cue != 0 || frac != 0) std::snprintf(extra, sizeof extra, ", cue point %u, fraction 0x%08X", cue, frac);
        f.log.field(name, "%s from %u to %u, played %s%s", type_text, start, end, plays_text, extra);
        if (start > end) f.log.warning("loop %d starts at frame %u, after its end at %u", n, start, end);
    }
    in.loop_count = static_cast<int32_t>(kept);
    if (loops > k_max_loops)
        f.log.line("    the file has %llu loops; the record keeps the first %zu", static_cast<ull>(loops), k_max_loops);
    f.meta.instrument_from_smpl = true;
}

void parse_inst(const parse_context& f, const chunk_info& c, bool) {
    if (f.meta.instrument_from_inst) {
        f.log.warning("a second 'inst' chunk; the first one is used");
        return;
    }
    uint8_t b[k_inst_size] = {};
    if (c.usable < k_inst_size || read_chunk_body(f.src, c, b, k_inst_size) != k_inst_size) {
        f.log.warning("the 'inst' chunk holds %llu bytes, fewer than the %zu of an instrument; it is ignored",
                      static_cast<ull>(c.usable), k_inst_size);
        return;
    }
    const int note = b[k_inst_note];
    const int fine = static_cast<int8_t>(b[k_inst_fine_tune]);
    const int gain = static_cast<int8_t>(b[k_inst_gain]);
    const int key_lo = b[k_inst_low_note], key_hi = b[k_inst_high_note];
    const int vel_lo = b[k_inst_low_vel], vel_hi = b[k_inst_high_vel];
    f.log.field("Unshifted note", "%d", note);
    f.log.field("Fine tune", "%d cents", fine);
    f.log.field("Gain", "%d dB", gain);
    f.log.field("Key range", "%d - %d", key_lo, key_hi);
    f.log.field("Velocity range", "%d - %d", vel_lo, vel_hi);
    if (note > 127 || key_lo > 127 || key_hi > 127)
        f.log.warning("the 'inst' chunk holds a note above 127, which MIDI does not have");
    if (vel_lo > 127 || vel_hi > 127) f.log.warning("the 'inst' chunk holds a velocity above 127, which MIDI does not have");
    if (key_lo > key_hi) f.log.warning("the key range of 'inst' runs backwards, from %d to %d", key_lo, key_hi);
    if (vel_lo > vel_hi) f.log.warning("the velocity range of 'inst' runs backwards, from %d to %d", vel_lo, vel_hi);
    if (fine < -50 || fine > 50) f.log.warning("the fine tune of %d cents is outside -50 to +50", fine);

    start_instrument(f);
    nb_instrument& in = f.meta.instrument;
    if (f.meta.instrument_from_smpl && in.base_note != static_cast<int8_t>(note))
        f.log.warning("the 'inst' note %d differs from the 'smpl' unity note %d; the 'inst' note is used", note,
                      in.base_note);
    // The record's 8-bit fields take the bytes as they are.
    in.base_note = static_cast<int8_t>(b[k_inst_note]);
    in.byte_after_base_note = static_cast<int8_t>(fine);
    in.gain = gain;
    in.key_lo = static_cast<int8_t>(b[k_inst_low_note]);
    in.key_hi = static_cast<int8_t>(b[k_inst_high_note]);
    in.velocity_lo = static_cast<int8_t>(b[k_inst_low_vel]);
    in.velocity_hi = static_cast<int8_t>(b[k_inst_high_vel]);
    f.meta.instrument_from_inst = true;
}

// ---------------------------------------------------------------------------
// Channel map. The extensible format's channel mask has one bit per
// speaker; the channels take the set bits in order from bit 0.

struct speaker {
    int32_t position;
    const char* name;
};
constexpr speaker k_speakers[] = {
    {NB_CHANNEL_MAP_FRONT_LEFT, "FL"},
    {NB_CHANNEL_MAP_FRONT_RIGHT, "FR"},
    {NB_CHANNEL_MAP_FRONT_CENTER, "FC"},
    {NB_CHANNEL_MAP_LFE, "LFE"},
    {NB_CHANNEL_MAP_REAR_LEFT, "BL"},
    {NB_CHANNEL_MAP_REAR_RIGHT, "BR"},
    {NB_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, "FLC"},
    {NB_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, "FRC"},
    {NB_CHANNEL_MAP_REAR_CENTER, "BC"},
    {NB_CHANNEL_MAP_SIDE_LEFT, "SL"},
    {NB_CHANNEL_MAP_SIDE_RIGHT, "SR"},
    {NB_CHANNEL_MAP_TOP_CENTER, "TC"},
    {NB_CHANNEL_MAP_TOP_FRONT_LEFT, "TFL"},
    {NB_CHANNEL_MAP_TOP_FRONT_CENTER, "TFC"},
    {NB_CHANNEL_MAP_TOP_FRONT_RIGHT, "TFR"},
    {NB_CHANNEL_MAP_TOP_REAR_LEFT, "TBL"},
    {NB_CHANNEL_MAP_TOP_REAR_CENTER, "TBC"},
    {NB_CHANNEL_MAP_TOP_REAR_RIGHT, "TBR"},
};
constexpr unsigned k_speaker_bits = sizeof k_speakers / sizeof k_speakers[0];

}  // namespace

bool parse_riff_record(const parse_context& f, const chunk_info& c, bool big_endian, uint32_t rate) {
    if (id_is(c, "bext"))
        parse_bext(f, c, big_endian, rate);
    else if (id_is(c, "cart"))
        parse_cart(f, c, big_endian);
    else if (id_is(c, "smpl"))
        parse_smpl(f, c, big_endian);
    else if (id_is(c, "inst"))
        parse_inst(f, c, big_endian);
    else
        return false;
    return true;
}

void riff_check_records(nb_file& f) {
    if (!f.meta.has_instrument || f.info.frames == NB_FRAMES_UNKNOWN) return;
    const nb_instrument& in = f.meta.instrument;
    for (int i = 0; i < in.loop_count && i < static_cast<int>(k_max_loops); ++i) {
        const nb_loop& l = in.loops[i];
        if (l.end > f.info.frames || l.start > f.info.frames)
            f.log.warning("loop %d runs from frame %d to %d, past the %lld frames of the data", i, l.start, l.end,
                          static_cast<long long>(f.info.frames));
    }
}

uint32_t riff_channel_mask(const std::vector<int32_t>& map) {
    // Channels take the set bits in order, so the bits must rise.
    uint32_t mask = 0;
    int last = -1;
    for (int32_t p : map) {
        int bit = -1;
        if (p == NB_CHANNEL_MAP_MONO || p == NB_CHANNEL_MAP_CENTER) p = NB_CHANNEL_MAP_FRONT_CENTER;
        if (p == NB_CHANNEL_MAP_LEFT) p = NB_CHANNEL_MAP_FRONT_LEFT;
        if (p == NB_CHANNEL_MAP_RIGHT) p = NB_CHANNEL_MAP_FRONT_RIGHT;
        for (unsigned b = 0; b < k_speaker_bits; ++b)
            if (k_speakers[b].position == p) bit = static_cast<int>(b);
        if (bit <= last) return 0;
        mask |= 1u << bit;
        last = bit;
    }
    return mask;
}

void riff_channel_map(nb_file& f, const wave_format& fmt) {
    std::vector<int32_t>& map = f.meta.channel_map;
    map.clear();
    const unsigned channels = fmt.channels;
    if (!fmt.extensible) {
        // A plain format has no mask; one and two channels have their
        // customary meaning, more name no speakers.
        if (channels == 1) {
            map = {NB_CHANNEL_MAP_MONO};
            f.log.put("Speakers : mono");
        } else if (channels == 2) {
            map = {NB_CHANNEL_MAP_LEFT, NB_CHANNEL_MAP_RIGHT};
            f.log.put("Speakers : L R");
        } else {
            f.log.line("Speakers : not given (the plain format names no speakers for %u channels)", channels);
        }
        return;
    }
    const uint32_t mask = fmt.channel_mask;
    if (mask == 0) {
        f.log.line("Speakers : not given (the channel mask is 0)");
        return;
    }
    constexpr unsigned k_shown = 64;
    map.assign(channels, NB_CHANNEL_MAP_INVALID);
    std::string names;
    unsigned ch = 0;
    bool reserved = false;
    for (unsigned bit = 0; bit < 32 && ch < channels; ++bit) {
        if ((mask & (1u << bit)) == 0) continue;
        char name[8];
        if (bit < k_speaker_bits) {
            map[ch] = k_speakers[bit].position;
            std::snprintf(name, sizeof name, "%s", k_speakers[bit].name);
        } else {
            reserved = true;
            std::snprintf(name, sizeof name, "bit%u", bit);
        }
        if (ch < k_shown) {
            if (!names.empty()) names += ' ';
            names += name;
        }
        ++ch;
    }
    for (unsigned i = ch; i < channels && i < k_shown; ++i) names += " -";
    if (channels > k_shown) names += " ...";
    f.log.put("Speakers : ", names);
    const unsigned bits = static_cast<unsigned>(std::popcount(mask));
    if (reserved)
        f.log.warning("the channel mask 0x%08X sets bits above %u, which name no speaker; those channels have no position",
                      mask, k_speaker_bits - 1);
    if (bits > channels)
        f.log.warning("the channel mask 0x%08X names %u speakers for %u channels; the extra speakers are ignored", mask,
                      bits, channels);
    else if (bits < channels)
        f.log.line("    the channel mask names %u speakers for %u channels; channels %u to %u have no position", bits,
                   channels, bits, channels - 1);
}

}  // namespace nb
