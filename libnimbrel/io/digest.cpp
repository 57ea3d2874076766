/*
 * MD5 computed through libmd, loaded on demand, for bytes handed over or for a range of a file. In
 * a range, feed hashes what continues at next_, and finish reads the rest up to end_. Both advance
 * next_ by what they hash, so each byte enters the digest once and in order.
 */
#include "digest.hpp"

#include <sys/types.h>

#include <md5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../loader.hpp"

namespace nb {

NB_LAZY_FUNCTIONS(NB_LIBMD_FUNCTIONS)

bool md5_available(std::string& why) { return lib_md.require(why); }

struct md5_accumulator::state {
    MD5_CTX ctx;
    bool loaded = false;
};

md5_accumulator::md5_accumulator() : st_(std::make_unique<state>()) {
    std::string why;
    st_->loaded = lib_md.require(why);
    if (st_->loaded) MD5Init(&st_->ctx);
}
md5_accumulator::~md5_accumulator() = default;

void md5_accumulator::add(const uint8_t* p, std::size_t n) {
    if (n && st_->loaded) MD5Update(&st_->ctx, p, n);
}

void md5_accumulator::result(uint8_t out[16]) {
    if (!st_->loaded) {
        std::memset(out, 0, 16);
        return;
    }
    MD5Final(out, &st_->ctx);
    MD5Init(&st_->ctx);
}

// With next_ at 100, a block of 50 bytes at offset 80 has its first 20 skipped and 30 hashed, and
// next_ becomes 130.
void range_digest::feed(uint64_t offset, const uint8_t* p, std::size_t n) {
    if (offset > next_ || next_ >= end_) return;
    const uint64_t skip = next_ - offset;
    if (skip >= n) return;
    const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(n - skip, end_ - next_));
    md5_.add(p + skip, take);
    next_ += take;
}

bool range_digest::finish(source& src, uint8_t out[16]) {
    constexpr std::size_t k_block = 1 << 20;
    std::vector<uint8_t> buf;
    while (next_ < end_) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(k_block, end_ - next_));
        buf.resize(want);
        const std::size_t got = src.read_at(next_, buf.data(), want);
        if (got == 0) return false;
        md5_.add(buf.data(), got);
        next_ += got;
    }
    md5_.result(out);
    return true;
}

std::string md5_hex(const uint8_t d[16]) {
    char hex[33];
    // Each call also writes a NUL that the next one overwrites; the last lands in hex[32].
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

}  // namespace nb
