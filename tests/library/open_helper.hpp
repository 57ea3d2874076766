// Opening fixtures through the C interface, for the library tests.
#pragma once

#include <string>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"

namespace test_open {

struct opened {
    nb_info info{};
    nb_handle h = nullptr;
    explicit opened(const fixture::temp_file& t) { h = nb_open(t.c_str(), NB_MODE_READ, &info); }
    explicit opened(const char* path) { h = nb_open(path, NB_MODE_READ, &info); }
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
    std::vector<int32_t> read_all() const {
        std::vector<int32_t> out;
        std::vector<int32_t> buf(4096 * static_cast<std::size_t>(info.channels > 0 ? info.channels : 1));
        for (;;) {
            const int64_t n = nb_readf_int(h, buf.data(), 4096);
            if (n <= 0) break;
            out.insert(out.end(), buf.begin(), buf.begin() + n * info.channels);
        }
        return out;
    }
    std::vector<int32_t> channel_map() const {
        std::vector<int32_t> m(static_cast<std::size_t>(info.channels), -1);
        if (!nb_command(h, NB_CMD_GET_CHANNEL_MAP, m.data(), static_cast<int>(4 * m.size()))) m.clear();
        return m;
    }
    std::string text(int id) const {
        const char* s = nb_get_string(h, id);
        return s ? s : "(none)";
    }
};

inline std::string failed_open_log() {
    static char buf[65536];
    buf[0] = '\0';
    nb_command(nullptr, NB_CMD_GET_LOG_TEXT, buf, sizeof buf);
    return buf;
}

inline bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace test_open
