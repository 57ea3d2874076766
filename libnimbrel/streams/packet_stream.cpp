/*
 * Decodes fixed-size packets one at a time into pcm_ and hands frames out from there. decode()
 * takes the packets in order through load(), while seek_to() loads the one holding the wanted
 * frame and leaves the state so that decode() carries on after it.
 */
#include "packet_stream.hpp"

#include <algorithm>

namespace nb {

packet_stream::packet_stream(source& src, int channels, uint64_t offset, uint64_t bytes, uint32_t packet_bytes,
                             uint32_t frames_per_packet, int64_t frames, decoder decode)
    : block_stream(channels, 16), src_(src), offset_(offset), bytes_(bytes), packet_bytes_(packet_bytes),
      frames_per_packet_(frames_per_packet), frames_(frames), decode_(std::move(decode)),
      raw_(packet_bytes), pcm_(static_cast<std::size_t>(frames_per_packet) * static_cast<std::size_t>(channels)) {}

bool packet_stream::load(uint64_t packet) {
    have_ = used_ = 0;
    // The packet count is rounded up for a short last packet: 1000 bytes in packets of 256 make 4,
    // the last with 232 bytes.
    if (packet >= bytes_ / packet_bytes_ + (bytes_ % packet_bytes_ != 0)) return false;
    const uint64_t start = packet * packet_bytes_;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(packet_bytes_, bytes_ - start));
    const std::size_t got = src_.read_at(offset_ + start, raw_.data(), n);
    next_packet_ = packet + 1;
    // Capped because pcm_ has room for just frames_per_packet_ frames, and decode() relies on
    // have_ to stay inside it.
    have_ = std::min<std::size_t>(decode_(raw_.data(), got, pcm_.data()), frames_per_packet_);
    return have_ > 0;
}

int64_t packet_stream::decode(int32_t* out, int64_t frames) {
    const std::size_t ch = static_cast<std::size_t>(channels_);
    int64_t done = 0;
    while (done < frames && at_ < frames_) {
        if (used_ == have_ && !load(next_packet_)) break;
        const std::size_t n = static_cast<std::size_t>(
            std::min<int64_t>({static_cast<int64_t>(have_ - used_), frames - done, frames_ - at_}));
        const int16_t* in = pcm_.data() + used_ * ch;
        int32_t* o = out + done * static_cast<int64_t>(ch);
        // Shifting as unsigned keeps the bits of negative samples: -2 becomes -131072.
        for (std::size_t i = 0; i < n * ch; ++i) o[i] = static_cast<int32_t>(static_cast<uint32_t>(in[i]) << 16);
        used_ += n;
        done += static_cast<int64_t>(n);
        at_ += static_cast<int64_t>(n);
    }
    return done;
}

bool packet_stream::restart() {
    next_packet_ = 0;
    at_ = 0;
    have_ = used_ = 0;
    return true;
}

bool packet_stream::seek_to(int64_t frame) {
    if (frame > frames_) return false;
    restart();
    // The end needs no packet; at_ alone stops decode() there.
    if (frame == frames_) {
        at_ = frames_;
        return true;
    }
    // Packets decode on their own, so a seek starts at the packet that holds
    // the frame and skips into it.
    const uint64_t packet = static_cast<uint64_t>(frame) / frames_per_packet_;
    // With 505 frames a packet, frame 1200 is 190 frames into packet 2.
    const std::size_t skip = static_cast<std::size_t>(static_cast<uint64_t>(frame) % frames_per_packet_);
    if (!load(packet) || skip > have_) return false;
    used_ = skip;
    at_ = frame;
    return true;
}

}  // namespace nb
