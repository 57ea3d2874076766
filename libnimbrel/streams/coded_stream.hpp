// Sample-by-sample compressed data in one byte range (Vox, G.72x, DWVW),
// decoded in file order by a sample_decoder. A seek decodes again from the
// start, since the coders' state depends on every sample before.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "../codecs/coder.hpp"
#include "../io/source.hpp"
#include "stream.hpp"

namespace nb {

class coded_stream final : public block_stream {
public:
    // frames: how many frames the stream gives at most (the container's
    // count, or what the bytes hold); unit_bits as for block_stream.
    coded_stream(source& src, std::unique_ptr<sample_decoder> dec, int channels, int unit_bits, uint64_t offset,
                 uint64_t bytes, int64_t frames);

protected:
    int64_t decode(int32_t* out, int64_t frames) override;
    bool restart() override;

private:
    source& src_;
    std::unique_ptr<sample_decoder> dec_;
    uint64_t offset_;
    uint64_t bytes_;
    int64_t frames_;
    uint64_t read_ = 0;     // bytes fed to the decoder
    int64_t given_ = 0;     // frames handed out
    std::vector<int32_t> pcm_;  // decoded samples not yet handed out
    std::size_t used_ = 0;
};

}  // namespace nb
