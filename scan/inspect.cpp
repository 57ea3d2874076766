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

// The log's warnings, without their "Warning : ", into list: the lines
// that begin with it after their indent.
void warnings_of(const char* log, std::vector<std::string>& list) {
    static const char k_mark[] = "Warning : ";
    constexpr std::size_t k_mark_len = sizeof k_mark - 1;
    for (const char* at = log; (at = std::strstr(at, k_mark)) != nullptr; at += k_mark_len) {
        const char* line = at;
        while (line > log && line[-1] == ' ') --line;
        if (line != log && line[-1] != '\n') continue;
        const char* text = at + k_mark_len;
        const char* end = std::strchr(text, '\n');
        const std::size_t len = end ? static_cast<std::size_t>(end - text) : std::strlen(text);
        list.push_back(as_utf8(std::string(text, len)));
    }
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

// A fixed-width text field: up to its first NUL, trailing spaces dropped.
void field(const char* p, std::size_t width, std::string& out) {
    const void* z = std::memchr(p, '\0', width);
    std::size_t n = z ? static_cast<std::size_t>(static_cast<const char*>(z) - p) : width;
    while (n > 0 && p[n - 1] == ' ') --n;
    out.assign(p, n);
    if (!valid_utf8(out)) out = as_utf8(out);
}

// The stored checksum and its verdict; false when the file stores none.
bool checksum_of(nb_handle h, record& r) {
    nb_checksum c;
    std::memset(&c, 0, sizeof c);
    r.has_md5 = nb_command(h, NB_CMD_GET_CHECKSUM, &c, sizeof c) != 0;
    if (!r.has_md5) return false;
    static const char* const k_status[] = {"not checked", "match", "mismatch", "unset"};
    r.md5_kind = c.kind == NB_CHECKSUM_FLAC_MD5 ? "flac" : "md5 chunk";
    r.md5_stored = c.status == NB_CHECKSUM_UNSET ? std::string() : hex(std::string(reinterpret_cast<const char*>(c.stored), 16));
    r.md5_status = c.status >= 0 && c.status <= 3 ? k_status[c.status] : "unknown";
    return true;
}

void broadcast_of(nb_handle h, int samplerate, record& r) {
    nb_broadcast b;
    std::memset(&b, 0, sizeof b);
    r.has_broadcast = nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b) != 0;
    if (!r.has_broadcast) return;
    field(b.description, sizeof b.description, r.description);
    field(b.originator, sizeof b.originator, r.originator);
    field(b.origination_ref, sizeof b.origination_ref, r.origination_ref);
    field(b.origination_date, sizeof b.origination_date, r.origination_date);
    field(b.origination_time, sizeof b.origination_time, r.origination_time);
    r.time_reference = (static_cast<uint64_t>(b.time_ref_high) << 32) | b.time_ref_low;
    r.has_time_of_day = samplerate > 0;
    if (r.has_time_of_day) r.time_of_day = hms(static_cast<double>(r.time_reference) / samplerate);
    r.version = b.bwf_version;
}

void strings_of(nb_handle h, record& r) {
    for (int id = 1; id <= 8; ++id)
        if (const char* s = nb_get_string(h, id)) r.strings.emplace_back(id, as_utf8(s));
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

// The loudness the utilities measured, in hundredths (NaN for the silence
// of minus infinity); false for a file that could not be measured.
bool loudness_of(nbe_loudness_meter* meter, double* levels) {
    nbe_loudness l;
    if (meter == nullptr || nbe_loudness_finish(meter, &l) != 0) return false;
    auto level = [](double v) { return std::isfinite(v) ? std::round(v * 100.0) / 100.0 : std::nan(""); };
    levels[0] = level(l.integrated);
    levels[1] = level(l.range);
    levels[2] = level(l.true_peak);
    levels[3] = level(l.max_momentary);
    levels[4] = level(l.max_short_term);
    return true;
}

// Reads every sample for the peak of each channel (normalised to full
// scale), and feeds the loudness meter when one is given. Returns the
// frames read. Without a meter the library finds the peaks in the file's
// own sample words where it can.
int64_t read_all(nb_handle h, int channels, std::vector<double>& peak, nbe_loudness_meter* meter) {
    peak.assign(static_cast<std::size_t>(channels), 0.0);
    if (meter == nullptr) {
        nb_channel_peaks p;
        std::memset(&p, 0, sizeof p);
        p.peaks = peak.data();
        p.channels = channels;
        (void)nb_command(h, NB_CMD_READ_CHANNEL_PEAKS, &p, sizeof p);  // nb_error tells how it went
        return p.frames;
    }
    thread_local std::vector<double> buf, lanes;
    const int64_t block = std::max<int64_t>(k_lanes, 4096 / channels / k_lanes * k_lanes);
    buf.resize(static_cast<std::size_t>(block * channels));
    lanes.assign(static_cast<std::size_t>(k_lanes * channels), 0.0);
    int64_t total = 0, n;
    while ((n = nb_readf_double(h, buf.data(), block)) > 0) {
        if (channels <= 2)
            pair_maxima(buf.data(), n, channels, peak.data());
        else
            channel_maxima(buf.data(), n, channels, lanes.data(), peak.data());
        nbe_loudness_add(meter, buf.data(), n);
        total += n;
    }
    for (std::size_t j = 0; j < lanes.size(); ++j) {
        double& p = peak[j % static_cast<std::size_t>(channels)];
        p = lanes[j] > p ? lanes[j] : p;
    }
    return total;
}

}  // namespace

record& record_of(const entry& e, const options& o, bool& not_sound) {
    thread_local record r;
    r.clear();
    r.path = e.path;
    if (!valid_utf8(r.path)) {
        r.path = as_utf8(e.path);
        r.path_hex = hex(e.path);
    }
    not_sound = false;
    if (e.kind == entry::skipped || e.kind == entry::failed) {
        r.status = e.kind == entry::skipped ? record::skipped : record::failed;
        r.has_error = true;
        r.error = as_utf8(e.reason);
        return r;
    }

    nb_info info;
    std::memset(&info, 0, sizeof info);
    nb_handle h = nb_open(e.path.c_str(), NB_MODE_READ, &info);
    // The size: the walk found a regular file (or saw what a named path is),
    // and the library's log says how large it was when it was opened.
    const char* log = log_of(h);
    bool have_size = false;
    if (e.regular) have_size = size_in_log(log, e.path, r.size) || regular_size(e.path, r.size);
    if (!have_size) r.size = 0;
    r.has_warnings = true;
    if (h == nullptr) {
        const char* why = nb_strerror(nullptr);
        not_sound = is_not_sound(why);
        r.status = not_sound && e.kind == entry::found ? record::skipped : record::failed;
        r.has_size = have_size;
        r.has_error = true;
        r.error = as_utf8(why);
        warnings_of(log, r.warnings);
        return r;
    }

    r.opened = true;
    r.has_size = true;
    r.container = nbe_container_name(info.format);
    r.codec = nbe_codec_name(info.format);
    {
        // "0x%08X"
        static const char k_hex[] = "0123456789ABCDEF";
        const auto code = static_cast<uint32_t>(info.format);
        r.format[0] = '0';
        r.format[1] = 'x';
        for (int i = 0; i < 8; ++i) r.format[2 + i] = k_hex[(code >> (28 - 4 * i)) & 15];
        r.format[10] = '\0';
    }
    r.endian = nbe_endian_name(info.format);
    r.samplerate = info.samplerate;
    r.frames_known = info.frames != NB_FRAMES_UNKNOWN;
    r.frames = info.frames;
    r.channels = info.channels;
    r.sections = info.sections;
    r.seekable = info.seekable != 0;
    r.has_duration = r.frames_known && info.samplerate > 0;
    if (r.has_duration) r.duration = static_cast<double>(info.frames) / info.samplerate;

    warnings_of(log, r.warnings);
    if (o.verify) {
        const int on = 1;
        nb_command(h, NB_CMD_SET_VERIFY_CHECKSUMS, const_cast<int*>(&on), sizeof on);
    }
    if ((o.peak || o.loudness || o.verify) && info.channels > 0) {
        nbe_loudness_meter* meter = o.loudness ? nbe_loudness_start(h, info.channels, info.samplerate) : nullptr;
        const int64_t got = read_all(h, info.channels, r.peak, meter);
        r.has_peak = o.peak;
        if (o.loudness) {
            r.has_loudness = true;
            r.loudness_measured = loudness_of(meter, r.loudness);
        }
        if (nb_error(h)) {
            // The samples end in damage or a read error: what was read is
            // shown, but the file was not read.
            r.status = record::failed;
            r.has_error = true;
            r.error = as_utf8(nb_strerror(h));
        } else if (r.frames_known && got != info.frames) {
            char w[128];
            std::snprintf(w, sizeof w, "only %lld of the %lld frames could be read", static_cast<long long>(got),
                          static_cast<long long>(info.frames));
            r.warnings.push_back(w);
        }
    }
    checksum_of(h, r);
    if (o.verify && r.has_md5 && std::strcmp(r.md5_status, "not checked") == 0) {
        // A checksum that a read of every frame does not check is checked
        // by the library's own pass.
        double peak = 0;
        (void)nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak);
        checksum_of(h, r);
    }
    if (o.verify && r.has_md5 && std::strcmp(r.md5_status, "mismatch") == 0 && r.status == record::ok) {
        r.status = record::failed;
        r.has_error = true;
        r.error = "The samples do not give the checksum the file stores: the data or the checksum is damaged.";
    }
    uint32_t cues = 0;
    r.cues = nb_command(h, NB_CMD_GET_CUE_COUNT, &cues, sizeof cues) ? cues : 0;
    broadcast_of(h, info.samplerate, r);
    strings_of(h, r);
    nb_instrument inst;
    std::memset(&inst, 0, sizeof inst);
    if (nb_command(h, NB_CMD_GET_INSTRUMENT, &inst, sizeof inst))
        r.loops = inst.loop_count < 0 ? 0 : inst.loop_count > 16 ? 16 : inst.loop_count;
    nb_close(h);
    return r;
}

result inspect(const entry& e, const options& o) {
    result res;
    bool not_sound = false;
    const record& r = record_of(e, o, not_sound);
    res.bytes = r.size;
    res.failed = r.status == record::failed;
    res.skipped = r.status == record::skipped;
    // What was passed over is listed only with --all.
    if (!res.skipped || o.all) format_record(r, o, res.line);
    return res;
}

}  // namespace scan
