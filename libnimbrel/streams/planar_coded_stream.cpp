/*
 * Joins one mono coded stream per channel into interleaved frames. decode() reads the same stretch
 * from each channel through tmp_, and restart() and seek_to() move the channels together. Between
 * calls each channel has to stand at frame at_, or the channels would drift apart in the output.
 */
#include "planar_coded_stream.hpp"

#include <algorithm>

namespace nb {

planar_coded_stream::planar_coded_stream(std::vector<std::unique_ptr<coded_stream>> channels, int unit_bits,
                                         int64_t frames)
    : block_stream(static_cast<int>(channels.size()), unit_bits), ch_(std::move(channels)),
      frames_(frames > 0 ? frames : 0) {
    limit_ = frames_;
}

int64_t planar_coded_stream::decode(int32_t* out, int64_t frames) {
    const std::size_t n_ch = ch_.size();
    int64_t done = 0;
    while (done < frames && at_ < frames_) {
        const int64_t want = std::min<int64_t>({frames - done, frames_ - at_, 4096});
        tmp_.resize(static_cast<std::size_t>(want));
        // Each channel's samples go to every n_ch-th place of out.
        int64_t got = want;
        for (std::size_t c = 0; c < n_ch; ++c) {
            const int64_t n = ch_[c]->read_int(tmp_.data(), want);
            // Only frames that every channel delivered count: 4096 from one and 3000 from another
            // give 3000.
            got = std::min(got, n);
            for (int64_t i = 0; i < n && i < want; ++i)
                out[(done + i) * static_cast<int64_t>(n_ch) + static_cast<int64_t>(c)] = tmp_[static_cast<std::size_t>(i)];
        }
        if (got < want) {
            // A channel came up short (a read error): the others are put
            // back in step with it.
            for (auto& s : ch_)
                if (s->tell() != at_ + got) s->seek(at_ + got);
        }
        done += got;
        at_ += got;
        if (got < want) break;
    }
    return done;
}

bool planar_coded_stream::restart() {
    bool ok = true;
    // The seek stands before ok so that the remaining channels are still rewound after one fails.
    for (auto& s : ch_) ok = s->seek(0) == 0 && ok;
    at_ = 0;
    return ok;
}

bool planar_coded_stream::seek_to(int64_t frame) {
    for (auto& s : ch_) {
        if (s->seek(frame) != frame) {
            // Channels before the failing one have already moved, so all are sent back to the
            // start.
            restart();
            return false;
        }
    }
    at_ = frame;
    return true;
}

}  // namespace nb
