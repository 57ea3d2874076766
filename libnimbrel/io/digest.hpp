// MD5 digests: of bytes handed over in order (md5_accumulator), and of a
// byte range of a file, fed by whoever reads those bytes in order (the
// sample stream during a peak scan or a full read) and completed from the
// file itself for what they did not read (range_digest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "source.hpp"

namespace nb {

// Whether libmd, which computes the digests, can be loaded; if not, why
// not (for status::library_missing). Without it a digest is all zeros:
// whoever asks for one checks this first.
bool md5_available(std::string& why);

class md5_accumulator {
public:
    md5_accumulator();
    ~md5_accumulator();
    md5_accumulator(const md5_accumulator&) = delete;
    md5_accumulator& operator=(const md5_accumulator&) = delete;
    void add(const uint8_t* p, std::size_t n);
    // The digest of everything added; the accumulator starts anew.
    void result(uint8_t out[16]);

private:
    struct state;
    std::unique_ptr<state> st_;
};

class range_digest {
public:
    range_digest(uint64_t begin, uint64_t end) : begin_(begin), end_(end < begin ? begin : end), next_(begin) {}

    // Bytes [offset, offset + n) of the file: the part that continues the
    // digest is taken, anything after a gap is left for finish.
    void feed(uint64_t offset, const uint8_t* p, std::size_t n);
    // Reads the bytes not fed yet from src and gives the MD5; false when
    // the file could not be read to the end of the range.
    bool finish(source& src, uint8_t out[16]);
    uint64_t fed() const { return next_ - begin_; }

private:
    md5_accumulator md5_;
    uint64_t begin_, end_, next_;
};

std::string md5_hex(const uint8_t d[16]);

}  // namespace nb
