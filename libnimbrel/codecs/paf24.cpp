/*
 * Converts between interleaved left-justified 32-bit samples and blocks that hold ten 24-bit
 * frames, one 32-byte part per channel. Both directions go through the same byte mapping, which is
 * its own inverse, so reading and writing agree in either byte order. The encoder collects frames
 * across calls until a block is full and packs it onto the end of the output. Its finish call has
 * to come last, since up to nine frames may still be waiting.
 */
#include "paf24.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace nb {

namespace {

// Where byte j (0 to 31) of a channel's part, counted in the little-endian
// view, lies in the file: the same place, or mirrored within its word.
inline unsigned file_index(unsigned j, bool be) { return be ? j ^ 3u : j; }

inline uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One channel's part (32 bytes) in the little-endian view, with the bytes
// past avail as zeros.
inline void part_view(const uint8_t* part, std::size_t avail, bool be, uint8_t* le) {
    if (avail >= k_paf24_channel_bytes && !be) {
        std::memcpy(le, part, k_paf24_channel_bytes);
        return;
    }
    // Bytes are tested by their place in the file, so in a cut big-endian word the low-order ones
    // go missing first.
    for (unsigned j = 0; j < k_paf24_channel_bytes; ++j) {
        const unsigned at = file_index(j, be);
        le[j] = at < avail ? part[at] : 0;
    }
}

class paf24_encoder final : public sample_encoder {
public:
    paf24_encoder(int channels, bool be)
        : channels_(channels), be_(be), pending_(static_cast<std::size_t>(channels) * k_paf24_block_frames) {}

    void encode(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) override {
        const std::size_t ch = static_cast<std::size_t>(channels_);
        while (frames > 0) {
            // Whole blocks skip the buffer only while it is empty, or they would overtake the
            // frames held. With 4 held and 25 coming in, 6 complete the block, 10 are packed
            // directly and 9 stay.
            if (held_ == 0 && frames >= k_paf24_block_frames) {
                put(in, k_paf24_block_frames, out);
                in += ch * k_paf24_block_frames;
                frames -= k_paf24_block_frames;
                continue;
            }
            const std::size_t n = std::min<std::size_t>(frames, k_paf24_block_frames - held_);
            std::copy(in, in + n * ch, pending_.begin() + static_cast<std::ptrdiff_t>(held_ * ch));
            held_ += n;
            in += n * ch;
            frames -= n;
            if (held_ == k_paf24_block_frames) {
                put(pending_.data(), held_, out);
                held_ = 0;
            }
        }
    }

    void finish(std::vector<uint8_t>& out) override {
        // Only the held frames are packed, so older samples further on in the buffer never reach
        // the output.
        if (held_ > 0) put(pending_.data(), held_, out);
        held_ = 0;
    }

private:
    void put(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(channels_) * k_paf24_channel_bytes);
        paf24_pack(in, static_cast<int>(frames), channels_, be_, out.data() + at);
    }

    int channels_;
    bool be_;
    std::vector<int32_t> pending_;
    // Frames waiting in pending_, 0 to 9 between calls.
    std::size_t held_ = 0;
};

}  // namespace

void paf24_unpack(const uint8_t* block, std::size_t avail, int channels, bool big_endian, int first, int count,
                  int32_t* out) {
    for (int c = 0; c < channels; ++c) {
        const std::size_t at = static_cast<std::size_t>(c) * k_paf24_channel_bytes;
        uint8_t le[k_paf24_channel_bytes];
        // The comparison keeps the unsigned difference from wrapping when the data ends before
        // this part, which then reads as silence.
        part_view(block + at, avail > at ? avail - at : 0, big_endian, le);
        int32_t* o = out + c;
        for (int i = first; i < first + count; ++i, o += channels)
            *o = static_cast<int32_t>(le32(le + 3 * i) << 8);
    }
}

void paf24_pack(const int32_t* in, int count, int channels, bool big_endian, uint8_t* block) {
    std::memset(block, 0, static_cast<std::size_t>(channels) * k_paf24_channel_bytes);
    for (int c = 0; c < channels; ++c) {
        uint8_t* part = block + static_cast<std::size_t>(c) * k_paf24_channel_bytes;
        for (int i = 0; i < count; ++i) {
            // The low 8 bits are dropped without rounding.
            const uint32_t v = static_cast<uint32_t>(in[i * channels + c]) >> 8;
            for (unsigned k = 0; k < 3; ++k)
                part[file_index(3 * static_cast<unsigned>(i) + k, big_endian)] = static_cast<uint8_t>(v >> (8 * k));
        }
    }
}

// The last channel's part ends the block, so it alone decides. With 7 bytes of it, little-endian
// gives 2 frames, but big-endian 1, as its second frame reaches byte 7.
int paf24_frames_within(std::size_t avail, int channels, bool big_endian) {
    const std::size_t last = static_cast<std::size_t>(channels - 1) * k_paf24_channel_bytes;
    if (avail >= last + k_paf24_channel_bytes) return k_paf24_block_frames;
    if (avail <= last) return 0;
    const std::size_t there = avail - last;
    int n = 0;
    for (; n < k_paf24_block_frames; ++n) {
        unsigned end = 0;
        for (unsigned k = 0; k < 3; ++k) end = std::max(end, file_index(3 * static_cast<unsigned>(n) + k, big_endian) + 1);
        // Big-endian ends do not rise steadily (frame 2 needs 12 bytes, frame 3 only 11), so
        // counting stops at the first frame that is cut.
        if (end > there) break;
    }
    return n;
}

std::unique_ptr<sample_encoder> make_paf24_encoder(int channels, bool big_endian) {
    if (channels < 1) return nullptr;
    return std::make_unique<paf24_encoder>(channels, big_endian);
}

}  // namespace nb
