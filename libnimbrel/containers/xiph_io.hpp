// Shared by the FLAC and Ogg containers: a byte cursor that the Xiph
// libraries read through (their read/seek/tell callbacks), and the mapping
// of Vorbis-comment fields to text items.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../file.hpp"
#include "../io/source.hpp"

namespace nb {

// A read position over a source. Reads copy out of the source's large
// views, so a decoder asking for a few kilobytes at a time costs no system
// call per request.
class byte_cursor {
public:
    explicit byte_cursor(source& src) : src_(src), len_(src.size()) {}
    // Over bytes [start, start + length) of src only (an Ogg stream inside
    // another container), clamped to the source; positions count from start.
    byte_cursor(source& src, uint64_t start, uint64_t length)
        : src_(src), base_(std::min(start, src.size())), len_(std::min(length, src.size() - base_)) {}
    // Copies up to n bytes from the position and moves past them.
    std::size_t read(void* dst, std::size_t n);
    // whence as for fseek; false (position unchanged) outside 0..size.
    bool seek(int64_t offset, int whence);
    uint64_t tell() const { return pos_; }
    uint64_t size() const { return len_; }
    bool at_end() const { return pos_ >= len_; }
    source& src() { return src_; }

private:
    source& src_;
    uint64_t base_ = 0;
    uint64_t len_;
    uint64_t pos_ = 0;
};

// Logs one "NAME=value" comment (printable, bounded) and, for the fields
// that have a text item (TITLE, ARTIST, ...), stores it in f.meta unless an
// earlier comment already did.
void vorbis_comment_item(const parse_context& f, std::string_view comment);

// The "NAME=value" comments for the text items of m, in id order (ENCODER
// names this library when the software item is not set).
std::vector<std::string> vorbis_comments_of(const metadata& m);

// The speaker positions the format fixes for 1 to 8 channels: FLAC uses the
// WAVE order (FL FR FC LFE BL BR SL SR), Vorbis and Opus mapping families 0
// and 1 their own (FL FC FR ...). Fills f.meta.channel_map and logs the
// speakers; more channels have no defined order and get no map.
void xiph_channel_map(nb_file& f, int channels, bool vorbis_order);

// The speakers of the Vorbis order for 1 to 8 channels (channels of them),
// or null for other counts.
const int32_t* vorbis_speakers(int channels);

}  // namespace nb
