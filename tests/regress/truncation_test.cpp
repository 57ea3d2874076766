// Every seed file of every container, cut after every byte: the open fails
// with a reason, or it succeeds and every frame it promises can be asked
// for without a crash, a hang or a read outside the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nimbrel.h"
#include "open_memory.hpp"
#include "seeds.hpp"

namespace {

void read_everything(nb_handle h, const nb_info& info) {
    std::vector<int32_t> ints(static_cast<std::size_t>(info.channels) * 7);
    int64_t total = 0;
    for (int64_t n; (n = nb_readf_int(h, ints.data(), 7)) > 0;) total += n;
    if (info.frames != NB_FRAMES_UNKNOWN) {
        EXPECT_LE(total, info.frames);
    }
    double peak = 0;
    nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak);
    EXPECT_GE(peak, 0.0);
    if (nb_seek(h, 0) == 0) {
        std::vector<double> d(static_cast<std::size_t>(info.channels) * 5);
        int64_t again = 0;
        for (int64_t n; (n = nb_readf_double(h, d.data(), 5)) > 0;) again += n;
        EXPECT_EQ(again, total);
    }
}

}  // namespace

TEST(Truncation, EveryPrefixOfEverySeed) {
    for (const auto& s : nb_seeds::all()) {
        SCOPED_TRACE(s.name);
        for (std::size_t len = 0; len <= s.content.size(); ++len) {
            // A block of exactly len bytes, so that any read past it is caught.
            std::vector<uint8_t> cut(s.content.begin(), s.content.begin() + static_cast<std::ptrdiff_t>(len));
            nb_info info{};
            nb_handle h = nb::open_memory(cut.data(), cut.size(), &info);
            if (h == nullptr) {
                const std::string why = nb_strerror(nullptr);
                EXPECT_FALSE(why.empty() || why == "No error.") << "cut at " << len;
                continue;
            }
            ASSERT_GE(info.channels, 1) << "cut at " << len;
            read_everything(h, info);
            nb_close(h);
        }
    }
}
