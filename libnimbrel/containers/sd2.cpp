// Sound Designer II files.
//
// The data fork holds nothing but big-endian PCM samples; what they are
// is stated in the resource fork, as three 'STR ' resources named
// "sample-size" (bytes per sample), "sample-rate" and "channels", each a
// Pascal string of decimal text. Off the Macintosh the resource fork
// travels in one of two ways, and both are read:
// - a MacBinary file: a 128-byte header (name, type 'Sd2f', creator,
//   fork lengths at 83 and 87), the data fork from offset 128, then the
//   resource fork at the next multiple of 128;
// - the data fork as the file itself and its resource fork in an
//   AppleDouble file beside it, "._<name>" (or ".AppleDouble/<name>"):
//   magic 0x00051607, version, 16 bytes of filler, a count of entries of
//   (id, offset, length); entry 2 is the resource fork.
// A plain data fork has no magic, so it is recognised only when no other
// container claimed the file and an AppleDouble file lies beside it.
//
// A resource fork: a 16-byte header (offset and length of the resource
// data and of the map), the map (type list offset at 24 and name list
// offset at 26 from the map's start), the type list (count - 1, then per
// type: four-character type, references - 1, offset of its references from
// the type list), and 12-byte references (id, name offset or 0xFFFF,
// attributes, 24-bit data offset). Each resource's data is a 32-bit
// length and the bytes.
//
// The samples have one byte order, so the format code has no endianness
// bits.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "container.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

constexpr std::size_t k_macbinary_header = 128;
constexpr std::size_t k_mb_name_length = 1;
constexpr std::size_t k_mb_name = 2;
constexpr std::size_t k_mb_type = 65;
constexpr std::size_t k_mb_creator = 69;
constexpr std::size_t k_mb_zero = 74;
constexpr std::size_t k_mb_data_length = 83;
constexpr std::size_t k_mb_resource_length = 87;

constexpr uint32_t k_appledouble_magic = 0x00051607;
constexpr std::size_t k_ad_entries = 26;
constexpr std::size_t k_ad_entry = 12;
constexpr uint32_t k_ad_resource_fork = 2;

constexpr std::size_t k_rf_header = 16;
constexpr std::size_t k_rf_map_minimum = 30;
constexpr uint64_t k_rf_map_cap = 1 << 20;  // resource maps are a few KiB
[[maybe_unused]] constexpr std::size_t k_rf_type_entry = 8;
constexpr std::size_t k_rf_reference = 12;
constexpr int k_rf_logged = 64;
constexpr uint32_t k_rf_max_references = 65536;  // over all types: type entries may share references

constexpr long k_sd2_max_channels = 1024;

// A MacBinary header as far as the probe sees it: a zero byte, a name of 1
// to 63 printable bytes, zeros after it in the name field.
int sd2_probe(const uint8_t* head, std::size_t len) {
    if (len < 64 || head[0] != 0) return 0;
    const std::size_t n = head[k_mb_name_length];
    if (n < 1 || n > 63) return 0;
    // The name field ends at byte 65; the probe sees the first 64 bytes.
    for (std::size_t i = 0; i < n && k_mb_name + i < len; ++i)
        if (head[k_mb_name + i] < 0x20 || head[k_mb_name + i] == 0x7F) return 0;
    for (std::size_t i = k_mb_name + n; i < 64; ++i)
        if (head[i] != 0) return 0;
    return 20;
}

// A byte range of some source holding a resource fork.
struct fork_range {
    source* src = nullptr;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::string where;  // for the log
};

struct sd2_params {
    std::string size, rate, channels;  // as the 'STR ' resources give them
    bool has_size = false, has_rate = false, has_channels = false;
};

// Reads the 'STR ' resources of a resource fork. why says what was wrong
// when false is returned; log may be null (the path probe).
bool sd2_read_resources(const fork_range& rf, log_text* log, sd2_params& out, std::string& why) {
    source& src = *rf.src;
    uint8_t h[k_rf_header];
    if (rf.length < k_rf_header || !src.read_exact(rf.offset, h, sizeof h)) {
        why = "the resource fork is too short for its header";
        return false;
    }
    const uint64_t data_off = load_u32be(h), map_off = load_u32be(h + 4);
    const uint64_t data_len = load_u32be(h + 8), map_len = load_u32be(h + 12);
    if (log) {
        log->line("Resource fork in %s, %llu bytes", rf.where.c_str(), static_cast<ull>(rf.length));
        log->field("Data", "offset %llu, %llu bytes", static_cast<ull>(data_off), static_cast<ull>(data_len));
        log->field("Map", "offset %llu, %llu bytes", static_cast<ull>(map_off), static_cast<ull>(map_len));
    }
    if (data_off > rf.length || data_len > rf.length - data_off || map_off > rf.length || map_len > rf.length - map_off) {
        why = "the resource fork's header points past its end";
        return false;
    }
    if (map_len < k_rf_map_minimum || map_len > k_rf_map_cap) {
        why = "the resource map's size of " + std::to_string(map_len) + " bytes is not plausible";
        return false;
    }
    std::vector<uint8_t> map(static_cast<std::size_t>(map_len));
    if (!src.read_exact(rf.offset + map_off, map.data(), map.size())) {
        why = "the resource map could not be read";
        return false;
    }
    reader m(map.data(), map.size(), true);
    m.seek(24);
    const std::size_t type_list = m.u16();
    const std::size_t name_list = m.u16();
    m.seek(type_list);
    const uint32_t types = (m.u16() + 1u) & 0xFFFF;  // stored as count - 1; 0xFFFF: none
    if (!m.ok()) {
        why = "the resource map's type list lies outside it";
        return false;
    }
    int logged = 0;
    uint32_t visited = 0;
    for (uint32_t t = 0; t < types && m.ok() && visited < k_rf_max_references; ++t) {
        char type[4];
        m.fourcc(type);
        const uint32_t refs = m.u16() + 1u;
        const std::size_t refs_at = type_list + m.u16();
        if (!m.ok()) break;
        char shown_type[17];
        printable_id(type, shown_type);
        const bool is_str = std::memcmp(type, "STR ", 4) == 0;
        if (log && !is_str) log->field("Resources", "%u of type '%s' (not read)", refs, shown_type);
        if (!is_str) continue;
        reader r(map.data(), map.size(), true);
        r.seek(refs_at);
        // References that fit in the map; a lying count stops at its end.
        for (uint32_t i = 0; i < refs && r.ok() && r.left() >= k_rf_reference && visited < k_rf_max_references;
             ++i, ++visited) {
            const int id = static_cast<int16_t>(r.u16());
            const uint16_t name_at = r.u16();
            r.skip(1);
            const uint64_t at = r.u24();
            r.skip(4);
            std::string name;
            if (name_at != 0xFFFF && name_list + name_at < map.size()) {
                const std::size_t p = name_list + name_at;
                const std::size_t n = std::min<std::size_t>(map[p], map.size() - p - 1);
                name.assign(reinterpret_cast<const char*>(map.data() + p + 1), n);
            }
            std::string value;
            uint8_t lb[4];
            if (at <= data_len && data_len - at >= 4 && src.read_exact(rf.offset + data_off + at, lb, 4)) {
                const uint64_t len = std::min<uint64_t>(load_u32be(lb), data_len - at - 4);
                uint8_t text[256];
                const std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(len, sizeof text));
                if (k && src.read_exact(rf.offset + data_off + at + 4, text, k)) {
                    const std::size_t n = std::min<std::size_t>(text[0], k - 1);  // a Pascal string
                    value.assign(reinterpret_cast<const char*>(text + 1), n);
                }
            }
            if (log && logged++ < k_rf_logged) {
                char label[40];
                std::snprintf(label, sizeof label, "'STR ' %d", id);
                log->field(label, "\"%s\" = \"%s\"", printable_text(name.data(), name.size()).c_str(),
                           printable_text(value.data(), value.size()).c_str());
            }
            if (name == "sample-size" && !out.has_size) out.size = value, out.has_size = true;
            if (name == "sample-rate" && !out.has_rate) out.rate = value, out.has_rate = true;
            if (name == "channels" && !out.has_channels) out.channels = value, out.has_channels = true;
        }
    }
    if (!out.has_size && !out.has_rate && !out.has_channels) {
        why = "the resource fork in " + rf.where +
              " holds none of the Sound Designer II parameters ('sample-size', 'sample-rate', 'channels')";
        return false;
    }
    return true;
}

// Entry 2 of an AppleDouble file, or false.
bool sd2_appledouble_fork(source& src, uint64_t& offset, uint64_t& length) {
    uint8_t h[k_ad_entries];
    if (!src.read_exact(0, h, sizeof h) || load_u32be(h) != k_appledouble_magic) return false;
    const uint64_t size = src.size();
    const uint64_t room = (size - k_ad_entries) / k_ad_entry;
    const uint64_t count = std::min<uint64_t>(load_u16be(h + 24), room);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t e[k_ad_entry];
        if (!src.read_exact(k_ad_entries + i * k_ad_entry, e, sizeof e)) return false;
        if (load_u32be(e) != k_ad_resource_fork) continue;
        offset = load_u32be(e + 4);
        length = load_u32be(e + 8);
        if (offset > size) return false;
        length = std::min<uint64_t>(length, size - offset);
        return true;
    }
    return false;
}

// Where the AppleDouble file of path may be.
std::vector<std::string> sd2_sidecars(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return {dir + "._" + name, dir + ".AppleDouble/" + name};
}

// The first sidecar that is an AppleDouble file with a resource fork.
std::unique_ptr<source> sd2_open_sidecar(const std::string& path, fork_range& rf) {
    for (const std::string& side : sd2_sidecars(path)) {
        status st = status::ok;
        std::string why;
        std::unique_ptr<source> s = source::open_file(side.c_str(), st, why);
        if (!s) continue;
        uint64_t off = 0, len = 0;
        if (!sd2_appledouble_fork(*s, off, len)) continue;
        rf.offset = off;
        rf.length = len;
        rf.where = "'" + side + "'";
        rf.src = s.get();
        return s;
    }
    return nullptr;
}

int sd2_probe_path(const char* path) {
    fork_range rf;
    std::unique_ptr<source> side = sd2_open_sidecar(path, rf);
    if (!side) return 0;
    // The sidecar holds a resource fork: the open says what it lacks, if anything.
    return 20;
}

bool sd2_integer(const std::string& s, long& out) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    while (end && (*end == ' ' || *end == '\r' || *end == '\n')) ++end;
    if (s.empty() || end == s.c_str() || *end != '\0') return false;
    out = v;
    return true;
}

status sd2_open_read(nb_file& f) {
    fork_range rf;
    uint64_t data_offset = 0, data_length = f.src->size();
    std::unique_ptr<source> side;
    uint8_t mb[k_macbinary_header];
    const bool macbinary = f.src->read_exact(0, mb, sizeof mb) && sd2_probe(mb, sizeof mb) > 0 && mb[k_mb_zero] == 0;
    if (macbinary) {
        const std::string name = printable_text(reinterpret_cast<const char*>(mb + k_mb_name), mb[k_mb_name_length]);
        char type[17], creator[17];
        printable_id(reinterpret_cast<const char*>(mb + k_mb_type), type);
        printable_id(reinterpret_cast<const char*>(mb + k_mb_creator), creator);
        const uint64_t dlen = load_u32be(mb + k_mb_data_length), rlen = load_u32be(mb + k_mb_resource_length);
        f.log.line("MacBinary file");
        f.log.field("Name", "%s", name.c_str());
        f.log.field("Type", "'%s', creator '%s'", type, creator);
        f.log.field("Data fork", "%llu bytes", static_cast<ull>(dlen));
        f.log.field("Resource fork", "%llu bytes", static_cast<ull>(rlen));
        const uint64_t size = f.src->size();
        data_offset = k_macbinary_header;
        data_length = std::min<uint64_t>(dlen, size - k_macbinary_header);
        if (data_length < dlen)
            f.log.warning("the data fork claims %llu bytes, the file holds %llu after the header", static_cast<ull>(dlen),
                          static_cast<ull>(data_length));
        const uint64_t padded = (dlen + 127) / 128 * 128;  // dlen < 2^32: no overflow
        const uint64_t rstart = k_macbinary_header + padded;
        if (rlen == 0 || rstart >= size) {
            return fail(f, status::malformed,
                        "this MacBinary file (type '%s') has no resource fork, where a Sound Designer II file keeps "
                        "its sample format",
                        type);
        }
        rf.src = f.src.get();
        rf.offset = rstart;
        rf.length = std::min<uint64_t>(rlen, size - rstart);
        if (rf.length < rlen)
            f.log.warning("the resource fork claims %llu bytes, the file holds %llu", static_cast<ull>(rlen),
                          static_cast<ull>(rf.length));
        rf.where = "the MacBinary file";
        if (std::memcmp(mb + k_mb_type, "Sd2f", 4) != 0)
            f.log.line("    the type is not 'Sd2f'; the resource fork says whether it is a Sound Designer II file");
    } else {
        side = sd2_open_sidecar(f.path, rf);
        if (!side) {
            const std::vector<std::string> places = sd2_sidecars(f.path);
            return fail(f, status::malformed,
                        "a Sound Designer II data fork needs its resource fork, which was looked for in '%s' and '%s' "
                        "and is not there",
                        places[0].c_str(), places[1].c_str());
        }
        f.log.line("Sound Designer II data fork, %llu bytes", static_cast<ull>(data_length));
    }

    sd2_params p;
    std::string why;
    if (!sd2_read_resources(rf, &f.log, p, why)) return fail(f, status::malformed, "%s", why.c_str());
    long bytes = 0, channels = 0;
    const char* missing = !p.has_size ? "sample-size" : !p.has_rate ? "sample-rate" : !p.has_channels ? "channels" : nullptr;
    if (missing) return fail(f, status::malformed, "the resource fork has no 'STR ' resource \"%s\"", missing);
    if (!sd2_integer(p.size, bytes) || bytes < 1 || bytes > 4)
        return fail(f, status::unsupported, "\"sample-size\" is \"%s\"; 1 to 4 bytes are read",
                    printable_text(p.size.data(), p.size.size()).c_str());
    if (!sd2_integer(p.channels, channels) || channels < 1 || channels > k_sd2_max_channels)
        return fail(f, status::bad_channels, "\"channels\" is \"%s\"; 1 to %ld are read",
                    printable_text(p.channels.data(), p.channels.size()).c_str(), k_sd2_max_channels);
    char* end = nullptr;
    const double rate = std::strtod(p.rate.c_str(), &end);
    if (p.rate.empty() || end == p.rate.c_str() || !(rate >= 1.0) || rate > 2147483647.0)
        return fail(f, status::bad_rate, "\"sample-rate\" is \"%s\", not a usable rate",
                    printable_text(p.rate.data(), p.rate.size()).c_str());
    const int32_t whole_rate = static_cast<int32_t>(rate + 0.5);
    if (whole_rate != rate) f.log.warning("the sample rate %g is not a whole number; it is taken as %d", rate, whole_rate);

    static constexpr uint16_t k_codecs[] = {0, NB_FORMAT_PCM_S8, NB_FORMAT_PCM_16, NB_FORMAT_PCM_24, NB_FORMAT_PCM_32};
    const uint16_t codec = k_codecs[bytes];
    const uint32_t block = static_cast<uint32_t>(bytes * channels);
    if (data_length % block != 0)
        f.log.warning("the last %llu bytes of the data fork are not a whole frame; they are ignored",
                      static_cast<ull>(data_length % block));
    return setup_plain_samples(f, NB_FORMAT_SD2 | codec, true, static_cast<int>(channels), whole_rate, data_offset,
                               data_length, static_cast<int64_t>(data_length / block));
}

}  // namespace

extern const container_ops sd2_ops = {
    .container = NB_FORMAT_SD2,
    .also_writes = 0,
    .name = "Sound Designer II",
    .probe = sd2_probe,
    .open_read = sd2_open_read,
    .open_write = nullptr,
    .open_rdwr = nullptr,
    .probe_path = sd2_probe_path,
};

}  // namespace nb
