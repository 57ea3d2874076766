// stand_in.cpp - the stand-in's nb_* functions; see stand_in.hpp.

#include "stand_in.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace stand_in {

// Replaces the library's nb_* entry points with functions that answer from one global state and
// log what they were asked. A test calls reset(), sets the fields of lib, runs the code under
// test, then inspects the log through calls_of(), written() or describe(). Reads go through
// serve() and writes through take(); both measure a frame by lib.channels, not by the channel
// count passed to nb_open(). Nothing here tracks whether a handle is open.
state lib;

namespace {
// Their addresses serve as the handles, so neither can equal null, which nb_open() keeps for
// failure.
char input_tag, output_tag;
}

// The old calls and names are destroyed, so pointers from calls_of() and format names handed out
// earlier must not be used afterwards.
void reset() { lib = state{}; }

nb_handle input() { return reinterpret_cast<nb_handle>(&input_tag); }
nb_handle output() { return reinterpret_cast<nb_handle>(&output_tag); }

// The pointers lead into lib.calls. The next recorded call may reallocate that vector, so collect
// them after the code under test has run.
std::vector<const call *> calls_of(op what)
{
    std::vector<const call *> found;
    for (const call &c : lib.calls)
        if (c.what == what)
            found.push_back(&c);
    return found;
}

// Follows call order, so int and double writes share one list; a double holds each int32_t value
// exactly.
std::vector<double> written()
{
    std::vector<double> all;
    for (const call &c : lib.calls)
        if (c.what == op::write_int || c.what == op::write_double)
            all.insert(all.end(), c.data.begin(), c.data.end());
    return all;
}

namespace {

std::string handle_name(nb_handle file)
{
    if (file == input())
        return "input";
    if (file == output())
        return "output";
    return file == nullptr ? "null" : "unknown";
}

std::string command_name(int cmd)
{
    switch (cmd) {
    case NB_CMD_GET_LOG_TEXT: return "GET_LOG_TEXT";
    case NB_CMD_SET_DOUBLE_SCALING: return "SET_DOUBLE_SCALING";
    case NB_CMD_GET_FORMAT_INFO: return "GET_FORMAT_INFO";
    case NB_CMD_CALC_SIGNAL_MAX: return "CALC_SIGNAL_MAX";
    case NB_CMD_GET_BROADCAST: return "GET_BROADCAST";
    case NB_CMD_SET_BROADCAST: return "SET_BROADCAST";
    case NB_CMD_COPY_RECORDS: return "COPY_RECORDS";
    default: {
        char hex[16];
        // At most "0x" and eight digits for a 32-bit int, so 16 bytes are enough; 18 gives 0x0012.
        std::snprintf(hex, sizeof hex, "0x%04X", cmd);
        return hex;
    }
    }
}

std::string mode_name(int mode)
{
    switch (mode) {
    case NB_MODE_READ: return "read";
    case NB_MODE_WRITE: return "write";
    case NB_MODE_RDWR: return "rdwr";
    default: return std::to_string(mode);
    }
}

} // namespace

std::string describe(const call &c)
{
    const std::string file = handle_name(c.file);
    switch (c.what) {
    case op::open: {
        char info[128];
        // Only numbers go through the fixed buffer; the path is joined as a string, so a long one
        // is not cut.
        std::snprintf(info, sizeof info, " format=0x%08X channels=%d rate=%d frames=%lld", static_cast<unsigned>(c.info.format),
                      c.info.channels, c.info.samplerate, static_cast<long long>(c.info.frames));
        return "open " + c.path + " " + mode_name(c.mode) + info;
    }
    case op::close: return "close " + file;
    case op::abandon: return "abandon " + file;
    case op::command: return "command " + file + " " + command_name(c.cmd);
    case op::set_string: return "set_string " + file + " " + std::to_string(c.id) + " " + c.text;
    // Reads show the frames given back, writes the frames asked for, because take() leaves
    // frames_done at 0.
    case op::read_int: return "read_int " + file + " " + std::to_string(c.frames_done);
    case op::read_double: return "read_double " + file + " " + std::to_string(c.frames_done);
    case op::write_int: return "write_int " + file + " " + std::to_string(c.frames_asked);
    case op::write_double: return "write_double " + file + " " + std::to_string(c.frames_asked);
    }
    return "?";
}

namespace {

template <typename T>
std::int64_t serve(op what, nb_handle file, T *buffer, std::int64_t frames)
{
    call c;
    c.what = what;
    c.file = file;
    c.frames_asked = frames;
    // The max keeps a read_error_at that was already passed from pulling end below position, where
    // the unsigned subtraction would wrap. With 2 channels, 10 samples, position 2 and
    // read_error_at 6, end is 6 and left is 2, so a request for 4 frames gives 2 and moves
    // position to 6.
    const std::size_t end = std::min(lib.samples.size(), std::max(lib.read_error_at, lib.position));
    // Whole frames only; lib.channels must not be 0.
    const std::size_t left = (end - lib.position) / static_cast<std::size_t>(lib.channels);
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(frames, static_cast<std::int64_t>(left)));
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(lib.channels);
    for (std::size_t i = 0; i < count; ++i) {
        const double s = lib.samples[lib.position + i];
        buffer[i] = static_cast<T>(s);
        // Logs the sample before conversion: 2.7 read as an int gives the caller 2 but is recorded
        // as 2.7.
        c.data.push_back(s);
    }
    lib.position += count;
    c.frames_done = n;
    lib.calls.push_back(std::move(c));
    return n;
}

template <typename T>
std::int64_t take(op what, nb_handle file, const T *buffer, std::int64_t frames)
{
    call c;
    c.what = what;
    c.file = file;
    c.frames_asked = frames;
    // A zero or negative count leaves the data empty and the buffer untouched; 3 frames of 2
    // channels record 6 samples.
    if (frames > 0)
        c.data.assign(buffer, buffer + frames * lib.channels);
    lib.calls.push_back(std::move(c));
    return frames;
}

} // namespace
} // namespace stand_in

using namespace stand_in;

extern "C" {

int nb_command(nb_handle file, int cmd, void *data, int size)
{
    call c;
    c.what = op::command;
    c.file = file;
    c.cmd = cmd;
    // Kept as a bare pointer, so the caller's object may be gone when a test looks at the log.
    c.cmd_data = data;
    c.cmd_size = size;
    int result = 0;
    if (cmd == NB_CMD_GET_FORMAT_INFO && data != nullptr) {
        auto *info = static_cast<nb_format_info *>(data);
        c.format = info->format;
        const auto found = lib.names.find(info->format);
        // The name points into lib.names and lasts only as long as that entry stays unchanged.
        info->name = found == lib.names.end() ? nullptr : found->second.c_str();
        result = info->name != nullptr;
    } else if (cmd == NB_CMD_CALC_SIGNAL_MAX && data != nullptr && lib.writes_peak) {
        *static_cast<double *>(data) = lib.peak;
        result = 1;
    } else if (cmd == NB_CMD_GET_BROADCAST && data != nullptr && file == input() && lib.in.has_broadcast) {
        // Copies the whole record whatever size says, so data must have room for a full
        // nb_broadcast.
        std::memcpy(data, &lib.in.broadcast, sizeof lib.in.broadcast);
        result = 1;
    } else if (cmd == NB_CMD_COPY_RECORDS && data != nullptr) {
        // Here data points to the source handle; the result is 1 only for a copy from input() to
        // output().
        result = *static_cast<nb_handle *>(data) == input() && file == output();
    } else if (cmd == NB_CMD_SET_BROADCAST && data != nullptr) {
        nb_broadcast record;
        std::memcpy(&record, data, sizeof record);
        lib.stored.push_back(record);
        result = lib.set_broadcast_result;
    }
    lib.calls.push_back(std::move(c));
    return result;
}

int64_t nb_readf_int(nb_handle file, int32_t *buffer, int64_t frames)
{
    return serve(op::read_int, file, buffer, frames);
}

int64_t nb_readf_double(nb_handle file, double *buffer, int64_t frames)
{
    return serve(op::read_double, file, buffer, frames);
}

int64_t nb_writef_int(nb_handle file, const int32_t *buffer, int64_t frames)
{
    return take(op::write_int, file, buffer, frames);
}

int64_t nb_writef_double(nb_handle file, const double *buffer, int64_t frames)
{
    return take(op::write_double, file, buffer, frames);
}

nb_handle nb_open(const char *path, int mode, nb_info *info)
{
    call c;
    c.what = op::open;
    c.path = path;
    c.mode = mode;
    // Taken before *info is overwritten below, and logged even when the open then fails.
    c.info = *info;
    lib.calls.push_back(std::move(c));

    const bool writes = mode == NB_MODE_WRITE;
    // Modes other than NB_MODE_WRITE are answered from lib.in. The position is not rewound, so a
    // second open continues where the reads stopped.
    const file &f = writes ? lib.out : lib.in;
    if (!f.opens) {
        lib.last_error = f.open_error;
        return nullptr;
    }
    if (!writes)
        *info = f.info;
    return writes ? output() : input();
}

int nb_close(nb_handle handle)
{
    call c;
    c.what = op::close;
    c.file = handle;
    lib.calls.push_back(std::move(c));

    // Handles other than output(), null included, get the result set for lib.in.
    const file &f = handle == output() ? lib.out : lib.in;
    if (f.close_result != 0)
        lib.last_error = f.close_error;
    return f.close_result;
}

const char *nb_strerror(nb_handle handle)
{
    return handle == nullptr ? lib.last_error.c_str() : "stand-in: the handle's error";
}

int nb_set_string(nb_handle handle, int id, const char *text)
{
    call c;
    c.what = op::set_string;
    c.file = handle;
    c.id = id;
    c.text = text;
    lib.calls.push_back(std::move(c));
    return lib.set_string_result;
}

const char *nb_get_string(nb_handle, int) { return nullptr; }

// The record changes of the command (not used by these tests) seek.
int64_t nb_seek(nb_handle, int64_t) { return -1; }

// Not recorded among the calls: asking changes nothing.
int nb_error(nb_handle handle)
{
    // With the default read_error_at of SIZE_MAX, running out of samples is a plain end of file,
    // not an error.
    return handle == input() && lib.position >= lib.read_error_at ? 1 : 0;
}

int nb_abandon(nb_handle handle)
{
    call c;
    c.what = op::abandon;
    c.file = handle;
    lib.calls.push_back(std::move(c));
    return 0;
}

} // extern "C"
