// The byte sink: whatever the sizes of the pieces written (by write() or
// filled in place through area()), the file holds exactly the bytes given,
// and each whole 64 KiB block of zero bytes, counted from the start of the
// file, is left as a hole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "io/sink.hpp"

namespace {

constexpr std::size_t k_block = 64 * 1024;

// Appends n bytes of which none is zero.
void noise(fixture::bytes& b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(1 + (i * 7919) % 251));
}

// A 44-byte header, 1 MiB of silence, a short burst, 300 KiB of silence,
// another burst, and 200 KiB of silence at the end.
fixture::bytes content() {
    fixture::bytes b;
    noise(b, 44);
    b.resize(b.size() + (1u << 20), 0);
    noise(b, 1000);
    b.resize(b.size() + 300 * 1024, 0);
    noise(b, 70000);
    b.resize(b.size() + 200 * 1024, 0);
    return b;
}

std::unique_ptr<nb::sink> new_sink(const std::string& path) {
    nb::status st = nb::status::ok;
    std::string why;
    auto s = nb::sink::create(path.c_str(), st, why);
    EXPECT_TRUE(s) << why;
    return s;
}

// The bytes of blocks that are not all zero: what the file must take at
// most (plus the file system's own rounding).
std::size_t data_blocks_bytes(const fixture::bytes& b) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < b.size(); at += k_block) {
        const std::size_t len = std::min(k_block, b.size() - at);
        if (len < k_block || std::any_of(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len),
                                         [](uint8_t c) { return c != 0; }))
            n += len;
    }
    return n;
}

}  // namespace

TEST(Sink, ExactBytesWithHolesWhateverThePieces) {
    const fixture::bytes want = content();
    for (std::size_t piece : {std::size_t{1000}, std::size_t{6 * 10922}, k_block, std::size_t{300000}}) {
        // Each piece written, filled in place, or written in turn with
        // 999 bytes filled in place (which leave the buffer anywhere).
        for (int how : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "pieces of " << piece
                                            << (how == 0 ? " written" : how == 1 ? " in place" : " and 999 in place"));
            fixture::temp_dir dir;
            const std::string path = dir.file("out.raw");
            auto s = new_sink(path);
            ASSERT_TRUE(s);
            std::size_t n = 0;
            for (std::size_t at = 0, k = 0; at < want.size(); at += n, ++k) {
                const bool in_place = how == 1 || (how == 2 && k % 2 == 1);
                n = std::min(how == 2 && in_place ? std::size_t{999} : piece, want.size() - at);
                if (in_place && n <= nb::sink::k_area) {
                    uint8_t* to = s->area(n);
                    ASSERT_NE(to, nullptr);
                    std::memcpy(to, want.data() + at, n);
                    s->appended(n);
                } else {
                    ASSERT_TRUE(s->write(want.data() + at, n));
                }
                ASSERT_EQ(s->size(), at + n);
            }
            ASSERT_TRUE(s->commit()) << s->error();
            EXPECT_EQ(fixture::read_file(path), want);
            struct stat sb {};
            ASSERT_EQ(::stat(path.c_str(), &sb), 0);
            EXPECT_LE(static_cast<std::size_t>(sb.st_blocks) * 512, data_blocks_bytes(want) + 2 * 4096)
                << "the silent blocks were written";
        }
    }
}

// A file of several MiB is sent to the disk piece by piece while it is
// written; header bytes rewritten afterwards in parts already sent, and a
// hole among them, still come out as given.
TEST(Sink, HeaderRewriteAfterEarlierBytesWentToTheDisk) {
    fixture::bytes want(44, 0);
    noise(want, 9u << 20);
    std::fill(want.begin() + (5 << 20), want.begin() + (5 << 20) + 3 * k_block, 0);
    fixture::temp_dir dir;
    const std::string path = dir.file("out.raw");
    auto s = new_sink(path);
    ASSERT_TRUE(s);
    for (std::size_t at = 0; at < want.size(); at += 100000)
        ASSERT_TRUE(s->write(want.data() + at, std::min<std::size_t>(100000, want.size() - at)));
    const uint8_t head[4] = {'R', 'I', 'F', 'F'}, size[4] = {0x24, 0x00, 0x90, 0x00};
    ASSERT_TRUE(s->write_at(0, head, 4));
    ASSERT_TRUE(s->write_at(4, size, 4));
    std::memcpy(want.data(), head, 4);
    std::memcpy(want.data() + 4, size, 4);
    uint8_t back[4] = {};
    ASSERT_TRUE(s->read_at(4, back, 4));
    EXPECT_EQ(std::memcmp(back, size, 4), 0);
    ASSERT_TRUE(s->commit()) << s->error();
    EXPECT_EQ(fixture::read_file(path), want);
}
