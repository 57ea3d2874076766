// Broadcast records for nimbrel-meta: loudness measurement, changes of the
// cart record, cue points and checksums, and the metadata of a file shown
// as text or JSON, or exchanged as CSV.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <ebur128.h>

#include <nlohmann/json.hpp>

#include "nbe.h"

namespace {

using json = nlohmann::ordered_json;

// Starting value of the running maxima in nbe_loudness_meter and the true peak of silent samples.
// Because it is not finite, db_text() prints it as "-inf" and hundredths() stores it as the unset
// value.
constexpr double k_minus_infinity = -std::numeric_limits<double>::infinity();

// A loudness field of a version 2 'bext' that holds no value.
constexpr int16_t k_loudness_unset = 0x7FFF;

// Reads a fixed-width field that has no NUL when the text fills it; strnlen() stops at the field's
// end in that case.
template <std::size_t N>
std::string field(const char (&f)[N]) {
    return std::string(f, strnlen(f, N));
}

// The counterpart of field(): clears the rest of the field, so no bytes of an older text stay
// behind the new one. Text longer than N is cut without notice; callers that must refuse it
// compare the length first.
template <std::size_t N>
void set_field(char (&f)[N], const std::string& text) {
    std::memset(f, 0, N);
    std::memcpy(f, text.data(), std::min(N, text.size()));
}

std::string hex(const uint8_t* p, std::size_t n) {
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The inverse of hex(): "0a1f" gives the bytes 0x0a and 0x1f and n = 2, and an empty text succeeds
// with n = 0. An odd number of digits or more than cap bytes is refused before anything is
// written, but a bad digit found later leaves the earlier bytes in out.
bool unhex(const std::string& s, uint8_t* out, std::size_t cap, std::size_t& n) {
    if (s.size() % 2 != 0 || s.size() / 2 > cap) return false;
    n = s.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        char* end = nullptr;
        const std::string byte = s.substr(2 * i, 2);
        const long v = std::strtol(byte.c_str(), &end, 16);
        if (end != byte.c_str() + 2) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// A whole decimal number of type T; false for anything else.
template <class T>
bool whole_number(const char* text, T& out) {
    if (text == nullptr || *text == '\0') return false;
    // strtoull() and strtoll() set errno on overflow but do not clear it on success, so a stale
    // ERANGE would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    if constexpr (std::is_unsigned_v<T>) {
        // strtoull() takes a minus sign and wraps the value round, which would turn "-1" into the
        // largest unsigned number.
        if (*text == '-') return false;
        const unsigned long long u = std::strtoull(text, &end, 10);
        // The range of T is checked on the wide value, before the cast could cut it; out keeps its
        // old value when the text is refused.
        if (*end != '\0' || errno == ERANGE || u > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(u);
        return true;
    }
    const long long v = std::strtoll(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max()))
        return false;
    out = static_cast<T>(v);
    return true;
}

// hundredths for a 'bext' loudness field; unset for no value.
int16_t hundredths(double v) {
    // Silence measures as minus infinity, which has no place in 16 bits, so it is stored as no
    // value. A finite example: -23.04 becomes -2304, and values beyond the range are clamped
    // below.
    if (!std::isfinite(v)) return k_loudness_unset;
    const double h = std::round(v * 100.0);
    if (h < -32768.0) return -32768;
    if (h > 32766.0) return 32766;  // 32767 is the unset value
    return static_cast<int16_t>(h);
}

// Turns the stored hundredths back into text for the CSV: -2304 gives "-23.04", and the unset
// value gives an empty cell, which import_row() turns into the unset value again for version 2.
std::string loudness_text(int16_t v) {
    if (v == k_loudness_unset) return "";
    char b[16];
    std::snprintf(b, sizeof b, "%.2f", v / 100.0);
    return b;
}

// Frames as hh:mm:ss.mmm, with the milliseconds cut and not rounded. 66150 frames at 44100 Hz are
// 1 second and 22050 frames over, 22050 * 1000 / 44100 = 500, so "00:00:01.500". Without a usable
// rate or with a negative frame the text is empty.
std::string clock(int64_t frames, int rate) {
    if (rate <= 0 || frames < 0) return "";
    const int64_t secs = frames / rate;
    const int64_t ms = (frames % rate) * 1000 / rate;
    char b[48];
    std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60), static_cast<long long>(ms));
    return b;
}

// Owns one open handle. The destructor closes whatever is still open, which for a file opened for
// writing also completes it; a caller that wants its changes dropped must call abandon() first,
// and one that must know whether the writing worked must call close().
struct opened_file {
    nb_info info{};
    nb_handle h = nullptr;
    // info is declared before h and is therefore already zeroed when nb_open() receives its
    // address. A failed open leaves h null, which the users test before anything else.
    opened_file(const char* path, int mode) { h = nb_open(path, mode, &info); }
    ~opened_file() {
        if (h) nb_close(h);
    }
    // A copy would hold the same handle and close it a second time.
    opened_file(const opened_file&) = delete;
    opened_file& operator=(const opened_file&) = delete;
    // Completes the file; false (with the message printed) when that failed.
    bool close(const char* path) {
        nb_handle h0 = h;
        // h is cleared before the close, so the destructor does not close the handle again,
        // whether the close succeeds or fails.
        h = nullptr;
        if (nb_close(h0) == 0) return true;
        std::printf("Error : Not able to complete '%s' : %s\n", path, nb_strerror(nullptr));
        return false;
    }
    void abandon() {
        if (h) nb_abandon(h);
        h = nullptr;
    }
};

// Fetches the cue points in two steps, the count first and then the array. A file without cue
// points gives an empty vector.
std::vector<nb_cue_point> cues_of(nb_handle h) {
    uint32_t n = 0;
    nb_command(h, NB_CMD_GET_CUE_COUNT, &n, sizeof n);
    // Bounds the allocation below, since the count comes from the file.
    n = std::min<uint32_t>(n, 100000);
    std::vector<nb_cue_point> v(n);
    if (n == 0) return v;
    const int got = nb_command(h, NB_CMD_GET_CUE, v.data(), static_cast<int>(n * sizeof(nb_cue_point)));
    // The second command returns how many points it delivered; the vector shrinks to that number,
    // so no zeroed entries pass for cue points.
    v.resize(std::min<std::size_t>(n, got > 0 ? static_cast<std::size_t>(got) : 0));
    return v;
}

// "FRAME:LABEL" (the label may hold colons, or be empty).
bool parse_cue(const char* text, int64_t& frame, std::string& label) {
    // Splits at the first colon, as a frame number holds none: "48000:Part 1: intro" gives frame
    // 48000 and the label "Part 1: intro". A text without a colon is a frame with an empty label.
    const char* colon = std::strchr(text, ':');
    const std::string number = colon ? std::string(text, colon) : std::string(text);
    if (!whole_number(number.c_str(), frame) || frame < 0) return false;
    label = colon ? colon + 1 : "";
    return true;
}

// "USAGE:VALUE"; "" is an empty slot.
bool parse_timer(const char* text, nb_post_timer& t) {
    // Cleared first, so that an empty text yields an empty slot and a usage code shorter than four
    // characters is padded with NULs.
    std::memset(&t, 0, sizeof t);
    if (*text == '\0') return true;
    // Splits at the last colon, unlike parse_cue(), because here the number comes last. The usage
    // code must have 1 to 4 characters; one of 4 fills the field and leaves no NUL, which
    // timer_text() allows for with strnlen().
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr || colon == text || colon - text > 4) return false;
    std::memcpy(t.usage, text, static_cast<std::size_t>(colon - text));
    return whole_number(colon + 1, t.value);
}

// The cart record's text fields by NBE_CART_*.
struct cart_text_field {
    // Used as it stands for the JSON name; the CSV column puts "cart_" before it, and import_row()
    // finds the column by that same name.
    const char* key;    // CSV column and JSON name
    const char* label;  // shown
    std::size_t offset, width;
};
// Indexed by NBE_CART_*, so the order of the rows must follow those constants. Offsets and widths
// are used for raw copies into nb_cart: a width larger than its member would overwrite the member
// after it.
const cart_text_field k_cart_texts[NBE_CART_TEXTS] = {
    {"version", "Version", offsetof(nb_cart, version), 4},
    {"title", "Title", offsetof(nb_cart, title), 64},
    {"artist", "Artist", offsetof(nb_cart, artist), 64},
    {"cut_id", "Cut id", offsetof(nb_cart, cut_id), 64},
    {"client_id", "Client id", offsetof(nb_cart, text_after_cut_id), 64},
    {"category", "Category", offsetof(nb_cart, category), 64},
    {"classification", "Classification", offsetof(nb_cart, classification), 64},
    {"out_cue", "Out cue", offsetof(nb_cart, out_cue), 64},
    {"start_date", "Start date", offsetof(nb_cart, start_date), 10},
    {"start_time", "Start time", offsetof(nb_cart, start_time), 8},
    {"end_date", "End date", offsetof(nb_cart, end_date), 10},
    {"end_time", "End time", offsetof(nb_cart, end_time), 8},
    {"app_id", "App id", offsetof(nb_cart, app_id), 64},
    {"app_version", "App version", offsetof(nb_cart, app_version), 64},
    {"user_defined", "User defined", offsetof(nb_cart, user_defined), 64},
    {"url", "Url", offsetof(nb_cart, url), 1024},
    {"tag_text", "Tag text", offsetof(nb_cart, tag_text), 1024},
};

// Reads field i through the table's offset. The tag text has a length of its own in the record,
// which is capped at the size of the array before use, since it comes from the file.
std::string cart_text(const nb_cart& c, int i) {
    const char* p = reinterpret_cast<const char*>(&c) + k_cart_texts[i].offset;
    std::size_t width = k_cart_texts[i].width;
    if (i == NBE_CART_TAG_TEXT) width = std::min<std::size_t>(c.tag_text_size, sizeof c.tag_text);
    return std::string(p, strnlen(p, width));
}

// Sets a text field; false (with the message) when the text is too long.
bool set_cart_text(nb_cart& c, int i, const std::string& text) {
    const cart_text_field& f = k_cart_texts[i];
    // A text of exactly the field's width is accepted and then has no NUL; cart_text() reads it
    // back with strnlen(). Nothing is changed when the text is refused.
    if (text.size() > f.width) {
        std::printf("Error : The cart %s takes at most %zu bytes; '%s' has %zu.\n", f.key, f.width, text.c_str(),
                    text.size());
        return false;
    }
    char* p = reinterpret_cast<char*>(&c) + f.offset;
    std::memset(p, 0, f.width);
    std::memcpy(p, text.data(), text.size());
    // The stored length must follow the text, as cart_text() reads no further than this count.
    if (i == NBE_CART_TAG_TEXT) c.tag_text_size = static_cast<uint32_t>(text.size());
    return true;
}

// The inverse of parse_timer(): an empty usage code marks an unused slot and gives an empty text,
// whatever its value.
std::string timer_text(const nb_post_timer& t) {
    if (t.usage[0] == '\0') return "";
    return std::string(t.usage, strnlen(t.usage, 4)) + ":" + std::to_string(t.value);
}

// The fields of a version 2 'bext' loudness from a measurement.
void store_loudness(nb_broadcast& b, const nbe_loudness& l) {
    // The loudness fields belong to version 2 of the extension, and the readers here ignore them
    // below it. An older version is therefore raised, while a later one is kept.
    if (b.bwf_version < 2) b.bwf_version = 2;
    b.loudness_value = hundredths(l.integrated);
    b.loudness_range = hundredths(l.range);
    b.max_true_peak_level = hundredths(l.true_peak);
    b.max_momentary_loudness = hundredths(l.max_momentary);
    b.max_short_term_loudness = hundredths(l.max_short_term);
}

// For the printed line, where a value that is not finite is shown as "-inf", and not as the empty
// text that loudness_text() gives for an unset field.
std::string db_text(double v, const char* unit) {
    if (!std::isfinite(v)) return std::string("-inf ") + unit;
    char b[32];
    std::snprintf(b, sizeof b, "%.2f %s", v, unit);
    return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loudness

namespace {

// libebur128's channel for a position of the channel map.
int ebur128_channel_of(int32_t position) {
    // Rear and side channels both map to the surround positions. EBUR128_UNUSED for the LFE is a
    // real answer, meaning that the channel is left out of the loudness; -1 means no counterpart,
    // and the caller then keeps libebur128's own assignment.
    switch (position) {
    case NB_CHANNEL_MAP_LEFT:
    case NB_CHANNEL_MAP_FRONT_LEFT: return EBUR128_LEFT;
    case NB_CHANNEL_MAP_RIGHT:
    case NB_CHANNEL_MAP_FRONT_RIGHT: return EBUR128_RIGHT;
    case NB_CHANNEL_MAP_CENTER:
    case NB_CHANNEL_MAP_FRONT_CENTER:
    case NB_CHANNEL_MAP_MONO: return EBUR128_CENTER;
    case NB_CHANNEL_MAP_REAR_LEFT:
    case NB_CHANNEL_MAP_SIDE_LEFT: return EBUR128_LEFT_SURROUND;
    case NB_CHANNEL_MAP_REAR_RIGHT:
    case NB_CHANNEL_MAP_SIDE_RIGHT: return EBUR128_RIGHT_SURROUND;
    case NB_CHANNEL_MAP_LFE: return EBUR128_UNUSED;
    default: return -1;
    }
}

// libebur128, opened when the first loudness is measured (a tool that
// measures none does not load it), with the functions the meter calls.
#define NBE_EBUR128_FUNCTIONS(X)                                                                          \
    X(ebur128_init) X(ebur128_destroy) X(ebur128_set_channel) X(ebur128_add_frames_double)                 \
    X(ebur128_loudness_momentary) X(ebur128_loudness_shortterm) X(ebur128_loudness_global)                 \
    X(ebur128_loudness_range) X(ebur128_true_peak)

// One pointer for each function in the list above, named like the function it stands for. Adding a
// name to that list adds both the member and its lookup.
struct loudness_library {
// The type comes from the declaration in ebur128.h. decltype does not evaluate its operand, so
// naming the function here does not make the program need it when linking. The leading colons
// reach the global function, as the member has the same name.
#define NBE_EBUR128_POINTER(fn) decltype(&::fn) fn = nullptr;
    NBE_EBUR128_FUNCTIONS(NBE_EBUR128_POINTER)
#undef NBE_EBUR128_POINTER
    std::string error;  // empty: loaded
};

// The static is initialised once, on the first call, and the outcome is kept: a failed load is not
// tried again. The handle is not closed, because the pointers must stay valid until the program
// ends.
const loudness_library& ebur128() {
    static const loudness_library lib = [] {
        loudness_library l;
        // Local binding: the functions are reached through the pointers only.
        void* h = ::dlopen(NBE_SONAME_EBUR128, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            // dlerror() may return null, in which case the library's name stands in as the reason.
            const char* e = ::dlerror();
            l.error = std::string("libebur128 (") + (e ? e : NBE_SONAME_EBUR128) + ")";
            return l;
        }
// Once error is set, the remaining lookups are skipped, so the message names the first function
// that was not found.
#define NBE_EBUR128_LOOKUP(fn)                                                                           \
    if (l.error.empty() && (l.fn = reinterpret_cast<decltype(l.fn)>(::dlsym(h, #fn))) == nullptr)          \
        l.error = std::string("libebur128 (" NBE_SONAME_EBUR128 " lacks the function ") + #fn + ")";
        NBE_EBUR128_FUNCTIONS(NBE_EBUR128_LOOKUP)
#undef NBE_EBUR128_LOOKUP
        return l;
    }();
    return lib;
}

}  // namespace

// Returns null when the library can be used, otherwise the reason. The text belongs to the static
// object in ebur128(), so the caller must not free it. The first call loads the library.
extern "C" const char* nbe_loudness_unavailable(void) {
    const loudness_library& l = ebur128();
    return l.error.empty() ? nullptr : l.error.c_str();
}

// A measurement in progress: the samples come in blocks of any size and are
// handed to libebur128 100 ms at a time, after each of which the momentary
// and short-term loudness are taken, as their maximum is defined.
struct nbe_loudness_meter {
    ebur128_state* st = nullptr;
    int channels = 0;
    // A tenth of the sample rate, and at least 1, since a step of 0 would keep nbe_loudness_add()
    // from making progress.
    uint64_t step = 0;     // frames in 100 ms
    // Stays below step between calls; nbe_loudness_add() sets it back to 0 when a step is
    // complete.
    uint64_t filled = 0;   // frames of the step so far
    uint64_t frames = 0;
    uint64_t rate = 0;
    // Set when libebur128 refuses a block and not cleared again: later blocks are refused, and
    // nbe_loudness_finish() reports failure instead of a figure for part of the samples.
    bool failed = false;
    double max_m = k_minus_infinity, max_s = k_minus_infinity;

    ~nbe_loudness_meter() {
        if (st) ebur128().ebur128_destroy(&st);
    }
};

// Returns a meter that the caller owns and must hand to nbe_loudness_finish(), which frees it.
// input serves to read the channel map and may be null. Null comes back for bad arguments, a
// library that cannot be loaded, or a state that cannot be set up.
extern "C" nbe_loudness_meter* nbe_loudness_start(nb_handle input, int channels, int samplerate) {
    // The arguments are tested first, so a bad call does not load the library.
    if (channels < 1 || samplerate < 1 || nbe_loudness_unavailable() != nullptr) return nullptr;
    auto m = std::make_unique<nbe_loudness_meter>();
    m->st = ebur128().ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(samplerate),
                         EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_M | EBUR128_MODE_S);
    if (m->st == nullptr) return nullptr;
    m->channels = channels;
    m->rate = static_cast<uint64_t>(samplerate);
    m->step = static_cast<uint64_t>(std::max(1, samplerate / 10));
    // The channel map, where the file gives one, says which channel is
    // which (an LFE channel does not count); without one libebur128's
    // order applies (left, right, centre, LFE, left and right surround).
    std::vector<int32_t> map(static_cast<std::size_t>(channels), 0);
    // A mono input is not asked for a map. The size passed is in bytes, 4 for each int32_t entry.
    if (input != nullptr && channels > 1 &&
        nb_command(input, NB_CMD_GET_CHANNEL_MAP, map.data(), static_cast<int>(4 * map.size()))) {
        for (int c = 0; c < channels; ++c) {
            const int e = ebur128_channel_of(map[static_cast<std::size_t>(c)]);
            // The test is for 0 and above because EBUR128_UNUSED is 0; testing for above 0 would
            // let an LFE channel count towards the loudness.
            if (e >= 0) ebur128().ebur128_set_channel(m->st, static_cast<unsigned>(c), e);
        }
    }
    // From here the unique_ptr no longer owns the meter; on the earlier returns it has freed it.
    return m.release();
}

// samples are interleaved and frames counts whole frames. Returns 0, or 1 for a null meter or
// after a failure. Blocks need not line up with the 100 ms steps, because the part of a step
// already filled is carried over in the meter.
extern "C" int nbe_loudness_add(nbe_loudness_meter* m, const double* samples, int64_t frames) {
    if (m == nullptr || m->failed) return 1;
    while (frames > 0) {
        // Takes no more than completes the current step. With a step of 4800 frames, 4000 of them
        // filled and a block of 2000, the first round takes 800 and measures, and the second takes
        // 1200 and leaves the step open.
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(frames), m->step - m->filled);
        if (ebur128().ebur128_add_frames_double(m->st, samples, static_cast<std::size_t>(n)) != EBUR128_SUCCESS) {
            m->failed = true;
            return 1;
        }
        samples += n * static_cast<uint64_t>(m->channels);
        frames -= static_cast<int64_t>(n);
        m->frames += n;
        m->filled += n;
        // A step that is still open means the block is used up, so there is nothing left to loop
        // for.
        if (m->filled < m->step) break;
        m->filled = 0;
        double v;
        // A window is measured once it is full.
        if (m->frames * 10 >= m->rate * 4 && ebur128().ebur128_loudness_momentary(m->st, &v) == EBUR128_SUCCESS)
            m->max_m = std::max(m->max_m, v);
        // The short-term window is 3 seconds: at 48000 Hz it is first taken after 144000 frames,
        // which is 30 steps. The momentary window above is 400 ms, 19200 frames or 4 steps. A
        // shorter input leaves the maximum at minus infinity.
        if (m->frames >= m->rate * 3 && ebur128().ebur128_loudness_shortterm(m->st, &v) == EBUR128_SUCCESS)
            m->max_s = std::max(m->max_s, v);
    }
    return 0;
}

// Takes the meter over and frees it on each path, failures included; the pointer must not be used
// afterwards. Passing a null out is therefore a way to drop a measurement.
extern "C" int nbe_loudness_finish(nbe_loudness_meter* m, nbe_loudness* out) {
    const std::unique_ptr<nbe_loudness_meter> owned(m);
    if (m == nullptr || m->failed || out == nullptr) return 1;
    // Collected in a local, so *out stays as it was when one of the steps below fails.
    nbe_loudness r{};
    if (ebur128().ebur128_loudness_global(m->st, &r.integrated) != EBUR128_SUCCESS) return 1;
    if (ebur128().ebur128_loudness_range(m->st, &r.range) != EBUR128_SUCCESS) return 1;
    double peak = 0;
    for (int c = 0; c < m->channels; ++c) {
        // ebur128_true_peak() gives a linear amplitude per channel, where 1.0 is full scale. The
        // loudest channel counts: 0.5 becomes about -6.02 dBTP. Zero is handled apart, as it has
        // no logarithm.
        double p = 0;
        if (ebur128().ebur128_true_peak(m->st, static_cast<unsigned>(c), &p) != EBUR128_SUCCESS) return 1;
        peak = std::max(peak, p);
    }
    r.true_peak = peak > 0 ? 20.0 * std::log10(peak) : k_minus_infinity;
    r.max_momentary = m->max_m;
    r.max_short_term = m->max_s;
    *out = r;
    return 0;
}

// Reads from the handle's current position to the end, so a caller that wants the whole file must
// seek to frame 0 first. Returns 0 with *out filled, otherwise 1.
extern "C" int nbe_measure_loudness(nb_handle input, int channels, int samplerate, nbe_loudness* out) {
    if (input == nullptr || out == nullptr) return 1;
    nbe_loudness_meter* m = nbe_loudness_start(input, channels, samplerate);
    if (m == nullptr) return 1;
    // One step for all channels, so in the usual case each read completes exactly one 100 ms step.
    // nbe_loudness_start() has already refused a channel count below 1, which would make this size
    // wrong.
    std::vector<double> buf(static_cast<std::size_t>(m->step) * static_cast<std::size_t>(channels));
    const int scaling = 1;
    nb_command(input, NB_CMD_SET_DOUBLE_SCALING, const_cast<int*>(&scaling), sizeof scaling);
    for (int64_t n; (n = nb_readf_double(input, buf.data(), static_cast<int64_t>(m->step))) > 0;)
        if (nbe_loudness_add(m, buf.data(), n) != 0) break;
    // A read that failed ends the loop as the end does: the loudness of
    // the first part of the samples is not the file's.
    if (nb_error(input) != 0) {
        nbe_loudness_finish(m, nullptr);  // frees the meter
        return 1;
    }
    return nbe_loudness_finish(m, out);
}

// ---------------------------------------------------------------------------
// Changes of the cart, cue points, checksum and measured loudness

extern "C" int nbe_record_changes_wanted(const record_changes* c) {
    // Tells a caller whether there is anything to do; a null request counts as nothing.
    if (c == nullptr) return 0;
    for (const char* t : c->cart_text)
        if (t) return 1;
    for (const char* t : c->cart_post_timer)
        if (t) return 1;
    return c->cart_level_ref || c->cue_clear || c->cue_count > 0 || c->md5_embed || c->measure_loudness;
}

namespace {

// Covers the cart part alone. change_cart() writes a record even into a file that had none, so it
// must not run for a request that concerns cue points or loudness.
bool cart_wanted(const record_changes& c) {
    for (const char* t : c.cart_text)
        if (t) return true;
    for (const char* t : c.cart_post_timer)
        if (t) return true;
    return c.cart_level_ref != nullptr;
}

bool change_cart(nb_handle h, const char* path, const record_changes& c) {
    nb_cart cart;
    std::memset(&cart, 0, sizeof cart);
    // An existing record is the starting point, so fields that were not asked for keep their
    // values. A file without one gets a new record with the version text "0101", which the loop
    // below may still replace.
    if (!nb_command(h, NB_CMD_GET_CART, &cart, sizeof cart)) std::memcpy(cart.version, "0101", 4);
    for (int i = 0; i < NBE_CART_TEXTS; ++i)
        if (c.cart_text[i] && !set_cart_text(cart, i, c.cart_text[i])) return false;
    if (c.cart_level_ref && !whole_number(c.cart_level_ref, cart.level_ref)) {
        std::printf("Error : The cart level reference takes a whole number, not '%s'.\n", c.cart_level_ref);
        return false;
    }
    for (int i = 0; i < 8; ++i)
        if (c.cart_post_timer[i] && !parse_timer(c.cart_post_timer[i], cart.post_timers[i])) {
            std::printf("Error : Post timer %d takes USAGE:VALUE (a code of up to 4 characters and a whole number), not '%s'.\n",
                        i, c.cart_post_timer[i]);
            return false;
        }
    // Reached after the whole request has been parsed, so a bad text, level or timer returns
    // before the record is handed to the library.
    if (!nb_command(h, NB_CMD_SET_CART, &cart, sizeof cart)) {
        std::printf("Error : '%s' cannot hold a cart record.\n", path);
        return false;
    }
    std::printf("cart : set\n");
    return true;
}

bool change_cues(nb_handle h, const char* path, const record_changes& c) {
    // New points are appended to the ones in the file, or to an empty list when the old ones are
    // to go. The library takes the complete list, which is why the old points are read first.
    std::vector<nb_cue_point> cues = c.cue_clear ? std::vector<nb_cue_point>{} : cues_of(h);
    uint32_t next = 1;
    // New points are numbered after the highest number in use: with ids 1 and 7 in the file, the
    // next one is 8. An empty list starts at 1.
    for (const auto& p : cues) next = std::max(next, p.id + 1);
    for (int i = 0; i < c.cue_count; ++i) {
        int64_t frame = 0;
        std::string label;
        if (!parse_cue(c.cues[i], frame, label)) {
            std::printf("Error : A cue point is FRAME:LABEL with a frame from 0, not '%s'.\n", c.cues[i]);
            return false;
        }
        nb_cue_point p;
        std::memset(&p, 0, sizeof p);
        p.id = next++;
        p.frame = frame;
        // Cut to one byte less than the field, so the stored label ends in a NUL.
        set_field(p.label, label.substr(0, sizeof p.label - 1));
        cues.push_back(p);
        std::printf("cue %u : frame %lld, \"%s\"\n", p.id, static_cast<long long>(frame), label.c_str());
    }
    // After a clear with no new points this passes an empty list, which is how the old points are
    // removed.
    if (!nb_command(h, NB_CMD_SET_CUE, cues.data(), static_cast<int>(cues.size() * sizeof(nb_cue_point)))) {
        std::printf("Error : The cue points cannot be stored in '%s'.\n", path);
        return false;
    }
    if (c.cue_clear) std::printf("cue points : %zu after the old ones were removed\n", cues.size());
    return true;
}

// Measures the samples of `samples` and stores the figures in the broadcast
// extension of h (the same file in place, the copy being made otherwise).
bool measure_and_store(nb_handle h, nb_handle samples, const nb_info& info, const char* path) {
    // Filled by nbe_measure_loudness() on success, and not read on the failure path.
    nbe_loudness l;
    if (nbe_measure_loudness(samples, info.channels, info.samplerate, &l) != 0) {
        // The most specific reason goes first: the library that could not be loaded, then a read
        // error of the file, then a plain message for what is left, such as a step that libebur128
        // refused.
        if (const char* why = nbe_loudness_unavailable())
            std::printf("Error : The loudness of '%s' cannot be measured: %s.\n", path, why);
        else if (nb_error(samples) != 0)
            std::printf("Error : The loudness of '%s' cannot be measured: %s\n", path, nb_strerror(samples));
        else
            std::printf("Error : The loudness of '%s' cannot be measured.\n", path);
        return false;
    }
    std::printf("Loudness of '%s' : integrated %s, range %s, true peak %s, max. momentary %s, max. short term %s\n", path,
                db_text(l.integrated, "LUFS").c_str(), db_text(l.range, "LU").c_str(), db_text(l.true_peak, "dBTP").c_str(),
                db_text(l.max_momentary, "LUFS").c_str(), db_text(l.max_short_term, "LUFS").c_str());
    nb_broadcast b;
    std::memset(&b, 0, sizeof b);
    // The result is not tested because a file without the extension is no error: the zeroed record
    // then serves as a new one. An existing extension is read first, so its texts and time
    // reference are kept when the loudness is added.
    nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b);
    store_loudness(b, l);
    if (!nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b)) {
        std::printf("Error : '%s' cannot hold a broadcast extension, so the loudness is not stored.\n", path);
        return false;
    }
    return true;
}

}  // namespace

// Applies the requested changes in a fixed order: loudness, cart, cue points, checksum. The first
// failure skips the rest and gives 1; changes already handed to h are not taken back here, so the
// caller has to abandon the file. h receives the records and samples supplies the audio; they may
// be the same handle.
extern "C" int nbe_change_records(nb_handle h, nb_handle samples, const nb_info* info, const char* path,
                                  const record_changes* c) {
    if (h == nullptr || samples == nullptr || info == nullptr || c == nullptr) return 1;
    bool ok = true;
    if (c->measure_loudness) {
        // The samples are measured from the first frame, wherever an
        // earlier pass (a copy) left the reader.
        if (nb_seek(samples, 0) != 0) {
            std::printf("Error : The loudness of '%s' cannot be measured: its samples cannot be read from the start: %s\n",
                        path, nb_strerror(samples));
            ok = false;
        } else {
            ok = measure_and_store(h, samples, *info, path);
        }
    }
    if (ok && cart_wanted(*c)) ok = change_cart(h, path, *c);
    if (ok && (c->cue_clear || c->cue_count > 0)) ok = change_cues(h, path, *c);
    if (ok && c->md5_embed) {
        const int on = 1;
        ok = nb_command(h, NB_CMD_SET_EMBED_CHECKSUM, const_cast<int*>(&on), sizeof on) != 0;
        if (!ok) std::printf("Error : '%s' cannot hold an 'MD5 ' chunk.\n", path);
        else std::printf("MD5 : stored for the data\n");
    }
    return ok ? 0 : 1;
}

// Changes a file in place, with one handle both as the target and as the source of the samples.
// Returns 0 when the changes were made and the file was completed.
extern "C" int nbe_apply_record_changes(const char* path, const record_changes* c) {
    if (path == nullptr || c == nullptr) return 1;
    opened_file f(path, NB_MODE_RDWR);
    if (f.h == nullptr) {
        std::printf("Error : Not able to open '%s' to change it : %s\n", path, nb_strerror(nullptr));
        return 1;
    }
    if (nbe_change_records(f.h, f.h, &f.info, path, c) != 0) {
        // Without this the destructor of f would close the file normally and complete it with only
        // part of the changes.
        f.abandon();
        return 1;
    }
    // The result of the close counts as well: a file that cannot be completed is a failure, even
    // though each change was accepted.
    return f.close(path) ? 0 : 1;
}

// Asks for the checksum twice: once to learn whether the file stores one, and again after a pass
// over the samples, when the status tells how the comparison went. Returns 0 for a match and 1 for
// anything else.
extern "C" int nbe_verify_checksum(const char* path) {
    opened_file f(path, NB_MODE_READ);
    if (f.h == nullptr) {
        std::printf("Error : Not able to open input file '%s' : %s\n", path, nb_strerror(nullptr));
        return 1;
    }
    const int on = 1;
    // Must come before the samples are read, since the comparison is made during the pass below.
    nb_command(f.h, NB_CMD_SET_VERIFY_CHECKSUMS, const_cast<int*>(&on), sizeof on);
    nb_checksum k;
    std::memset(&k, 0, sizeof k);
    if (!nb_command(f.h, NB_CMD_GET_CHECKSUM, &k, sizeof k)) {
        std::printf("Error : '%s' stores no checksum of its samples.\n", path);
        return 1;
    }
    const char* what = k.kind == NB_CHECKSUM_FLAC_MD5 ? "STREAMINFO MD5" : "'MD5 ' chunk";
    if (k.status == NB_CHECKSUM_UNSET) {
        std::printf("Error : The %s of '%s' holds no checksum.\n", what, path);
        return 1;
    }
    // The peak itself is not used. Working it out makes the library read through the samples, and
    // that pass is what the check needs.
    double peak = 0;
    nb_command(f.h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak);
    nb_command(f.h, NB_CMD_GET_CHECKSUM, &k, sizeof k);
    switch (k.status) {
    case NB_CHECKSUM_MATCH:
        std::printf("%s : %s %s matches the samples\n", path, what, hex(k.stored, 16).c_str());
        return 0;
    case NB_CHECKSUM_MISMATCH:
        // The computed checksum is shown for an 'MD5 ' chunk; for the other kind the message just
        // says that the samples give another one.
        std::printf("Error : The %s of '%s' is %s, but the samples give %s.\n", what, path, hex(k.stored, 16).c_str(),
                    k.kind == NB_CHECKSUM_MD5_CHUNK ? hex(k.computed, 16).c_str() : "another");
        return 1;
    // The status is still neither match nor mismatch after the pass, which is reported as a
    // failure and not taken for a match.
    default:
        std::printf("Error : The samples of '%s' could not be read to the end, so the %s is not checked.\n", path, what);
        return 1;
    }
}

// ---------------------------------------------------------------------------
// The records of a file as one JSON value; --show prints it as text.

namespace {

// Indexed by the library's string number. Those start at 1, so entry 0 is a null that the loop in
// file_json() does not reach.
const char* const k_item_keys[9] = {nullptr, "title", "copyright", "software", "artist", "comment", "date", "album", "genre"};

json broadcast_json(const nb_broadcast& b, int rate) {
    json j;
    j["description"] = field(b.description);
    j["originator"] = field(b.originator);
    j["originator_ref"] = field(b.origination_ref);
    j["origination_date"] = field(b.origination_date);
    j["origination_time"] = field(b.origination_time);
    // The high half is widened before the shift; shifting it as a 32-bit value by 32 would be
    // undefined. A high half of 1 and a low half of 5 give 4294967301.
    const uint64_t tr = static_cast<uint64_t>(b.time_ref_high) << 32 | b.time_ref_low;
    j["time_ref"] = tr;
    // The top bit is masked off, so the cast cannot give a negative frame, for which clock()
    // returns an empty text. time_ref above keeps the full value.
    j["time_of_day"] = clock(static_cast<int64_t>(tr & 0x7FFFFFFFFFFFFFFFull), rate);
    j["version"] = b.bwf_version;
    // Drops trailing zero bytes: a UMID whose last non-zero byte is the 32nd is written as 64 hex
    // digits, and an unused one as an empty text. The import reads the digits into a zeroed field,
    // so the dropped bytes come back as zeros.
    std::size_t used = 64;
    while (used > 0 && b.umid[used - 1] == 0) --used;
    j["umid"] = hex(reinterpret_cast<const uint8_t*>(b.umid), used);
    if (b.bwf_version >= 2) {
        const std::pair<const char*, int16_t> l[] = {{"loudness_value", b.loudness_value},
                                                     {"loudness_range", b.loudness_range},
                                                     {"max_true_peak", b.max_true_peak_level},
                                                     {"max_momentary", b.max_momentary_loudness},
                                                     {"max_short_term", b.max_short_term_loudness}};
        // Hundredths become plain numbers, -2300 giving -23.0, and the unset value becomes null,
        // so a reader does not take it for 327.67.
        for (const auto& [k, v] : l) j[k] = v == k_loudness_unset ? json(nullptr) : json(v / 100.0);
    }
    // The length is the smaller of the count in the record and the size of the array, as the count
    // comes from the file.
    j["coding_history"] = std::string(b.coding_history, std::min<std::size_t>(b.coding_history_size, sizeof b.coding_history));
    return j;
}

json cart_json(const nb_cart& c) {
    json j;
    for (int i = 0; i < NBE_CART_TEXTS; ++i) j[k_cart_texts[i].key] = cart_text(c, i);
    j["level_ref"] = c.level_ref;
    json timers = json::array();
    // Unused slots are left out, so each entry carries its slot number to keep the position known.
    for (int i = 0; i < 8; ++i)
        if (c.post_timers[i].usage[0])
            timers.push_back({{"slot", i}, {"usage", field(c.post_timers[i].usage)}, {"value", c.post_timers[i].value}});
    j["post_timers"] = timers;
    return j;
}

// Decoded iXML fields: NAME<TAB>VALUE lines.
json ixml_json(nb_handle h) {
    std::vector<char> buf(65536, 0);
    json j = json::object();
    if (!nb_command(h, NB_CMD_GET_IXML_FIELDS, buf.data(), static_cast<int>(buf.size()))) return j;
    // Built from a C string, so the text ends at the first NUL in the zero-filled buffer.
    std::istringstream in(std::string(buf.data()));
    for (std::string line; std::getline(in, line);) {
        // Splits at the first tab, which leaves later tabs in the value. A line without a tab is
        // skipped, and a name that occurs twice keeps its last value.
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) j[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return j;
}

// Gathers the records into one value that both output forms use. ordered_json keeps the order of
// insertion, so the order of the statements here is the order of the output. The keys bext, cart,
// instrument, channel_map and md5 are missing when the file has no such record, while info, cues
// and ixml are present even when empty.
json file_json(const char* path, const opened_file& f) {
    json j;
    j["file"] = path;
    const nb_info& i = f.info;
    j["format"] = {{"code", i.format}, {"samplerate", i.samplerate}, {"channels", i.channels},
                   {"frames", i.frames == NB_FRAMES_UNKNOWN ? json(nullptr) : json(i.frames)}};
    nb_broadcast b;
    if (nb_command(f.h, NB_CMD_GET_BROADCAST, &b, sizeof b)) j["bext"] = broadcast_json(b, i.samplerate);
    nb_cart c;
    if (nb_command(f.h, NB_CMD_GET_CART, &c, sizeof c)) j["cart"] = cart_json(c);
    json items = json::object();
    for (int id = 1; id <= 8; ++id)
        if (const char* s = nb_get_string(f.h, id)) items[k_item_keys[id]] = s;
    j["info"] = items;
    json cues = json::array();
    for (const nb_cue_point& p : cues_of(f.h)) {
        json q = {{"id", p.id}, {"frame", p.frame}, {"time", clock(p.frame, i.samplerate)}, {"label", field(p.label)}};
        // The optional parts of a cue point are added when they hold something, which keeps plain
        // points short.
        if (p.note[0]) q["note"] = field(p.note);
        if (p.length) q["length"] = p.length;
        if (p.purpose[0]) q["purpose"] = field(p.purpose);
        if (p.text[0]) q["text"] = field(p.text);
        cues.push_back(q);
    }
    j["cues"] = cues;
    nb_instrument in;
    if (nb_command(f.h, NB_CMD_GET_INSTRUMENT, &in, sizeof in)) {
        json loops = json::array();
        // Bounded by 16 as well as by loop_count, since the count comes from the file and must not
        // lead past the array.
        for (int k = 0; k < in.loop_count && k < 16; ++k)
            loops.push_back({{"mode", in.loops[k].mode}, {"start", in.loops[k].start}, {"end", in.loops[k].end},
                             {"count", in.loops[k].count}});
        j["instrument"] = {{"gain", in.gain}, {"base_note", in.base_note}, {"detune", in.byte_after_base_note},
                           {"velocity", {in.velocity_lo, in.velocity_hi}}, {"key", {in.key_lo, in.key_hi}},
                           {"loops", loops}};
    }
    // The upper limit keeps the allocation small for an odd channel count; a file beyond it is
    // shown without a map.
    if (i.channels > 0 && i.channels <= 1024) {
        std::vector<int32_t> map(static_cast<std::size_t>(i.channels));
        if (nb_command(f.h, NB_CMD_GET_CHANNEL_MAP, map.data(), static_cast<int>(4 * map.size()))) j["channel_map"] = map;
    }
    j["ixml"] = ixml_json(f.h);
    nb_checksum k;
    // No samples are read for this display, so a stored checksum is reported as "not verified";
    // nbe_verify_checksum() does the comparison.
    if (nb_command(f.h, NB_CMD_GET_CHECKSUM, &k, sizeof k))
        j["md5"] = {{"kind", k.kind == NB_CHECKSUM_FLAC_MD5 ? "STREAMINFO" : "MD5 chunk"},
                    {"stored", k.status == NB_CHECKSUM_UNSET ? std::string() : hex(k.stored, 16)},
                    {"status", k.status == NB_CHECKSUM_UNSET ? "not set" : "not verified"}};
    return j;
}

// Strings are printed without the quotes that dump() would add, and null, used here for unset
// loudness and an unknown frame count, reads "not set".
std::string scalar_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "not set";
    return v.dump();
}

// Walks the value from file_json() without knowing its keys: an object gives a heading and a line
// per member, an array a heading and a line per element, anything else a single line. Deeper
// nesting, such as the post timers in the cart, is printed as compact JSON. A record added to
// file_json() therefore shows up here without a change.
void print_text(const json& j) {
    std::printf("File : %s\n", j["file"].get<std::string>().c_str());
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() == "file") continue;
        const json& v = it.value();
        if (v.is_object()) {
            std::printf("%s :%s\n", it.key().c_str(), v.empty() ? " none" : "");
            for (auto f = v.begin(); f != v.end(); ++f)
                std::printf("    %-18s : %s\n", f.key().c_str(),
                            f.value().is_array() ? f.value().dump().c_str() : scalar_text(f.value()).c_str());
        } else if (v.is_array()) {
            std::printf("%s : %s\n", it.key().c_str(), v.empty() ? "none" : "");
            for (const json& e : v) std::printf("    %s\n", e.is_object() ? e.dump().c_str() : scalar_text(e).c_str());
        } else {
            std::printf("%s : %s\n", it.key().c_str(), scalar_text(v).c_str());
        }
    }
}

// One line, with characters outside ASCII left as they are. The texts of a file need not be valid
// UTF-8, for which the default handler throws; this one puts the replacement character in their
// place.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

extern "C" int nbe_show_metadata(const char* path, int as_json) {
    opened_file f(path, NB_MODE_READ);
    if (f.h == nullptr) {
        // A failed open is reported in the form that was asked for, so a program reading the
        // output still gets JSON.
        if (as_json)
            std::printf("%s\n", dump(json{{"file", path}, {"error", nb_strerror(nullptr)}}).c_str());
        else
            std::printf("Error : Not able to open input file '%s' : %s\n", path, nb_strerror(nullptr));
        return 1;
    }
    const json j = file_json(path, f);
    if (as_json)
        std::printf("%s\n", dump(j).c_str());
    else
        print_text(j);
    return 0;
}

// ---------------------------------------------------------------------------
// CSV (RFC 4180: fields with a comma, a quote or a line end are quoted, a
// quote in one doubled)

namespace {

// The columns, in order, after "file".
const char* const k_csv_items[] = {"title", "copyright", "artist", "comment", "date", "album", "genre"};
// Runs parallel to k_csv_items, so both arrays must be changed together. Number 3, the software
// text, has no column, which is why the ids jump from 2 to 4.
const int k_csv_item_ids[] = {1, 2, 4, 5, 6, 7, 8};
// csv_row() writes its values in this order, and import_row() finds the five loudness columns by
// position, from index 8 on. A column inserted before them shifts that index.
const char* const k_csv_bext[] = {"bext_description",   "bext_originator",     "bext_originator_ref",
                                  "bext_origination_date", "bext_origination_time", "bext_time_ref",
                                  "bext_version",       "bext_umid",           "bext_loudness_value",
                                  "bext_loudness_range", "bext_max_true_peak", "bext_max_momentary",
                                  "bext_max_short_term", "bext_coding_history"};

// Serves twice: as the first row of an export and as the list of column names that an import
// accepts. The order must match the cells that csv_row() produces.
std::vector<std::string> csv_header() {
    std::vector<std::string> h = {"file"};
    for (const char* k : k_csv_items) h.emplace_back(k);
    for (const char* k : k_csv_bext) h.emplace_back(k);
    for (const auto& f : k_cart_texts) h.push_back(std::string("cart_") + f.key);
    h.emplace_back("cart_level_ref");
    h.emplace_back("cart_post_timers");
    h.emplace_back("cues");
    return h;
}

// A text that a spreadsheet would take for a formula gets an apostrophe
// before it (nbe_csv_guard), which the import drops again.
std::string csv_field(const std::string& text) {
    // The apostrophe is added before the quoting, so it ends up inside the quotes, and
    // read_record() sees it after it has removed them.
    const std::string s = nbe_csv_guard(text.data(), text.size()) ? "'" + text : text;
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    // Example: the text say "hi", now is written as "say ""hi"", now".
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

void print_row(const std::vector<std::string>& row) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "," : "") + csv_field(row[i]);
    std::printf("%s\r\n", line.c_str());
}

// Cue points as "FRAME:LABEL" joined by " | ": a label with " | " in it
// does not survive the round trip, which is said where it is written.
constexpr const char* k_cue_separator = " | ";

// Must yield as many cells as csv_header() has columns. A record that the file lacks is therefore
// filled up with empty cells, or the later columns would move to the left.
std::vector<std::string> csv_row(const char* path, const opened_file& f) {
    std::vector<std::string> row = {path};
    for (int id : k_csv_item_ids) {
        const char* s = nb_get_string(f.h, id);
        row.emplace_back(s ? s : "");
    }
    nb_broadcast b;
    if (nb_command(f.h, NB_CMD_GET_BROADCAST, &b, sizeof b)) {
        std::size_t used = 64;
        while (used > 0 && b.umid[used - 1] == 0) --used;
        const std::string v2[] = {loudness_text(b.loudness_value), loudness_text(b.loudness_range),
                                  loudness_text(b.max_true_peak_level), loudness_text(b.max_momentary_loudness),
                                  loudness_text(b.max_short_term_loudness)};
        // Below version 2 the loudness cells stay empty, since the fields have no meaning there;
        // the import then stores 0 for them.
        const bool has_v2 = b.bwf_version >= 2;
        const std::string cols[] = {field(b.description), field(b.originator), field(b.origination_ref),
                                    field(b.origination_date), field(b.origination_time),
                                    std::to_string(static_cast<uint64_t>(b.time_ref_high) << 32 | b.time_ref_low),
                                    std::to_string(b.bwf_version), hex(reinterpret_cast<const uint8_t*>(b.umid), used),
                                    has_v2 ? v2[0] : "", has_v2 ? v2[1] : "", has_v2 ? v2[2] : "", has_v2 ? v2[3] : "",
                                    has_v2 ? v2[4] : "",
                                    std::string(b.coding_history, std::min<std::size_t>(b.coding_history_size, 2048))};
        row.insert(row.end(), std::begin(cols), std::end(cols));
    } else {
        row.insert(row.end(), std::size(k_csv_bext), "");
    }
    nb_cart c;
    if (nb_command(f.h, NB_CMD_GET_CART, &c, sizeof c)) {
        for (int i = 0; i < NBE_CART_TEXTS; ++i) row.push_back(cart_text(c, i));
        row.push_back(std::to_string(c.level_ref));
        std::string timers;
        // Writes the eight slots with their separators, empty ones too, so the position tells the
        // slot: MRK:100 in slot 0 alone gives "MRK:100" followed by seven semicolons.
        for (int i = 0; i < 8; ++i) timers += (i ? ";" : "") + timer_text(c.post_timers[i]);
        row.push_back(timers);
    } else {
        row.insert(row.end(), NBE_CART_TEXTS + 2, "");
    }
    std::string cues;
    for (const nb_cue_point& p : cues_of(f.h))
        cues += (cues.empty() ? "" : k_cue_separator) + std::to_string(p.frame) + ":" + field(p.label);
    row.push_back(cues);
    return row;
}

// Reads one record of the CSV text from pos; false at the end.
bool read_record(const std::string& text, std::size_t& pos, std::vector<std::string>& out, bool& ok) {
    out.clear();
    ok = true;
    if (pos >= text.size()) return false;
    std::string cell;
    // was_quoted remembers that this cell has already had its opening quote. After the empty
    // quoted cell "" the cell is still empty, and without the flag a further quote would open it
    // again.
    bool quoted = false, was_quoted = false;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote character, and a single one ends
            // the quoted part. Commas and line ends in between belong to the cell.
            if (c == '"') {
                if (pos < text.size() && text[pos] == '"') {
                    cell += '"';
                    ++pos;
                } else {
                    quoted = false;
                }
            } else {
                cell += c;
            }
        } else if (c == '"' && cell.empty() && !was_quoted) {
            quoted = was_quoted = true;
        } else if (c == ',') {
            out.push_back(cell);
            cell.clear();
            was_quoted = false;
        } else if (c == '\r' || c == '\n') {
            // CR LF, a lone CR and a lone LF each end a record. A line end at the very end of the
            // text leaves pos at the size, so the next call reports the end and not one more blank
            // record.
            if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
            break;
        } else {
            cell += c;
        }
    }
    if (quoted) ok = false;  // a quote never closed
    // The last cell has no comma after it, so it is added here, also when the text ends without a
    // line end.
    out.push_back(cell);
    for (std::string& c : out)
        if (nbe_csv_unguard(c.data(), c.size())) c.erase(0, 1);
    return true;
}

// An empty line is read as one empty cell; the import skips such a row.
bool is_blank(const std::vector<std::string>& row) { return row.size() == 1 && row[0].empty(); }

// Applies one row; prints its failure. The file is left as it was then.
bool import_row(const std::vector<std::string>& header, const std::vector<std::string>& row, std::size_t line) {
    // Finds a cell by its column name, so the columns may stand in any order or be left out. Null
    // means that the column is missing, which the code below treats differently from an empty cell
    // for the text items and the cue points.
    auto cell = [&](const std::string& name) -> const std::string* {
        for (std::size_t i = 0; i < header.size() && i < row.size(); ++i)
            if (header[i] == name) return &row[i];
        return nullptr;
    };
    const std::string path = row[0];
    if (path.empty()) {
        std::printf("Error : Row %zu names no file.\n", line);
        return false;
    }
    opened_file f(path.c_str(), NB_MODE_RDWR);
    if (f.h == nullptr) {
        std::printf("Error : Row %zu : not able to open '%s' : %s\n", line, path.c_str(), nb_strerror(nullptr));
        return false;
    }
    // Every refusal after the open goes through here. The file must be abandoned before f is
    // destroyed, as the destructor would otherwise complete it with the part of the row already
    // applied.
    auto failed = [&](const char* what, const std::string& value) {
        std::printf("Error : Row %zu (%s) : %s '%s'.\n", line, path.c_str(), what, value.c_str());
        f.abandon();
        return false;
    };
    for (std::size_t k = 0; k < std::size(k_csv_items); ++k) {
        const std::string* v = cell(k_csv_items[k]);
        if (v == nullptr) continue;
        const char* now = nb_get_string(f.h, k_csv_item_ids[k]);
        // A text that is already there is not set again. An absent item equals an empty cell, so a
        // file that cannot hold the item does not fail over a column it has no value for.
        if ((now ? now : "") == *v) continue;
        if (nb_set_string(f.h, k_csv_item_ids[k], v->c_str()) != 0) return failed("this file cannot hold the text item", k_csv_items[k]);
    }
    // The broadcast extension: written when any of its cells holds a value.
    bool bext_given = false;
    for (const char* k : k_csv_bext)
        if (const std::string* v = cell(k); v && !v->empty()) bext_given = true;
    if (bext_given) {
        nb_broadcast b;
        // Built from zero and from the cells alone: an empty or missing bext column clears its
        // field once another one holds a value. The clearing also gives the padding bytes a known
        // value for the comparison of the whole structures further down.
        std::memset(&b, 0, sizeof b);
        nb_broadcast before;
        std::memset(&before, 0, sizeof before);
        nb_command(f.h, NB_CMD_GET_BROADCAST, &before, sizeof before);
        auto text = [&](const char* k) { const std::string* v = cell(k); return v ? *v : std::string(); };
        const std::pair<const char*, std::pair<char*, std::size_t>> texts[] = {
            {"bext_description", {b.description, sizeof b.description}},
            {"bext_originator", {b.originator, sizeof b.originator}},
            {"bext_originator_ref", {b.origination_ref, sizeof b.origination_ref}},
            {"bext_origination_date", {b.origination_date, sizeof b.origination_date}},
            {"bext_origination_time", {b.origination_time, sizeof b.origination_time}}};
        for (const auto& [k, dst] : texts) {
            const std::string v = text(k);
            // A text of exactly the field's width fits, without a NUL; the rest of a shorter field
            // is zero from the clearing above.
            if (v.size() > dst.second) return failed("the text is too long for its field", k);
            std::memcpy(dst.first, v.data(), v.size());
        }
        uint64_t tr = 0;
        if (!text("bext_time_ref").empty() && !whole_number(text("bext_time_ref").c_str(), tr))
            return failed("the time reference is not a count of frames", text("bext_time_ref"));
        // Splits the count into the two halves of the record: 4294967301 gives a high half of 1
        // and a low half of 5.
        b.time_ref_low = static_cast<uint32_t>(tr);
        b.time_ref_high = static_cast<uint32_t>(tr >> 32);
        int16_t version = 0;
        if (!text("bext_version").empty() && !whole_number(text("bext_version").c_str(), version))
            return failed("the version is not a number", text("bext_version"));
        b.bwf_version = version;
        std::size_t n = 0;
        if (!unhex(text("bext_umid"), reinterpret_cast<uint8_t*>(b.umid), sizeof b.umid, n))
            return failed("the UMID is not up to 64 bytes in hexadecimal", text("bext_umid"));
        int16_t* loudness[] = {&b.loudness_value, &b.loudness_range, &b.max_true_peak_level, &b.max_momentary_loudness,
                               &b.max_short_term_loudness};
        for (int k = 0; k < 5; ++k) {
            // The loudness columns follow the first eight bext columns, in the order of the
            // pointers above.
            const std::string v = text(k_csv_bext[8 + k]);
            if (v.empty()) {
                *loudness[k] = version >= 2 ? k_loudness_unset : 0;
                continue;
            }
            char* end = nullptr;
            // The limit below keeps the result clear of the unset value: 327.66 becomes 32766, one
            // less than 32767.
            const double d = std::strtod(v.c_str(), &end);
            if (*end != '\0' || !std::isfinite(d) || std::fabs(d) > 327.66)
                return failed("the loudness is not a number from -327.68 to 327.66", v);
            *loudness[k] = hundredths(d);
        }
        // The reserved bytes have no column, so they are carried over from the file. This also
        // keeps them from making an unchanged row look different.
        std::memcpy(b.reserved, before.reserved, sizeof b.reserved);
        const std::string history = text("bext_coding_history");
        if (history.size() > sizeof b.coding_history) return failed("the coding history is longer than 2048 bytes", "");
        std::memcpy(b.coding_history, history.data(), history.size());
        b.coding_history_size = static_cast<uint32_t>(history.size());
        // Written only when something differs, so importing an unchanged export does not set the
        // record again.
        if (std::memcmp(&b, &before, sizeof b) != 0 && !nb_command(f.h, NB_CMD_SET_BROADCAST, &b, sizeof b))
            return failed("this file cannot hold a broadcast extension, so it cannot take", "bext");
    }
    bool cart_given = false;
    for (const auto& t : k_cart_texts)
        if (const std::string* v = cell(std::string("cart_") + t.key); v && !v->empty()) cart_given = true;
    for (const char* k : {"cart_level_ref", "cart_post_timers"})
        if (const std::string* v = cell(k); v && !v->empty()) cart_given = true;
    if (cart_given) {
        // Same scheme as for the broadcast extension: a zeroed record filled from the cells,
        // compared with the stored one and written when they differ.
        nb_cart c;
        std::memset(&c, 0, sizeof c);
        nb_cart before;
        std::memset(&before, 0, sizeof before);
        nb_command(f.h, NB_CMD_GET_CART, &before, sizeof before);
        for (int i = 0; i < NBE_CART_TEXTS; ++i) {
            const std::string* v = cell(std::string("cart_") + k_cart_texts[i].key);
            if (v && !set_cart_text(c, i, *v)) return failed("the text is too long for its field", k_cart_texts[i].key);
        }
        const std::string* level = cell("cart_level_ref");
        if (level && !level->empty() && !whole_number(level->c_str(), c.level_ref))
            return failed("the level reference is not a whole number", *level);
        if (const std::string* timers = cell("cart_post_timers"); timers && !timers->empty()) {
            // Takes the cell apart at the semicolons, one part for each slot. An empty part is a
            // valid empty slot, so "A:1;;B:2" fills slots 0 and 2.
            std::size_t slot = 0, from = 0;
            while (slot < 8) {
                const std::size_t semi = timers->find(';', from);
                const std::string t = timers->substr(from, semi == std::string::npos ? std::string::npos : semi - from);
                if (!parse_timer(t.c_str(), c.post_timers[slot])) return failed("a post timer is not USAGE:VALUE", t);
                ++slot;
                if (semi == std::string::npos) break;
                from = semi + 1;
            }
        }
        std::memcpy(c.reserved, before.reserved, sizeof c.reserved);
        if (std::memcmp(&c, &before, sizeof c) != 0 && !nb_command(f.h, NB_CMD_SET_CART, &c, sizeof c))
            return failed("this file cannot hold a cart record, so it cannot take", "cart");
    }
    // Without the column the cue points are left alone, while an empty cell means that the file
    // shall have none: want stays empty, and a file that has points loses them.
    if (const std::string* v = cell("cues")) {
        std::vector<nb_cue_point> want;
        std::size_t from = 0;
        const std::string sep = k_cue_separator;
        // from may equal the size, when the cell ends in a separator; the part is then empty and
        // parse_cue() refuses it.
        while (!v->empty() && from <= v->size()) {
            const std::size_t at = v->find(sep, from);
            const std::string one = v->substr(from, at == std::string::npos ? std::string::npos : at - from);
            int64_t frame = 0;
            std::string label;
            if (!parse_cue(one.c_str(), frame, label)) return failed("a cue point is not FRAME:LABEL", one);
            nb_cue_point p;
            std::memset(&p, 0, sizeof p);
            // Points are numbered afresh from 1, as the CSV does not carry their ids.
            p.id = static_cast<uint32_t>(want.size() + 1);
            p.frame = frame;
            set_field(p.label, label.substr(0, sizeof p.label - 1));
            want.push_back(p);
            if (at == std::string::npos) break;
            from = at + sep.size();
        }
        std::vector<nb_cue_point> now = cues_of(f.h);
        // Compares what the CSV can express, the frames and labels in their order. An unchanged
        // list is not written, which preserves the notes, lengths, purposes and ids that the new
        // points built above do not have.
        bool same = now.size() == want.size();
        for (std::size_t i = 0; same && i < now.size(); ++i)
            same = now[i].frame == want[i].frame && field(now[i].label) == field(want[i].label);
        if (!same && !nb_command(f.h, NB_CMD_SET_CUE, want.data(), static_cast<int>(want.size() * sizeof(nb_cue_point))))
            return failed("this file cannot hold the cue points", *v);
    }
    // Only a completed file counts as updated, so the message comes after the close.
    if (!f.close(path.c_str())) return false;
    std::printf("Row %zu : '%s' updated\n", line, path.c_str());
    return true;
}

}  // namespace

// Prints the header once and then a row for each file that opens. The result is the number of
// files that did not, so 0 means that each one was exported.
extern "C" int nbe_export_csv(int count, const char* const paths[]) {
    print_row(csv_header());
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        opened_file f(paths[i], NB_MODE_READ);
        if (f.h == nullptr) {
            std::fprintf(stdout, "Error : Not able to open input file '%s' : %s\n", paths[i], nb_strerror(nullptr));
            ++failed;
            continue;
        }
        print_row(csv_row(paths[i], f));
    }
    return failed;
}

// Returns 1 when the CSV cannot be read or its header is refused, otherwise the number of rows
// that failed. A failed row does not stop the ones after it.
extern "C" int nbe_import_csv(const char* csv_path) {
    std::ifstream in(csv_path, std::ios::binary);
    if (!in) {
        std::printf("Error : Not able to read '%s'.\n", csv_path);
        return 1;
    }
    std::ostringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::size_t pos = 0;
    std::vector<std::string> header, row;
    bool ok = true;
    // read_record() has to run first, since it sets ok and fills header for the tests that follow.
    // The first column must be the path because import_row() takes it from row[0].
    if (!read_record(text, pos, header, ok) || !ok || header.empty() || header[0] != "file") {
        std::printf("Error : '%s' does not begin with a header row whose first column is 'file'.\n", csv_path);
        return 1;
    }
    const std::vector<std::string> known = csv_header();
    // The whole header is checked before a file is opened, so a misspelt column name stops the
    // import with nothing changed.
    for (const std::string& h : header)
        if (std::find(known.begin(), known.end(), h) == known.end()) {
            std::printf("Error : '%s' has a column '%s', which is not one of nimbrel-meta's.\n", csv_path, h.c_str());
            return 1;
        }
    int failed = 0;
    // Counts records and not lines of text: the header is row 1, blank rows count too, and a
    // quoted cell with a line end in it does not advance the number.
    for (std::size_t line = 2; read_record(text, pos, row, ok); ++line) {
        if (is_blank(row)) continue;
        // A row of another length is refused, since its cells could not be matched to the columns
        // with certainty.
        if (!ok || row.size() != header.size()) {
            std::printf("Error : Row %zu has %zu fields, the header %zu%s.\n", line, row.size(), header.size(),
                        ok ? "" : " (a quoted field is not closed)");
            ++failed;
            continue;
        }
        if (!import_row(header, row, line)) ++failed;
    }
    return failed;
}

