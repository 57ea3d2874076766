/*
 * Decodes mono sample dump packets for block_stream. decode works out the packet from the frame
 * position, reads it whole into buf_ unless it was the last one loaded, and unpacks words from it;
 * restart and seek_to only move at_.
 */
#include "sds_stream.hpp"

#include <algorithm>

#include "../codecs/sds.hpp"

namespace nb {

sds_stream::sds_stream(source& src, std::vector<uint64_t> packets, const sds_packet_layout& layout, int bits,
                       int unit_bits, int64_t frames)
    : block_stream(1, unit_bits), src_(src), packets_(std::move(packets)), layout_(layout), bits_(bits),
      word_bytes_(sds_word_bytes(bits)), per_packet_(static_cast<int64_t>(layout.data) / word_bytes_), frames_(frames),
      buf_(layout.bytes) {}

int64_t sds_stream::decode(int32_t* out, int64_t frames) {
    int64_t done = 0;
    while (done < frames && at_ < frames_) {
        const std::size_t packet = static_cast<std::size_t>(at_ / per_packet_);
        if (packet != loaded_) {
            if (packet >= packets_.size() || !src_.read_exact(packets_[packet], buf_.data(), buf_.size())) break;
            loaded_ = packet;
        }
        // At 40 words a packet, frame 100 is word 20 of packet 2, and at most 20 words are taken
        // before the next packet.
        const int64_t first = at_ % per_packet_;
        const int64_t n = std::min({frames - done, per_packet_ - first, frames_ - at_});
        sds_decode(buf_.data() + layout_.data_at + static_cast<std::size_t>(first * word_bytes_),
                   static_cast<std::size_t>(n), bits_, out + done);
        done += n;
        at_ += n;
    }
    return done;
}

bool sds_stream::restart() {
    at_ = 0;
    return true;
}

bool sds_stream::seek_to(int64_t frame) {
    // On false, block_stream::seek restarts the decoder and returns -1.
    if (frame > frames_) return false;
    at_ = frame;
    return true;
}

}  // namespace nb
