// GSM 06.10 (format tag 0x0031) in the RIFF family: the block layout from
// 'fmt ', the frame count, and the stream that decodes the blocks.
#include <algorithm>
#include <cinttypes>

#include "../codecs/gsm610.hpp"
#include "../loader.hpp"
#include "../streams/gsm610_stream.hpp"
#include "riff_common.hpp"

namespace nb {

// Checks the format and the frame count, sets up the stream.
status wave_gsm610_setup(nb_file& f, const wave_format& fmt, const wave_data& data) {
    if (fmt.channels != 1)
        return fail(f, status::unsupported, "GSM 6.10 data is mono, but the format gives %u channels", fmt.channels);
    // A differing block align only earns a warning because the divisions below use the constant,
    // so even a block align of 0 cannot reach them as a divisor.
    if (fmt.block_align != k_gsm_block_bytes)
        f.log.warning("the block align is %u; GSM 6.10 blocks are %u bytes, and are read as such", fmt.block_align,
                      k_gsm_block_bytes);
    if (fmt.extra.size() >= 2) {
        // Low byte first: bytes 0x40 0x01 give 64 + 256 = 320. The value is only logged and
        // compared, never used for the layout.
        const unsigned per_block = fmt.extra[0] | fmt.extra[1] << 8;
        f.log.field("Samples/block", "%u", per_block);
        if (per_block != k_gsm_block_frames)
            f.log.warning("the format gives %u samples per block; GSM 6.10 blocks hold %u", per_block, k_gsm_block_frames);
    }
    const uint64_t blocks = data.bytes / k_gsm_block_bytes;
    if (data.bytes % k_gsm_block_bytes != 0)
        f.log.warning("the last %" PRIu64 " bytes of the data are not a whole GSM 6.10 block; they are ignored",
                      data.bytes % k_gsm_block_bytes);
    const uint64_t room = blocks * k_gsm_block_frames;
    uint64_t frames = room;
    if (data.has_fact) {
        // The order of these tests matters: the unsigned subtraction below cannot wrap once a
        // count above room is ruled out. A shortfall of less than one block passes silently, since
        // the last block may be only partly used.
        if (data.fact_frames > room)
            f.log.warning("'fact' gives %" PRIu64 " frames, but the %" PRIu64 " blocks hold %" PRIu64 "; reading %" PRIu64,
                          data.fact_frames, blocks, room, room);
        else if (room - data.fact_frames >= k_gsm_block_frames)
            f.log.warning("'fact' gives %" PRIu64 " frames, fewer than the %" PRIu64 " blocks hold; the rest is not read",
                          data.fact_frames, blocks);
        // A 'fact' count of 0 is taken at its word and gives 0 frames, even when blocks are
        // present.
        frames = std::min(data.fact_frames, room);
    }
    f.log.line("GSM 6.10: %" PRIu64 " blocks of %u bytes, %u samples each", blocks, k_gsm_block_bytes, k_gsm_block_frames);
    std::string why;
    if (!lib_gsm.require(why)) return fail(f, status::library_missing, "%s", why.c_str());
    auto s = make_gsm610_stream(*f.src, f.log, data.offset, blocks, static_cast<int64_t>(frames));
    if (!s) return fail(f, status::no_memory);
    // The info fields and the stream are set only after every check has passed, so an early return
    // leaves them as they were on entry.
    f.info.frames = static_cast<int64_t>(frames);
    f.info.format = static_cast<int32_t>(f.container->container | NB_FORMAT_GSM610);
    f.stream = std::move(s);
    return status::ok;
}

}  // namespace nb
