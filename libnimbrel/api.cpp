// The C interface: argument checks, handle lifetime, and the barrier that
// keeps every C++ exception inside the library.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "../library/nimbrel.h"
#include "containers/container.hpp"
#include "file.hpp"
#include "format_names.hpp"
#include "io/patch.hpp"
#include "open_memory.hpp"
#include "record_commands.hpp"
#include "containers/riff_extras.hpp"

using nb::status;

namespace {

// How long an update waits for another one of the same file to finish, and
// how often it takes the lock again when the other one replaced the file.
constexpr int k_lock_wait_ms = 30000;
constexpr int k_lock_attempts = 8;

// Why the last open (or close) failed, and its log. The library keeps one
// of each per thread, as nb_strerror(NULL) and NB_CMD_GET_LOG_TEXT with a
// null handle report them, so that threads opening files at once each see
// their own failure.
thread_local std::string g_open_error = "No error.";
// Made at the thread's first failure: a 64 KiB log in the thread-local
// block of every thread would be zeroed at every start of a program.
thread_local std::unique_ptr<nb::log_text> g_open_log;

nb::log_text& open_log() {
    if (!g_open_log) g_open_log = std::make_unique<nb::log_text>();
    return *g_open_log;
}

void remember_failure(nb_file& f) {
    g_open_error = f.error.empty() ? "The file could not be opened." : f.error;
    open_log().clear();
    open_log() = f.log;
}

void remember_failure(const std::string& why) {
    g_open_error = why;
    open_log().clear();
}

// The sentence of an error: the status text with the detail appended.
std::string sentence(status s, const char* detail) {
    std::string t = nb::status_text(s);
    if (detail && *detail) {
        if (!t.empty() && t.back() == '.') t.pop_back();
        t += ": ";
        t += detail;
        t += '.';
    }
    return t;
}

// The closing line of a read open: what the samples are, in one sentence.
void log_summary(nb_file& f) {
    const nb_info& i = f.info;
    const char* codec = nb::codec_long_name(static_cast<uint32_t>(i.format));
    if (codec == nullptr) codec = "samples of an unnamed coding";
    const char* plural = i.channels == 1 ? "" : "s";
    if (i.frames == NB_FRAMES_UNKNOWN)
        f.log.put("Samples : an unknown number of frames of ", i.channels, " channel", plural, " at ", i.samplerate,
                  " Hz, ", codec);
    else if (i.samplerate <= 0)
        f.log.put("Samples : ", static_cast<long long>(i.frames), " frames of ", i.channels, " channel", plural, " at ",
                  i.samplerate, " Hz, ", codec);
    else
        f.log.put("Samples : ", static_cast<long long>(i.frames), " frames of ", i.channels, " channel", plural, " at ",
                  i.samplerate, " Hz, ", codec, ", ",
                  nb::fixed_digits(static_cast<double>(i.frames) / i.samplerate, 3), " seconds");
}

// The read side of an open, shared by files and memory: f has its mode,
// its source and the first log line. Probes the container, reads the
// header and, for NB_MODE_RDWR, prepares the update.
nb_handle open_source(std::unique_ptr<nb_file> f, nb_info* info, const nb::container_ops* given = nullptr) {
    const uint64_t size = f->src->size();
    f->log.put("Size : ", size, " bytes");
    // An empty headerless file is simply one without samples.
    if (size == 0 && given == nullptr) {
        (void)nb::fail(*f, status::empty_file);
        remember_failure(*f);
        return nullptr;
    }
    uint8_t head[nb::k_probe_bytes] = {};
    const std::size_t len = f->src->read_at(0, head, sizeof head);
    if (f->src->failed()) {
        (void)nb::fail(*f, f->src->failure());
        remember_failure(*f);
        return nullptr;
    }
    const nb::container_ops* ops = given ? given : nb::probe_container(head, len);
    // Formats without magic are looked for beside the file only when its
    // content matched nothing.
    if (ops == nullptr && f->src->fd() >= 0) ops = nb::probe_container_by_path(f->path.c_str());
    if (ops == nullptr) {
        char shown[17];
        nb::printable_id(reinterpret_cast<const char*>(head), shown);
        (void)nb::fail(*f, status::unknown_format, "the file begins with '%s'", shown);
        remember_failure(*f);
        return nullptr;
    }
    f->container = ops;
    status st = ops->open_read(*f);
    if (st == status::ok && f->src->failed()) st = nb::fail(*f, f->src->failure());
    if (st == status::ok && !f->stream) st = nb::fail(*f, status::no_data);
    if (st != status::ok) {
        remember_failure(*f);
        return nullptr;
    }
    log_summary(*f);
    if (f->mode == NB_MODE_RDWR) {
        if (ops->open_rdwr == nullptr) {
            (void)nb::fail(*f, status::not_writable, "this library cannot change the metadata of %s files", ops->name);
            remember_failure(*f);
            return nullptr;
        }
        if (ops->open_rdwr(*f) != status::ok) {
            remember_failure(*f);
            return nullptr;
        }
    }
    *info = f->info;
    f->opened = true;
    return f.release();
}


nb_handle open_impl(const char* path, int mode, nb_info* info) {
    if (info == nullptr || path == nullptr) {
        remember_failure(nb::status_text(status::bad_argument));
        return nullptr;
    }
    if (mode != NB_MODE_READ && mode != NB_MODE_WRITE && mode != NB_MODE_RDWR) {
        remember_failure(sentence(status::bad_mode, "use NB_MODE_READ, NB_MODE_WRITE or NB_MODE_RDWR"));
        return nullptr;
    }
    auto f = std::unique_ptr<nb_file>(new nb_file);  // default-initialised: see file.hpp
    f->mode = mode;
    f->path = path;
    f->log.put("File : ", path);

    if (mode == NB_MODE_WRITE) {
        f->info = *info;
        const uint32_t container = static_cast<uint32_t>(info->format) & NB_FORMAT_CONTAINER_MASK;
        const nb::container_ops* ops = nb::writer_for(container);
        if (ops == nullptr) {
            const char* name = nb::container_long_name(container);
            (void)nb::fail(*f, status::cannot_write_format, "this library cannot write %s files", name ? name : "such");
            remember_failure(*f);
            return nullptr;
        }
        f->container = ops;
        if (ops->open_write(*f) != status::ok) {
            remember_failure(*f);
            return nullptr;
        }
        f->opened = true;
        return f.release();
    }

    status st = status::ok;
    std::string why;
    // An update holds the file's exclusive lock from before its header is
    // read until the close, so that two updates of one file take turns and
    // neither loses the other's change. A rebuild by the other holder puts
    // a new file under the name: the lock is then taken again on that one.
    for (int attempt = 0;; ++attempt) {
        if (mode == NB_MODE_RDWR && !f->lock.lock(path, k_lock_wait_ms) && errno != ENOENT && errno != EACCES) {
            why = errno == EWOULDBLOCK
                      ? "Another program is changing the file; it was still doing so after " + std::to_string(k_lock_wait_ms / 1000) +
                            " seconds, so the file is not changed."
                      : std::string("The file could not be locked for the change: ") + std::strerror(errno) + ".";
            break;
        }
        f->src = nb::source::open_file(path, st, why);
        // The lock must be that of the file read, and the file still the one
        // under the name.
        if (!f->src || f->lock.fd() < 0 || (nb::same_file(path, f->lock.fd()) && nb::same_file(path, f->src->fd()))) break;
        f->src.reset();
        if (attempt == k_lock_attempts) {
            why = "Other programs kept replacing the file while it was waited for; it is not changed.";
            break;
        }
    }
    if (!f->src) {
        // The reason is the error text; the log has nothing to add to it.
        f->error = why;
        remember_failure(*f);
        return nullptr;
    }
    // Headerless files are whatever the caller says they are.
    if ((static_cast<uint32_t>(info->format) & NB_FORMAT_CONTAINER_MASK) == NB_FORMAT_RAW) {
        f->info = *info;
        return open_source(std::move(f), info, nb::raw_container());
    }
    return open_source(std::move(f), info);
}

bool readable(nb_file* f) { return f != nullptr && f->stream != nullptr && f->mode != NB_MODE_WRITE; }

// After a read or scan: a failed read of the file (an I/O error, or the
// file became shorter since the open) is logged and kept as the handle's
// error text, once. Returns true when the source is sound.
bool source_sound(nb_file& f) {
    if (!f.src->failed()) return true;
    if (!f.read_failure_noted) {
        f.read_failure_noted = true;
        (void)nb::fail(f, f.src->failure());
    }
    return false;
}

template <class Record>
int get_record(bool has, const Record& rec, void* data, int size) {
    if (!has || data == nullptr || size < static_cast<int>(sizeof(Record))) return 0;
    std::memcpy(data, &rec, sizeof(Record));
    return 1;
}

// The name NB_CMD_GET_FORMAT_INFO gives: a container the library only
// reads says so ("SD2 (Digidesign Sound Designer II), read only"). The
// texts are made once and live as long as the process.
const char* listed_name(uint32_t code) {
    const char* name = nb::format_name(code);
    const uint32_t container = code & NB_FORMAT_CONTAINER_MASK;
    if (name == nullptr || container == 0 || nb::writer_for(container) != nullptr) return name;
    static const auto* const k_read_only = [] {
        auto* m = new std::vector<std::pair<uint32_t, std::string>>;
        for (uint32_t c = 0x10000; c <= NB_FORMAT_CONTAINER_MASK; c += 0x10000)
            if (const char* n = nb::container_long_name(c); n != nullptr && nb::writer_for(c) == nullptr)
                m->push_back({c, std::string(n) + ", read only"});
        return m;
    }();
    for (const auto& r : *k_read_only)
        if (r.first == container) return r.second.c_str();
    return name;
}

// NB_CMD_CHECK_FORMAT: the container's write set-up runs on a file that is
// never made; it fails with the same message nb_open would give.
int check_format(const nb_info& info) {
    auto f = std::unique_ptr<nb_file>(new nb_file);  // default-initialised: see file.hpp
    f->mode = NB_MODE_WRITE;
    f->path = "(format check)";
    f->info = info;
    f->check_only = true;
    const uint32_t container = static_cast<uint32_t>(info.format) & NB_FORMAT_CONTAINER_MASK;
    const nb::container_ops* ops = nb::writer_for(container);
    if (ops == nullptr) {
        const char* name = nb::container_long_name(container);
        (void)nb::fail(*f, status::cannot_write_format, "this library cannot write %s files", name ? name : "such");
        remember_failure(*f);
        return 0;
    }
    f->container = ops;
    (void)ops->open_write(*f);
    if (f->check_passed) return 1;
    remember_failure(*f);
    return 0;
}

int64_t read_done(nb_file& f, int64_t got, int64_t asked);

// NB_CMD_READ_CHANNEL_PEAKS: a read of every frame left, as nb_readf_double
// would make it, that keeps only each channel's peak.
int read_channel_peaks(nb_file* f, void* data, int size) {
    if (!readable(f) || data == nullptr || size < static_cast<int>(sizeof(nb_channel_peaks))) return 0;
    nb_channel_peaks p;
    std::memcpy(&p, data, sizeof p);
    const int channels = f->info.channels;
    if (p.peaks == nullptr || channels <= 0 || p.channels < channels) return 0;
    for (int c = 0; c < channels; ++c) p.peaks[c] = 0.0;
    const int64_t from = f->stream->tell();
    int64_t n = -1;
    try {
        n = f->stream->read_peaks(p.peaks, channels, f->double_scaling);
        nb::checksum_after_read(*f);
        (void)source_sound(*f);  // a failed read's own text first
    } catch (...) {
        n = -1;
    }
    const int64_t to = f->stream->tell();
    p.frames = n >= 0 ? n : to > from ? to - from : 0;
    (void)read_done(*f, n, INT64_MAX);
    std::memcpy(data, &p, sizeof p);
    return f->sample_error ? 0 : 1;
}

int command_impl(nb_file* f, int cmd, void* data, int size) {
    switch (cmd) {
    case NB_CMD_GET_LOG_TEXT: {
        if (data == nullptr || size <= 0) return 0;
        const nb::log_text* log = f ? &f->log : g_open_log.get();
        if (log == nullptr) {
            *static_cast<char*>(data) = '\0';
            return 0;
        }
        log->copy_to(static_cast<char*>(data), static_cast<std::size_t>(size));
        return static_cast<int>(std::strlen(static_cast<char*>(data)));
    }
    case NB_CMD_GET_FORMAT_INFO: {
        if (data == nullptr || size < static_cast<int>(sizeof(nb_format_info))) return 0;
        auto* fi = static_cast<nb_format_info*>(data);
        fi->name = listed_name(static_cast<uint32_t>(fi->format));
        return fi->name != nullptr;
    }
    case NB_CMD_CHECK_FORMAT: {
        if (f != nullptr || data == nullptr || size < static_cast<int>(sizeof(nb_info))) return 0;
        return check_format(*static_cast<const nb_info*>(data));
    }
    default:
        break;
    }
    if (f == nullptr) return 0;
    switch (cmd) {
    case NB_CMD_SET_COMPRESSION_LEVEL:
    case NB_CMD_SET_VBR_QUALITY:
    case NB_CMD_SET_BITRATE: {
        if (f->mode != NB_MODE_WRITE || !f->writer || f->writer->started() || data == nullptr) return 0;
        if (!f->writer->takes_setting(cmd)) {
            f->log.line("%s files have no such setting; it is not taken", f->container->name);
            return 0;
        }
        if (cmd == NB_CMD_SET_BITRATE) {
            int32_t rate = 0;
            if (size < static_cast<int>(sizeof rate)) return 0;
            std::memcpy(&rate, data, sizeof rate);
            if (rate < 500 || rate > 4096000) return 0;
            f->settings.bitrate = rate;
            return 1;
        }
        double v = 0;
        if (size < static_cast<int>(sizeof v)) return 0;
        std::memcpy(&v, data, sizeof v);
        if (!(v >= 0.0 && v <= 1.0)) return 0;
        (cmd == NB_CMD_SET_VBR_QUALITY ? f->settings.quality : f->settings.compression) = v;
        return 1;
    }
    case NB_CMD_SET_DOUBLE_SCALING: {
        const bool old = f->double_scaling;
        // A flag in data is read only when size covers it.
        int flag = 1;
        if (data != nullptr && size >= static_cast<int>(sizeof flag)) std::memcpy(&flag, data, sizeof flag);
        f->double_scaling = size != 0 && flag != 0;
        return old;
    }
    case NB_CMD_CALC_SIGNAL_MAX: {
        if (!readable(f) || data == nullptr || size < static_cast<int>(sizeof(double))) return 0;
        double peak = 0.0;
        const bool ok = f->stream->peak(peak);
        // The scan fed the data's bytes to a checksum being verified.
        nb::checksum_finish(*f);
        // A scan cut short by a failed read has no true peak.
        if (!source_sound(*f) || !ok) return 0;
        nb::compare_stored_peak(*f, peak);
        std::memcpy(data, &peak, sizeof peak);
        return 1;
    }
    case NB_CMD_READ_CHANNEL_PEAKS:
        return read_channel_peaks(f, data, size);
    case NB_CMD_GET_INSTRUMENT:
        return get_record(f->meta.has_instrument, f->meta.instrument, data, size);
    case NB_CMD_GET_BROADCAST:
        return get_record(f->meta.has_broadcast, f->meta.broadcast.get(), data, size);
    case NB_CMD_GET_CART:
        return get_record(f->meta.has_cart, f->meta.cart.get(), data, size);
    case NB_CMD_SET_CART:
        return nb::command_set_cart(*f, data, size);
    case NB_CMD_SET_CHANNEL_MAP:
        return nb::command_set_channel_map(*f, data, size);
    case NB_CMD_GET_CUE_COUNT:
        return nb::command_cue_count(*f, data, size);
    case NB_CMD_GET_CUE:
        return nb::command_get_cue(*f, data, size);
    case NB_CMD_SET_CUE:
        return nb::command_set_cue(*f, data, size);
    case NB_CMD_GET_CHUNK:
        return nb::command_get_chunk(*f, data, size);
    case NB_CMD_GET_IXML_FIELDS:
        return nb::command_ixml_fields(*f, data, size);
    case NB_CMD_SET_VERIFY_CHECKSUMS:
        return nb::command_verify(*f, data, size);
    case NB_CMD_GET_CHECKSUM:
        return nb::command_get_checksum(*f, data, size);
    case NB_CMD_SET_EMBED_CHECKSUM:
        return nb::command_embed(*f, data, size);
    case NB_CMD_GET_CHANNEL_MAP: {
        if (f->meta.channel_map.empty() || data == nullptr || size < 0) return 0;
        // Never more than the caller's array holds.
        const std::size_t room = static_cast<std::size_t>(size) / sizeof(int32_t);
        const std::size_t n = std::min(room, f->meta.channel_map.size());
        std::memcpy(data, f->meta.channel_map.data(), n * sizeof(int32_t));
        return 1;
    }
    case NB_CMD_COPY_RECORDS: {
        if (data == nullptr || size < static_cast<int>(sizeof(nb_handle))) return 0;
        nb_handle from = nullptr;
        std::memcpy(&from, data, sizeof from);
        if (from == nullptr || from == f) return 0;
        return nb::copy_records(*f, *from);
    }
    case NB_CMD_SET_BROADCAST: {
        if (f->mode == NB_MODE_READ || data == nullptr || size < static_cast<int>(sizeof(nb_broadcast))) return 0;
        if (!f->update_broadcast) {
            f->log.line("The broadcast record cannot be stored in %s files; it is not changed", f->container->name);
            return 0;
        }
        nb_broadcast& b = f->meta.broadcast.get();
        std::memcpy(&b, data, sizeof(nb_broadcast));
        if (b.coding_history_size > sizeof b.coding_history) b.coding_history_size = sizeof b.coding_history;
        f->meta.has_broadcast = true;
        f->metadata_changed = true;
        return 1;
    }
    default:
        return 0;
    }
}

}  // namespace

namespace nb {

status fail(nb_file& f, status s, const char* fmt, ...) {
    if (fmt == nullptr) {
        f.error = status_text(s);
        if (f.opened) f.log.error("%s", f.error.c_str());
        return s;
    }
    char detail[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(detail, sizeof detail, fmt, ap);
    va_end(ap);
    f.error = sentence(s, detail);
    // A failed open's log gives what was found where the reading stopped;
    // the sentence with the kind of failure is the error text, printed
    // beside that log, so the log does not repeat it. On an open handle
    // the log records the failure as it happened.
    if (f.opened)
        f.log.error("%s", f.error.c_str());
    else if (*detail)
        f.log.error("%s", detail);
    return s;
}

nb_handle open_memory(const uint8_t* data, std::size_t size, nb_info* info) {
    try {
        if (info == nullptr || (data == nullptr && size != 0)) {
            remember_failure(status_text(status::bad_argument));
            return nullptr;
        }
        auto f = std::unique_ptr<nb_file>(new nb_file);  // default-initialised: see file.hpp
        f->mode = NB_MODE_READ;
        f->path = "(memory)";
        f->log.line("File : (memory)");
        f->src = source::from_memory(data, size);
        return open_source(std::move(f), info);
    } catch (const std::bad_alloc&) {
        remember_failure(status_text(status::no_memory));
    } catch (...) {
        remember_failure("An unexpected internal error stopped the open.");
    }
    return nullptr;
}

}  // namespace nb

namespace {

// The outcome of a sample call, for nb_error. A call on an unusable handle
// (null, or the wrong mode) fails.
int64_t sample_call_failed(nb_file* f) {
    if (f != nullptr) f->sample_error = true;
    return 0;
}

// A read that gave got frames of the asked ones (-1: it threw). Stopping
// short is the end only where the file states no more frames.
int64_t read_done(nb_file& f, int64_t got, int64_t asked) {
    f.sample_error = false;
    if (got < 0) {
        f.sample_error = true;
        f.error = "An unexpected internal error stopped the read.";
        return 0;
    }
    if (got < asked && f.info.frames != NB_FRAMES_UNKNOWN && f.stream->tell() < f.info.frames) {
        f.sample_error = true;
        if (f.error.empty())
            f.error = "The samples could not be read to the end: the file holds fewer frames than it states, or "
                      "they are damaged.";
    }
    return got;
}

int64_t write_done(nb_file& f, int64_t got, int64_t asked) {
    f.sample_error = got < asked;
    if (got < 0) f.error = "An unexpected internal error stopped the write.";
    if (f.sample_error && f.error.empty()) f.error = "The samples could not be written.";
    return got < 0 ? 0 : got;
}

}  // namespace

extern "C" {

NB_API nb_handle nb_open(const char* path, int mode, nb_info* info) {
    try {
        return open_impl(path, mode, info);
    } catch (const std::bad_alloc&) {
        remember_failure(nb::status_text(status::no_memory));
    } catch (...) {
        remember_failure("An unexpected internal error stopped the open.");
    }
    return nullptr;
}

NB_API int nb_close(nb_handle f) {
    if (f == nullptr) return 0;
    int result = 0;
    try {
        const std::size_t before = f->log.size();
        if (f->writer && f->writer->finish() != status::ok) {
            // The handle goes away, so why the file could not be completed
            // is kept where nb_strerror(NULL) finds it.
            result = 1;
            remember_failure(*f);
        } else if (f->writer) {
            // What completing the file did (a rebuild, and its warnings) is
            // the log of the close.
            nb::log_text& log = open_log();
            log.clear();
            std::string tail(f->log.c_str() + std::min(before, f->log.size()));
            for (std::size_t at = 0; at < tail.size();) {
                const std::size_t nl = std::min(tail.find('\n', at), tail.size());
                log.line("%.*s", static_cast<int>(nl - at), tail.c_str() + at);
                at = nl + 1;
            }
        }
    } catch (...) {
        result = 1;
        remember_failure("An unexpected internal error stopped the file from being completed.");
    }
    delete f;
    return result;
}

NB_API int nb_abandon(nb_handle f) {
    // Without finish() a writer commits nothing: a new file's sink removes
    // its temporary file, and an update writes no byte.
    delete f;
    return 0;
}

NB_API const char* nb_strerror(nb_handle f) {
    if (f != nullptr) return f->error.empty() ? "No error." : f->error.c_str();
    return g_open_error.c_str();
}

NB_API int nb_command(nb_handle f, int cmd, void* data, int size) {
    try {
        return command_impl(f, cmd, data, size);
    } catch (...) {
        return 0;
    }
}

NB_API int64_t nb_readf_int(nb_handle f, int32_t* buffer, int64_t frames) {
    if (!readable(f) || buffer == nullptr || frames <= 0) return sample_call_failed(f);
    try {
        const int64_t n = f->stream->read_int(buffer, frames);
        nb::checksum_after_read(*f);
        (void)source_sound(*f);  // a failed read's own text first
        return read_done(*f, n, frames);
    } catch (...) {
        return read_done(*f, -1, frames);
    }
}

NB_API int64_t nb_readf_double(nb_handle f, double* buffer, int64_t frames) {
    if (!readable(f) || buffer == nullptr || frames <= 0) return sample_call_failed(f);
    try {
        const int64_t n = f->stream->read_double(buffer, frames, f->double_scaling);
        nb::checksum_after_read(*f);
        (void)source_sound(*f);  // a failed read's own text first
        return read_done(*f, n, frames);
    } catch (...) {
        return read_done(*f, -1, frames);
    }
}

NB_API int64_t nb_writef_int(nb_handle f, const int32_t* buffer, int64_t frames) {
    if (f == nullptr || !f->writer || frames <= 0 || buffer == nullptr) return sample_call_failed(f);
    try {
        return write_done(*f, f->writer->write_int(buffer, frames), frames);
    } catch (...) {
        return write_done(*f, -1, frames);
    }
}

NB_API int64_t nb_writef_double(nb_handle f, const double* buffer, int64_t frames) {
    if (f == nullptr || !f->writer || frames <= 0 || buffer == nullptr) return sample_call_failed(f);
    try {
        return write_done(*f, f->writer->write_double(buffer, frames), frames);
    } catch (...) {
        return write_done(*f, -1, frames);
    }
}

NB_API int64_t nb_seek(nb_handle f, int64_t frame) {
    if (f != nullptr && f->mode == NB_MODE_WRITE && f->writer) {
        try {
            return f->writer->seek(frame);
        } catch (...) {
            return -1;
        }
    }
    if (!readable(f)) {
        sample_call_failed(f);
        return -1;
    }
    try {
        const int64_t to = f->stream->seek(frame);
        f->sample_error = to < 0;
        if (to < 0 && f->error.empty()) f->error = "The file cannot be positioned at that frame.";
        return to;
    } catch (...) {
        f->sample_error = true;
        f->error = "An unexpected internal error stopped the seek.";
        return -1;
    }
}

NB_API int nb_error(nb_handle f) { return f == nullptr || f->sample_error ? 1 : 0; }

NB_API int nb_set_string(nb_handle f, int id, const char* text) {
    if (f == nullptr || f->mode == NB_MODE_READ || id < 1 || id > 8 || text == nullptr) return 1;
    try {
        if (f->writer && f->mode == NB_MODE_WRITE && !f->writer->strings_settable()) {
            f->log.line("Text item %d comes too late: %s files store their text items with the first samples", id,
                        f->container->name);
            f->error = "Text items must be set before the first samples in this format.";
            return 1;
        }
        if ((f->update_strings & (1u << id)) == 0) {
            static const char* const k_item_names[9] = {"",        "title",   "copyright", "software", "artist",
                                                        "comment", "date",    "album",     "genre"};
            char why[160];
            std::snprintf(why, sizeof why, "Text item %d (%s) has no place in %s files; it is not stored", id,
                          k_item_names[id], f->container->name);
            f->log.line("%s", why);
            f->error = std::string(why) + '.';
            return 1;
        }
        f->meta.strings[id] = text;
        f->meta.has_string[id] = true;
        f->metadata_changed = true;
        return 0;
    } catch (...) {
        return 1;
    }
}

NB_API const char* nb_get_string(nb_handle f, int id) {
    if (f == nullptr || id < 1 || id > 8 || !f->meta.has_string[id]) return nullptr;
    return f->meta.strings[id].c_str();
}

}  // extern "C"
