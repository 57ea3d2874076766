// Every registered container and sample codec is opened by at least one
// seed, so the fuzzers and the truncation sweep reach all of them. A new
// container or codec needs a seed in fuzz/seeds.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "containers/container.hpp"
#include "nimbrel.h"
#include "open_memory.hpp"
#include "seeds.hpp"

TEST(SeedCoverage, EveryContainerAndCodecHasASeed) {
    std::set<const nb::container_ops*> containers;
    std::set<uint16_t> codecs;
    // The compressed seeds come from the Debian encoders, which the test
    // suite needs anyway.
    fixture::temp_dir dir;
    auto seeds = nb_seeds::all();
    for (auto& s : nb_seeds::encoded(dir.path())) seeds.push_back(std::move(s));
    for (const auto& s : seeds) {
        nb_info info{};
        nb_handle h = nb::open_memory(s.content.data(), s.content.size(), &info);
        ASSERT_NE(h, nullptr) << s.name << ": " << nb_strerror(nullptr);
        containers.insert(h->container);
        codecs.insert(static_cast<uint16_t>(info.format & NB_FORMAT_CODEC_MASK));
        nb_close(h);
    }
    for (const nb::container_ops* c : nb::registered_containers()) {
        // Headerless files are opened only as the caller describes them.
        if (c->container == NB_FORMAT_RAW) continue;
        EXPECT_TRUE(containers.count(c)) << "no seed opens as " << c->name;
    }
    // The coders of codecs/coder.hpp that some container holds.
    for (uint16_t c : {NB_FORMAT_G721_32, NB_FORMAT_G723_24, NB_FORMAT_G723_40, NB_FORMAT_ALAC_16,
                       NB_FORMAT_DWVW_12, NB_FORMAT_DWVW_16, NB_FORMAT_VOX_ADPCM})
        EXPECT_TRUE(codecs.count(c)) << "no seed holds codec 0x" << std::hex << c;
    for (const nb::codec_ops& c : nb::registered_codecs())
        EXPECT_TRUE(codecs.count(c.codec)) << "no seed holds codec 0x" << std::hex << c.codec;
}

// A probe says how sure it is from 0 to 100, and the registry stops at the
// first that is certain: no probe may be surer than that, on any seed nor
// on the seeds' heads cut short.
TEST(SeedCoverage, NoProbeIsSurerThanCertain) {
    fixture::temp_dir dir;
    auto seeds = nb_seeds::all();
    for (auto& s : nb_seeds::encoded(dir.path())) seeds.push_back(std::move(s));
    for (const auto& s : seeds) {
        for (std::size_t len : {nb::k_probe_bytes, std::size_t{16}, std::size_t{4}}) {
            uint8_t head[nb::k_probe_bytes] = {};
            len = std::min(len, s.content.size());
            std::copy_n(s.content.begin(), len, head);
            for (const nb::container_ops* c : nb::registered_containers()) {
                const int score = c->probe(head, len);
                EXPECT_GE(score, 0) << s.name << ", " << c->name;
                EXPECT_LE(score, 100) << s.name << ", " << c->name;
            }
        }
    }
}
