// A sound file opened through the C interface for a test, with the
// questions tests ask of it; closed when it goes out of scope.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"

namespace fixture {

struct opened {
    nb_info info{};
    nb_handle h = nullptr;
    explicit opened(const std::string& path, int mode = NB_MODE_READ) { h = nb_open(path.c_str(), mode, &info); }
    explicit opened(const char* path, int mode = NB_MODE_READ) : opened(std::string(path), mode) {}
    explicit opened(const temp_file& t, int mode = NB_MODE_READ) : opened(t.path(), mode) {}
    ~opened() { nb_close(h); }
    opened(const opened&) = delete;
    opened& operator=(const opened&) = delete;

    std::string log() const {
        static char buf[65536];
        buf[0] = '\0';
        nb_command(h, NB_CMD_GET_LOG_TEXT, buf, sizeof buf);
        return buf;
    }
    double peak() const {
        double p = -1;
        nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &p, sizeof p);
        return p;
    }
    // Text item id, or "(none)".
    std::string text(int id) const {
        const char* s = nb_get_string(h, id);
        return s ? s : "(none)";
    }
    // The channel map, empty when the file has none.
    std::vector<int32_t> channel_map() const {
        std::vector<int32_t> m(static_cast<std::size_t>(info.channels > 0 ? info.channels : 0), -1);
        if (!nb_command(h, NB_CMD_GET_CHANNEL_MAP, m.data(), static_cast<int>(4 * m.size()))) m.clear();
        return m;
    }
    bool instrument(nb_instrument& in) const { return nb_command(h, NB_CMD_GET_INSTRUMENT, &in, sizeof in) != 0; }
    // Every sample from the current position to the end, in blocks of
    // `block` frames (small blocks make reads cross the container's own
    // boundaries); gives up after max_frames, should a decoder never end.
    std::vector<int32_t> read_all(int64_t block = 1000, int64_t max_frames = 100000000) const {
        std::vector<int32_t> out;
        const std::size_t channels = static_cast<std::size_t>(info.channels > 0 ? info.channels : 1);
        std::vector<int32_t> buf(static_cast<std::size_t>(block) * channels);
        int64_t total = 0;
        for (int64_t n; (n = nb_readf_int(h, buf.data(), block)) > 0 && total <= max_frames; total += n)
            out.insert(out.end(), buf.begin(), buf.begin() + n * static_cast<int64_t>(channels));
        return out;
    }
    std::vector<double> read_all_double(int64_t block = 1000) const {
        std::vector<double> out;
        const std::size_t channels = static_cast<std::size_t>(info.channels > 0 ? info.channels : 1);
        std::vector<double> buf(static_cast<std::size_t>(block) * channels);
        for (int64_t n; (n = nb_readf_double(h, buf.data(), block)) > 0;)
            out.insert(out.end(), buf.begin(), buf.begin() + n * static_cast<int64_t>(channels));
        return out;
    }
};

// The log of the last open that failed.
inline std::string failed_open_log() {
    static char buf[65536];
    buf[0] = '\0';
    nb_command(nullptr, NB_CMD_GET_LOG_TEXT, buf, sizeof buf);
    return buf;
}

inline bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Whether the log of the last failed open repeats the error text's sentence
// (the tools print the two one after the other, so it must not).
inline bool failed_open_log_repeats_error() {
    std::string error = nb_strerror(nullptr);
    if (!error.empty() && error.back() == '.') error.pop_back();
    return contains(failed_open_log(), "Error : " + error);
}

}  // namespace fixture
