/*
 * Answers the nb_ functions from canned files in memory and logs each call. Files added by path
 * are copied into a heap-allocated handle by nb_open, and the other calls read from that copy, so
 * later changes to the map don't reach an open handle. A failed open leaves its path and error
 * text in globals, which the null-handle log request and nb_strerror read afterwards. This state
 * lasts for the whole process, so reset has to run between cases.
 */
#include "standin.hpp"

#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

struct nb_file {
    std::string path;
    standin::File file;
};

namespace standin {
namespace {

std::map<std::string, File> files;
std::vector<Call> log;
std::vector<std::unique_ptr<nb_file>> handles;
std::string last_failed_path;
std::string last_error;
int adopted_open = 0;

void record(Op op, const std::string &path, int cmd = 0, int size = 0)
{
    Call call{op, path, cmd, size};
    // Buffered bytes have not moved the file offset yet, so they are added: 100 written and 45
    // pending give 145. On a pipe lseek fails and out_pos stays -1.
    off_t written = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (written >= 0)
        call.out_pos = static_cast<long>(written + __fpending(stdout));
    call.out_flushed = __fpending(stdout) == 0;
    log.push_back(call);
}

template <class Record>
int give(const std::optional<Record> &record, void *data, int size)
{
    // The size must match the record exactly; otherwise, or with no record, data is left
    // untouched.
    if (!record || size != static_cast<int>(sizeof(Record)))
        return 0;
    std::memcpy(data, &*record, sizeof(Record));
    return 1;
}

}  // namespace

const char *const version = "libnimbrel-0.0-standin";

void reset()
{
    files.clear();
    log.clear();
    handles.clear();
    last_failed_path.clear();
    last_error.clear();
    adopted_open = 0;
}

void add(const std::string &path, File file) { files[path] = std::move(file); }
const std::vector<Call> &calls() { return log; }

void adopt(std::vector<Call> calls, int open_handles)
{
    log = std::move(calls);
    adopted_open = open_handles;
}

std::vector<Call> calls_of(Op op)
{
    std::vector<Call> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [op](const Call &c) { return c.op == op; });
    return out;
}

// Handles left open in another process have no object here, only a count.
int open_handles() { return static_cast<int>(handles.size()) + adopted_open; }
std::string failed_log(const std::string &path) { return "log: no file " + path; }
std::string failed_error(const std::string &path) { return "cannot open " + path; }

}  // namespace standin

using namespace standin;

extern "C" {

nb_handle nb_open(const char *path, int mode, nb_info *info)
{
    record(Op::open, path, mode);
    auto it = files.find(path);
    if (it == files.end() || mode != NB_MODE_READ) {
        last_failed_path = path;
        last_error = failed_error(path);
        return nullptr;
    }
    *info = it->second.info;
    handles.push_back(std::make_unique<nb_file>(nb_file{path, it->second}));
    return handles.back().get();
}

int nb_close(nb_handle file)
{
    // The path is logged before the erase below frees the handle. A null handle matches no entry
    // and still returns 0.
    record(Op::close, file ? file->path : "");
    auto it = std::find_if(handles.begin(), handles.end(),
                           [file](const auto &h) { return h.get() == file; });
    if (it != handles.end())
        handles.erase(it);
    return 0;
}

const char *nb_strerror(nb_handle file)
{
    record(Op::strerror, file ? file->path : "");
    return last_error.c_str();
}

const char *nb_version_string(void)
{
    record(Op::version, "");
    return version;
}

int nb_command(nb_handle file, int cmd, void *data, int size)
{
    record(Op::command, file ? file->path : "", cmd, size);
    if (cmd == NB_CMD_GET_LOG_TEXT) {
        std::string text = file ? file->file.log : failed_log(last_failed_path);
        if (size <= 0)
            return 0;
        // One byte is kept for the NUL: size 5 turns "canned log" into "cann" and returns 4.
        size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
        std::memcpy(data, text.data(), n);
        static_cast<char *>(data)[n] = '\0';
        return static_cast<int>(n);
    }
    if (!file)
        return 0;
    const File &f = file->file;
    switch (cmd) {
    case NB_CMD_CALC_SIGNAL_MAX:
        if (!f.peak || size != static_cast<int>(sizeof(double)))
            return 0;
        std::memcpy(data, &*f.peak, sizeof(double));
        return 1;
    case NB_CMD_GET_INSTRUMENT:
        return give(f.instrument, data, size);
    case NB_CMD_GET_BROADCAST:
        return give(f.broadcast, data, size);
    case NB_CMD_GET_CART:
        return give(f.cart, data, size);
    case NB_CMD_GET_CHANNEL_MAP: {
        if (!f.channel_map)
            return 0;
        // Size is in bytes and entries take 4, so 10 bytes hold 2 entries. A negative size is
        // raised to 0 first, or the cast would make it huge.
        size_t n = std::min(f.channel_map->size(), static_cast<size_t>(std::max(size, 0)) / 4);
        if (n > 0)
            std::memcpy(data, f.channel_map->data(), n * 4);
        return 1;
    }
    default:
        return 0;
    }
}

}  // extern "C"
