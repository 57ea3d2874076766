// stand_in.cpp - the stand-in's nb_* functions; see stand_in.hpp.

#include "stand_in.hpp"

#include <algorithm>

namespace stand_in {

state lib;

namespace {
char input_tag, output_tag;
}

void reset() { lib = state{}; }

nb_handle input() { return reinterpret_cast<nb_handle>(&input_tag); }
nb_handle output() { return reinterpret_cast<nb_handle>(&output_tag); }

std::vector<const call *> calls_of(op what)
{
    std::vector<const call *> found;
    for (const call &c : lib.calls)
        if (c.what == what)
            found.push_back(&c);
    return found;
}

std::vector<double> written()
{
    std::vector<double> all;
    for (const call &c : lib.calls)
        if (c.what == op::write_int || c.what == op::write_double)
            all.insert(all.end(), c.data.begin(), c.data.end());
    return all;
}

namespace {

template <typename T>
std::int64_t serve(op what, nb_handle file, T *buffer, std::int64_t frames)
{
    call c;
    c.what = what;
    c.file = file;
    c.frames_asked = frames;
    const std::size_t left = (lib.samples.size() - lib.position) / static_cast<std::size_t>(lib.channels);
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(frames, static_cast<std::int64_t>(left)));
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(lib.channels);
    for (std::size_t i = 0; i < count; ++i) {
        const double s = lib.samples[lib.position + i];
        buffer[i] = static_cast<T>(s);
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
    c.cmd_data = data;
    c.cmd_size = size;
    int result = 0;
    if (cmd == NB_CMD_GET_FORMAT_INFO && data != nullptr) {
        auto *info = static_cast<nb_format_info *>(data);
        c.format = info->format;
        const auto found = lib.names.find(info->format);
        info->name = found == lib.names.end() ? nullptr : found->second.c_str();
        result = info->name != nullptr;
    } else if (cmd == NB_CMD_CALC_SIGNAL_MAX && data != nullptr && lib.writes_peak) {
        *static_cast<double *>(data) = lib.peak;
        result = 1;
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

// The rest of the interface the utilities may reach; these tests do not
// use them.
nb_handle nb_open(const char *, int, nb_info *) { return nullptr; }
int nb_close(nb_handle) { return 0; }
const char *nb_strerror(nb_handle) { return "stand-in library"; }
int nb_set_string(nb_handle, int, const char *) { return 0; }

} // extern "C"
