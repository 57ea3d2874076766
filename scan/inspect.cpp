// One file: open it, gather its record, read its samples for the peaks.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nbe.h"
#include "nimbrel.h"
#include "record.hpp"
#include "scan.hpp"

namespace scan {

namespace {

// Statuses of nb_strerror(NULL) after which a file found in a folder is
// taken for something other than a sound file and passed over.
const char* const k_not_sound[] = {
    "The file is not a sound file of any format this library reads",
    "The file is empty.",
};

bool is_not_sound(const char* why) {
    for (const char* t : k_not_sound)
        if (std::strncmp(why, t, std::strlen(t)) == 0) return true;
    return false;
}

// The library's log of a file (null: of the last failed open), in a buffer
// of this thread's.
const char* log_of(nb_handle h) {
    thread_local std::vector<char> log(65536);
    log[0] = '\0';
    if (nb_command(h, NB_CMD_GET_LOG_TEXT, log.data(), static_cast<int>(log.size())) <= 0) log[0] = '\0';
    return log.data();
}

// The log's warnings, without their "Warning : ".
json warnings_of(const char* log) {
    json list = json::array();
    static const char k_mark[] = "Warning : ";
    const char* p = log;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const std::size_t len = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        std::size_t i = 0;
        while (i < len && p[i] == ' ') ++i;
        if (len - i >= sizeof k_mark - 1 && std::memcmp(p + i, k_mark, sizeof k_mark - 1) == 0)
            list.push_back(as_utf8(std::string(p + i + sizeof k_mark - 1, len - i - (sizeof k_mark - 1))));
        if (!end) break;
        p = end + 1;
    }
    return list;
}

// The size of the file the library opened, from the log's first lines
// ("File : PATH", "Size : N bytes"), which saves looking the path up
// again; false when the log does not begin so.
bool size_in_log(const char* log, const std::string& path, uint64_t& size) {
    static const char k_file[] = "File : ", k_size[] = "\nSize : ";
    if (std::strncmp(log, k_file, sizeof k_file - 1) != 0) return false;
    const char* p = log + sizeof k_file - 1;
    if (std::strncmp(p, path.c_str(), path.size()) != 0) return false;
    p += path.size();
    if (std::strncmp(p, k_size, sizeof k_size - 1) != 0) return false;
    p += sizeof k_size - 1;
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (std::strncmp(p, " bytes\n", 7) != 0) return false;
    size = v;
    return true;
}

// The size of a regular file at path, or false (no file, or not a regular
// one).
bool regular_size(const std::string& path, uint64_t& size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// A new member at the end of an object, added without looking for the key
// first: each key of a record is written once (the ones changed later,
// status and error, are changed through operator[]).
json& put(json& o, const char* key) {
    auto& members = static_cast<json::object_t::Container&>(o.get_ref<json::object_t&>());
    members.emplace_back(key, nullptr);
    return members.back().second;
}

// A fixed-width text field: up to its first NUL, trailing spaces dropped.
std::string field(const char* p, std::size_t width) {
    const void* z = std::memchr(p, '\0', width);
    std::size_t n = z ? static_cast<std::size_t>(static_cast<const char*>(z) - p) : width;
    while (n > 0 && p[n - 1] == ' ') --n;
    return as_utf8(std::string(p, n));
}

// The stored checksum and its verdict, or null when the file stores none.
json checksum_of(nb_handle h) {
    nb_checksum c;
    std::memset(&c, 0, sizeof c);
    if (nb_command(h, NB_CMD_GET_CHECKSUM, &c, sizeof c) == 0) return nullptr;
    static const char* const k_status[] = {"not checked", "match", "mismatch", "unset"};
    json r = json::object();
    put(r, "kind") = c.kind == NB_CHECKSUM_FLAC_MD5 ? "flac" : "md5 chunk";
    put(r, "stored") = c.status == NB_CHECKSUM_UNSET ? std::string() : hex(std::string(reinterpret_cast<const char*>(c.stored), 16));
    put(r, "status") = c.status >= 0 && c.status <= 3 ? k_status[c.status] : "unknown";
    return r;
}

json broadcast_of(nb_handle h, int samplerate) {
    nb_broadcast b;
    std::memset(&b, 0, sizeof b);
    if (nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b) == 0) return nullptr;
    json r = json::object();
    put(r, "description") = field(b.description, sizeof b.description);
    put(r, "originator") = field(b.originator, sizeof b.originator);
    put(r, "origination_ref") = field(b.origination_ref, sizeof b.origination_ref);
    put(r, "origination_date") = field(b.origination_date, sizeof b.origination_date);
    put(r, "origination_time") = field(b.origination_time, sizeof b.origination_time);
    const uint64_t ref = (static_cast<uint64_t>(b.time_ref_high) << 32) | b.time_ref_low;
    put(r, "time_reference") = ref;
    if (samplerate > 0)
        put(r, "time_of_day") = hms(static_cast<double>(ref) / samplerate);
    else
        put(r, "time_of_day") = nullptr;
    put(r, "version") = b.bwf_version;
    return r;
}

const char* const k_string_names[9] = {"", "title", "copyright", "software", "artist", "comment", "date", "album",
                                       "genre"};

json strings_of(nb_handle h) {
    json r = json::object();
    for (int id = 1; id <= 8; ++id)
        if (const char* s = nb_get_string(h, id)) r[k_string_names[id]] = as_utf8(s);
    return r;
}

// Level of a fraction of full scale, rounded to hundredths of a dB; null
// for silence.
json dbfs(double peak) {
    if (!(peak > 0)) return nullptr;
    return std::round(20.0 * std::log10(peak) * 100.0) / 100.0;
}

// Largest magnitudes of interleaved samples, per channel, into pk. The
// samples are taken k_lanes frames at a time into as many running maxima,
// a loop of fixed length over contiguous data that the compiler turns into
// vector code for any channel count; NaNs never win.
constexpr int k_lanes = 8;

void channel_maxima(const double* s, int64_t frames, int channels, double* lanes, double* pk) {
    const int64_t width = static_cast<int64_t>(k_lanes) * channels;
    int64_t i = 0;
    const int64_t whole = frames / k_lanes * width;
    for (; i < whole; i += width)
        for (int64_t j = 0; j < width; ++j) {
            const double v = std::fabs(s[i + j]);
            lanes[j] = v > lanes[j] ? v : lanes[j];
        }
    for (const int64_t end = frames * channels; i < end; ++i) {
        const double v = std::fabs(s[i]);
        const int c = static_cast<int>(i % channels);
        pk[c] = v > pk[c] ? v : pk[c];
    }
}

// The same for one or two channels, with two-lane vectors: a vector holds
// one frame of a stereo file, two samples of a mono one.
typedef double v2d __attribute__((vector_size(16)));
typedef long long v2i __attribute__((vector_size(16)));

void pair_maxima(const double* s, int64_t frames, int channels, double* pk) {
    const int64_t samples = frames * channels;
    const v2i magnitude = {0x7FFFFFFFFFFFFFFFll, 0x7FFFFFFFFFFFFFFFll};
    v2d a0 = {0, 0}, a1 = a0, a2 = a0, a3 = a0;
    auto step = [&](v2d& acc, const double* p) {
        v2d v;
        std::memcpy(&v, p, sizeof v);
        v = (v2d)((v2i)v & magnitude);
        acc = v > acc ? v : acc;  // a NaN compares false and never wins
    };
    int64_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        step(a0, s + i);
        step(a1, s + i + 2);
        step(a2, s + i + 4);
        step(a3, s + i + 6);
    }
    for (; i + 2 <= samples; i += 2) step(a0, s + i);
    a0 = a0 > a1 ? a0 : a1;
    a2 = a2 > a3 ? a2 : a3;
    a0 = a0 > a2 ? a0 : a2;
    if (channels == 1) {
        const double m = a0[0] > a0[1] ? a0[0] : a0[1];
        pk[0] = m > pk[0] ? m : pk[0];
    } else {
        pk[0] = a0[0] > pk[0] ? a0[0] : pk[0];
        pk[1] = a0[1] > pk[1] ? a0[1] : pk[1];
    }
    for (; i < samples; ++i) {
        const double v = std::fabs(s[i]);
        pk[0] = v > pk[0] ? v : pk[0];  // only a mono file leaves one over
    }
}

// The loudness the utilities measured, in hundredths; null for the silence
// of minus infinity, or for a file that could not be measured.
json loudness_of(nbe_loudness_meter* meter) {
    nbe_loudness l;
    if (meter == nullptr || nbe_loudness_finish(meter, &l) != 0) return nullptr;
    auto level = [](double v) { return std::isfinite(v) ? json(std::round(v * 100.0) / 100.0) : json(nullptr); };
    json r = json::object();
    put(r, "integrated") = level(l.integrated);
    put(r, "range") = level(l.range);
    put(r, "true_peak") = level(l.true_peak);
    put(r, "max_momentary") = level(l.max_momentary);
    put(r, "max_short_term") = level(l.max_short_term);
    return r;
}

// Codecs whose samples are integers the library gives exactly as
// left-justified 32-bit values: their largest magnitude over 2^31 is the
// normalised peak the doubles would give, bit for bit, for half the bytes
// and no conversion to floating point. Float and double samples can pass
// full scale, and lossy decoders give more than 16 bits, so those are read
// as doubles.
bool reads_as_integers(int format) {
    switch (format & NB_FORMAT_CODEC_MASK) {
    case NB_FORMAT_PCM_S8:
    case NB_FORMAT_PCM_16:
    case NB_FORMAT_PCM_24:
    case NB_FORMAT_PCM_32:
    case NB_FORMAT_PCM_U8:
    case NB_FORMAT_ULAW:
    case NB_FORMAT_ALAW:
    case NB_FORMAT_ALAC_16:
    case NB_FORMAT_ALAC_20:
    case NB_FORMAT_ALAC_24:
    case NB_FORMAT_ALAC_32:
        return true;
    default:
        return false;
    }
}

// Largest magnitudes of left-justified samples, per channel, as unsigned
// values (so that -2^31 has one). Like channel_maxima: width running
// maxima over contiguous samples, width a multiple of the channels.
inline uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// Sixteen lanes of the largest and the smallest sample, as signed values,
// in two vectors of eight: with AVX2 one instruction each on eight samples,
// and no magnitude per sample; the larger magnitude of the two is the
// lane's peak.
typedef int32_t v8si __attribute__((vector_size(32)));

__attribute__((always_inline)) inline void int_maxima_16(const int32_t* __restrict s, std::size_t samples,
                                                         uint32_t* __restrict lanes) {
    v8si hi0 = {}, hi1 = {}, lo0 = {}, lo1 = {};
    std::size_t i = 0;
    for (; i + 16 <= samples; i += 16) {
        v8si a, b;
        std::memcpy(&a, s + i, sizeof a);
        std::memcpy(&b, s + i + 8, sizeof b);
        hi0 = a > hi0 ? a : hi0;
        lo0 = a < lo0 ? a : lo0;
        hi1 = b > hi1 ? b : hi1;
        lo1 = b < lo1 ? b : lo1;
    }
    for (int j = 0; j < 8; ++j) {
        lanes[j] = std::max({lanes[j], magnitude(hi0[j]), magnitude(lo0[j])});
        lanes[j + 8] = std::max({lanes[j + 8], magnitude(hi1[j]), magnitude(lo1[j])});
    }
    // What is left is fewer than 16 samples, starting on a frame.
    for (int j = 0; i < samples; ++i, ++j) lanes[j] = std::max(lanes[j], magnitude(s[i]));
}

// Signed and unsigned 32-bit maxima and magnitudes are single instructions
// from AVX2 on; plain x86-64 has neither. (A portable build, NB_PORTABLE,
// has the plain version only.)
#if defined(__x86_64__) && !defined(NB_PORTABLE)
__attribute__((target_clones("avx2", "default")))
#endif
void int_maxima(const int32_t* __restrict s, std::size_t samples, uint32_t* __restrict lanes, std::size_t width) {
    if (width == 16) return int_maxima_16(s, samples, lanes);
    std::size_t i = 0;
    for (; i + width <= samples; i += width)
        for (std::size_t j = 0; j < width; ++j) lanes[j] = std::max(lanes[j], magnitude(s[i + j]));
    for (std::size_t j = 0; i < samples; ++i, ++j) lanes[j] = std::max(lanes[j], magnitude(s[i]));
}

// Reads every sample for the peak of each channel (normalised to full
// scale), and feeds the loudness meter when one is given. Returns the
// frames read. Blocks are small enough to stay in the processor's cache
// between the library's conversion and the maxima.
int64_t read_all(nb_handle h, int format, int channels, std::vector<double>& peak, nbe_loudness_meter* meter) {
    peak.assign(static_cast<std::size_t>(channels), 0.0);
    int64_t total = 0, n;
    if (meter == nullptr && reads_as_integers(format)) {
        thread_local std::vector<int32_t> buf;
        thread_local std::vector<uint32_t> lanes;
        // One or two channels share a width of 16 samples; more take 8
        // frames a step.
        const std::size_t width = channels <= 2 ? 16 : 8 * static_cast<std::size_t>(channels);
        const int64_t block = std::max<int64_t>(static_cast<int64_t>(width), 8192 / channels / 8 * 8);
        buf.resize(static_cast<std::size_t>(block * channels));
        lanes.assign(width, 0);
        while ((n = nb_readf_int(h, buf.data(), block)) > 0) {
            int_maxima(buf.data(), static_cast<std::size_t>(n) * channels, lanes.data(), width);
            total += n;
        }
        for (std::size_t j = 0; j < width; ++j) {
            double& p = peak[j % static_cast<std::size_t>(channels)];
            p = std::max(p, lanes[j] / 2147483648.0);
        }
        return total;
    }
    thread_local std::vector<double> buf, lanes;
    const int64_t block = std::max<int64_t>(k_lanes, 4096 / channels / k_lanes * k_lanes);
    buf.resize(static_cast<std::size_t>(block * channels));
    lanes.assign(static_cast<std::size_t>(k_lanes * channels), 0.0);
    while ((n = nb_readf_double(h, buf.data(), block)) > 0) {
        if (channels <= 2)
            pair_maxima(buf.data(), n, channels, peak.data());
        else
            channel_maxima(buf.data(), n, channels, lanes.data(), peak.data());
        if (meter) nbe_loudness_add(meter, buf.data(), n);
        total += n;
    }
    for (std::size_t j = 0; j < lanes.size(); ++j) {
        double& p = peak[j % static_cast<std::size_t>(channels)];
        p = lanes[j] > p ? lanes[j] : p;
    }
    return total;
}

}  // namespace

json record_of(const entry& e, const options& o, uint64_t& bytes, bool& not_sound) {
    // An object's members live in one vector whose keys cannot be moved:
    // each time it grows, every member so far is copied. Room for all of
    // them is made at once.
    json r = json::object();
    r.get_ref<json::object_t&>().reserve(32);
    put(r, "path") = as_utf8(e.path);
    if (!valid_utf8(e.path)) put(r, "path_hex") = hex(e.path);
    bytes = 0;
    not_sound = false;
    if (e.kind == entry::skipped || e.kind == entry::failed) {
        put(r, "status") = e.kind == entry::skipped ? "skipped" : "failed";
        put(r, "error") = as_utf8(e.reason);
        return r;
    }

    nb_info info;
    std::memset(&info, 0, sizeof info);
    nb_handle h = nb_open(e.path.c_str(), NB_MODE_READ, &info);
    // The size: the walk found a regular file (or saw what a named path is),
    // and the library's log says how large it was when it was opened.
    const char* log = log_of(h);
    bool have_size = false;
    if (e.regular) have_size = size_in_log(log, e.path, bytes) || regular_size(e.path, bytes);
    if (h == nullptr) {
        const char* why = nb_strerror(nullptr);
        not_sound = is_not_sound(why);
        put(r, "status") = not_sound && e.kind == entry::found ? "skipped" : "failed";
        if (have_size) put(r, "size") = bytes;
        put(r, "error") = as_utf8(why);
        put(r, "warnings") = warnings_of(log);
        return r;
    }

    put(r, "status") = "ok";
    put(r, "size") = bytes;
    put(r, "container") = nbe_container_name(info.format);
    put(r, "codec") = nbe_codec_name(info.format);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(info.format));
    put(r, "format") = code;
    put(r, "endian") = nbe_endian_name(info.format);
    put(r, "samplerate") = info.samplerate;
    const bool known = info.frames != NB_FRAMES_UNKNOWN;
    put(r, "frames") = known ? json(info.frames) : json(nullptr);
    put(r, "channels") = info.channels;
    put(r, "sections") = info.sections;
    put(r, "seekable") = info.seekable != 0;
    if (known && info.samplerate > 0)
        put(r, "duration") = static_cast<double>(info.frames) / info.samplerate;
    else
        put(r, "duration") = nullptr;

    json warnings = warnings_of(log);
    if (o.verify) {
        const int on = 1;
        nb_command(h, NB_CMD_SET_VERIFY_CHECKSUMS, const_cast<int*>(&on), sizeof on);
    }
    if ((o.peak || o.loudness || o.verify) && info.channels > 0) {
        std::vector<double> peak;
        nbe_loudness_meter* meter = o.loudness ? nbe_loudness_start(h, info.channels, info.samplerate) : nullptr;
        const int64_t got = read_all(h, info.format, info.channels, peak, meter);
        if (o.peak) {
            double overall = 0.0;
            json levels = json::array();
            for (double p : peak) {
                overall = p > overall ? p : overall;
                levels.push_back(dbfs(p));
            }
            put(r, "peak") = peak;
            put(r, "peak_dbfs") = std::move(levels);
            put(r, "peak_overall") = overall;
            put(r, "peak_overall_dbfs") = dbfs(overall);
        }
        if (o.loudness) put(r, "loudness") = loudness_of(meter);
        if (nb_error(h)) {
            // The samples end in damage or a read error: what was read is
            // shown, but the file was not read.
            r["status"] = "failed";
            r["error"] = as_utf8(nb_strerror(h));
        } else if (known && got != info.frames) {
            char w[128];
            std::snprintf(w, sizeof w, "only %lld of the %lld frames could be read", static_cast<long long>(got),
                          static_cast<long long>(info.frames));
            warnings.push_back(w);
        }
    }
    json md5 = checksum_of(h);
    if (o.verify && md5.is_object() && md5["status"] == "not checked") {
        // A checksum that a read of every frame does not check is checked
        // by the library's own pass.
        double peak = 0;
        (void)nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak);
        md5 = checksum_of(h);
    }
    if (o.verify && md5.is_object() && md5["status"] == "mismatch" && r["status"] == "ok") {
        r["status"] = "failed";
        r["error"] = "The samples do not give the checksum the file stores: the data or the checksum is damaged.";
    }
    put(r, "warnings") = std::move(warnings);
    put(r, "md5") = std::move(md5);
    uint32_t cues = 0;
    put(r, "cues") = nb_command(h, NB_CMD_GET_CUE_COUNT, &cues, sizeof cues) ? cues : 0;
    put(r, "broadcast") = broadcast_of(h, info.samplerate);
    put(r, "strings") = strings_of(h);
    nb_instrument inst;
    std::memset(&inst, 0, sizeof inst);
    int loops = 0;
    if (nb_command(h, NB_CMD_GET_INSTRUMENT, &inst, sizeof inst))
        loops = inst.loop_count < 0 ? 0 : inst.loop_count > 16 ? 16 : inst.loop_count;
    put(r, "loops") = loops;
    nb_close(h);
    return r;
}

result inspect(const entry& e, const options& o) {
    result res;
    bool not_sound = false;
    const json r = record_of(e, o, res.bytes, not_sound);
    const std::string& status = r["status"].get_ref<const std::string&>();
    res.failed = status == "failed";
    res.skipped = status == "skipped";
    // What was passed over is listed only with --all.
    if (status != "skipped" || o.all) res.line = format_record(r, o);
    return res;
}

}  // namespace scan
