/*
 * Gives the samples of ALAC packets as one run of frames, without the priming frames at the start.
 * Packets are read and decoded one at a time into a buffer, from which decode copies as many
 * frames as are asked for. Restarting and seeking choose the packet by division and set a number
 * of frames to drop, which loading a packet then uses up. The source and the log are held by
 * reference and must outlive the stream.
 */
#include "alac_stream.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace nb {

namespace {

// Damaged packets past this number are still replaced by silence, only without a warning.
constexpr int k_max_logged_errors = 20;

class alac_stream final : public block_stream {
public:
    alac_stream(source& src, log_text& log, const alac_config& c, alac_layout l)
        : block_stream(c.channels, c.bit_depth), src_(src), log_(log), c_(c), l_(std::move(l)), dec_(c),
          pcm_(static_cast<std::size_t>(c.frame_length) * c.channels) {
        // Reading starts after the priming frames, as it does after a seek.
        const uint64_t first = static_cast<uint64_t>(l_.priming);
        packet_ = first / c_.frame_length;
        skip_ = static_cast<std::size_t>(first % c_.frame_length);
    }

protected:
    int64_t decode(int32_t* out, int64_t frames) override {
        const std::size_t ch = static_cast<std::size_t>(channels_);
        int64_t done = 0;
        while (done < frames && given_ < l_.frames) {
            if (used_ == have_) {
                // Loops again instead of copying at once, because the frames to drop may use up
                // the whole packet and leave nothing to give.
                if (next_packet()) continue;
                if (!short_warned_)
                    log_.warning("the packets end after %" PRId64 " frames, 'pakt' gives %" PRId64, given_, l_.frames);
                short_warned_ = true;
                break;
            }
            // The last limit cuts off frames that the final packet holds beyond the stated count.
            const int64_t n = std::min({static_cast<int64_t>(have_ - used_), frames - done, l_.frames - given_});
            std::memcpy(out + done * static_cast<int64_t>(ch), pcm_.data() + used_ * ch,
                        static_cast<std::size_t>(n) * ch * sizeof(int32_t));
            used_ += static_cast<std::size_t>(n);
            done += n;
            given_ += n;
        }
        return done;
    }

    bool restart() override { return start_at(0); }

    bool seek_to(int64_t frame) override {
        if (frame > l_.frames) return false;
        return start_at(frame);
    }

private:
    // Packets hold frame_length frames each (the last may hold fewer), so
    // a frame's packet follows from its number.
    bool start_at(int64_t frame) {
        // Positions in the packets include the priming frames. With 4096 frames a packet and 100
        // priming frames, frame 5000 is 5100 in the packets: packet 1, with 1004 frames to drop.
        const uint64_t target = static_cast<uint64_t>(frame + l_.priming);
        packet_ = target / c_.frame_length;
        have_ = used_ = 0;
        given_ = frame;
        skip_ = static_cast<std::size_t>(target % c_.frame_length);
        // The end is a valid target and needs no packet, as there may be none after it.
        if (frame == l_.frames) return true;
        if (!next_packet()) return false;
        return true;
    }

    bool next_packet() {
        have_ = used_ = 0;
        // The table has one entry more than there are packets, the last being the end of the final
        // packet. Adding to packet_ rather than subtracting from the size also holds for an empty
        // table.
        if (packet_ + 1 >= l_.starts.size()) return false;
        const uint64_t a = l_.starts[packet_], b = l_.starts[packet_ + 1];
        ++packet_;
        raw_.resize(static_cast<std::size_t>(b - a));
        if (!src_.read_exact(l_.offset + a, raw_.data(), raw_.size())) {
            log_.warning("ALAC packet %" PRIu64 " could not be read; the samples end there", packet_ - 1);
            // Shortens the table so that later reads and seeks stop here too. If packet 5 fails,
            // packet_ is already 6; entries 0 to 5 stay and packet 4 is the last that can be
            // loaded.
            l_.starts.resize(packet_);
            return false;
        }
        long n = dec_.decode(raw_.data(), raw_.size(), pcm_.data());
        if (n < 0) {
            if (++errors_ <= k_max_logged_errors)
                log_.warning("ALAC packet %" PRIu64 " is damaged; it is read as silence", packet_ - 1);
            // Silence of full packet length keeps the packets after it at their proper frame
            // numbers.
            n = c_.frame_length;
            std::fill(pcm_.begin(), pcm_.end(), 0);
        }
        have_ = static_cast<std::size_t>(n);
        // Where the packet is shorter than the drop, the rest of skip_ carries over to the next
        // one.
        used_ = std::min(skip_, have_);
        skip_ -= used_;
        return true;
    }

    source& src_;
    log_text& log_;
    alac_config c_;
    alac_layout l_;
    alac_decoder dec_;
    std::vector<int32_t> pcm_;
    std::vector<uint8_t> raw_;
    uint64_t packet_ = 0;   // next packet to decode
    std::size_t have_ = 0;  // frames in pcm_
    // Frames of pcm_ already given or dropped; equal to have_ when a new packet is due.
    std::size_t used_ = 0;
    std::size_t skip_ = 0;  // frames still to drop before the first one given
    // Position in frames given, not counting priming; a seek sets it to its target.
    int64_t given_ = 0;
    int errors_ = 0;
    bool short_warned_ = false;
};

}  // namespace

std::unique_ptr<sample_stream> make_alac_stream(source& src, log_text& log, const alac_config& config,
                                                alac_layout layout) {
    return std::make_unique<alac_stream>(src, log, config, std::move(layout));
}

}  // namespace nb
