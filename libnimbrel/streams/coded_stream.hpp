// Sample-by-sample compressed data in one byte range (Vox, G.72x, DWVW),
// decoded in file order by a sample_decoder. The coders' state depends on
// every sample before, so a seek resumes from a checkpoint: the decoder's
// state saved, as decoding passes, at points spread over the data (the
// peak scan's pass takes them over the whole stream), bounded in number and
// in bytes. A seek then decodes from the nearest checkpoint at or before
// the target, and lands on exactly the samples a straight read gives.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "../codecs/coder.hpp"
#include "../io/source.hpp"
#include "stream.hpp"

namespace nb {

// Where checkpoints are taken: one every spacing bytes of data at first (a
// seek then decodes at most that much); past max_marks of them, or
// max_state bytes of saved state, every second one goes and the spacing
// doubles.
struct checkpoint_limits {
    uint64_t spacing = 16 * 1024;
    std::size_t max_marks = 2048;
    std::size_t max_state = 2 << 20;
};

class coded_stream final : public block_stream {
public:
    // frames: how many frames the stream gives at most (the container's
    // count, or what the bytes hold); unit_bits as for block_stream.
    coded_stream(source& src, std::unique_ptr<sample_decoder> dec, int channels, int unit_bits, uint64_t offset,
                 uint64_t bytes, int64_t frames, const checkpoint_limits& limits = {});

    // Sets the frame count where it was not known when the stream was
    // made (the data counted by reading it through once).
    void set_frames(int64_t frames) { frames_ = frames > 0 ? frames : 0; }
    // Checkpoints held.
    std::size_t checkpoints() const { return marks_.size(); }

protected:
    int64_t decode(int32_t* out, int64_t frames) override;
    bool restart() override;
    bool seek_to(int64_t frame) override;

private:
    struct mark {
        uint64_t read;       // bytes fed to the decoder
        int64_t frames;      // frames decoded from them (no partial frame)
        std::size_t at, n;   // the decoder's state in pool_
    };
    void take_mark();
    void thin_marks();

    source& src_;
    std::unique_ptr<sample_decoder> dec_;
    uint64_t offset_;
    uint64_t bytes_;
    int64_t frames_;
    uint64_t read_ = 0;         // bytes fed to the decoder
    int64_t given_ = 0;         // frames handed out
    std::vector<int32_t> pcm_;  // decoded samples not yet handed out
    std::size_t used_ = 0;

    std::vector<mark> marks_;    // in order of position
    std::vector<uint8_t> pool_;  // their states, end to end
    std::vector<uint8_t> state_;
    std::vector<int32_t> skip_;  // frames decoded on the way to a seek's target
    checkpoint_limits limits_;   // spacing: bytes of data between two checkpoints at least
};

}  // namespace nb
