// IMA/DVI ADPCM (format tag 0x0011), Microsoft ADPCM (0x0002) and G.721,
// G.723 and G.726 ADPCM (0x0040, 0x0014, 0x0064, 0x0045) in the RIFF
// family: the block layout from 'fmt ', the frame count, and the stream
// that decodes the data.
#include <algorithm>
#include <limits>

#include "../codecs/adpcm.hpp"
#include "../io/reader.hpp"
#include "../streams/packet_stream.hpp"
#include "riff_common.hpp"

namespace nb {

namespace {

using frames_in_block = std::size_t (*)(std::size_t, int);

// Frames of the data: whole blocks, plus what a cut-off last block holds,
// then the 'fact' count where it is no more than that.
int64_t adpcm_frames(nb_file& f, const wave_data& data, uint32_t block, uint32_t per_block, int channels,
                     frames_in_block partial) {
    const uint64_t blocks = data.bytes / block;
    const uint64_t rest = data.bytes % block;
    const uint64_t cap = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 2;
    uint64_t frames = blocks > cap / per_block ? cap : blocks * per_block;
    if (rest != 0) {
        const uint64_t tail = std::min<uint64_t>(partial(static_cast<std::size_t>(rest), channels), per_block);
        f.log.line("    the last block is cut short: %llu of %u bytes, %llu frames",
                   static_cast<unsigned long long>(rest), block, static_cast<unsigned long long>(tail));
        frames += tail;
    }
    if (data.has_fact) {
        if (data.fact_frames <= frames) return static_cast<int64_t>(data.fact_frames);
        f.log.warning("'fact' gives %llu frames, the blocks hold only %llu; reading %llu",
                      static_cast<unsigned long long>(data.fact_frames), static_cast<unsigned long long>(frames),
                      static_cast<unsigned long long>(frames));
    } else {
        f.log.line("    no 'fact' chunk; %llu frames counted from the blocks", static_cast<unsigned long long>(frames));
    }
    return static_cast<int64_t>(frames);
}

// Checks what both ADPCM codings share and settles the frames per block:
// the count in the format's extra bytes, unless the block cannot hold it.
status adpcm_layout(nb_file& f, const wave_format& fmt, const char* name, std::size_t header_bytes,
                    frames_in_block frames_in, uint32_t& per_block) {
    if (fmt.channels > k_adpcm_max_channels)
        return fail(f, status::bad_channels, "%s files of %u channels are not supported (at most %zu)", name,
                    fmt.channels, k_adpcm_max_channels);
    if (fmt.block_align < header_bytes * fmt.channels)
        return fail(f, status::malformed, "the %s block align of %u bytes is too small for the %zu-byte headers of %u channels",
                    name, fmt.block_align, header_bytes, fmt.channels);
    if (fmt.bits != 4) f.log.warning("%s codes are 4 bits, not the %u the format gives; reading 4-bit codes", name, fmt.bits);
    const uint32_t holds = static_cast<uint32_t>(frames_in(fmt.block_align, fmt.channels));
    per_block = holds;
    if (fmt.extra.size() >= 2) {
        const uint32_t stated = load_u16le(fmt.extra.data());
        f.log.field("Frames/block", "%u", stated);
        if (stated == 0 || stated > holds) {
            f.log.warning("%u frames per block do not fit in %u-byte blocks of %u channels; using %u", stated,
                          fmt.block_align, fmt.channels, holds);
        } else {
            per_block = stated;
        }
    } else {
        f.log.line("    the format does not give the frames per block; %u-byte blocks hold %u", fmt.block_align, holds);
    }
    return status::ok;
}

void finish_info(nb_file& f, uint16_t codec, int64_t frames) {
    f.info.frames = frames;
    f.info.format = static_cast<int32_t>(f.container->container | codec);
}

}  // namespace

status wave_ima_adpcm_setup(nb_file& f, const wave_format& fmt, const wave_data& data) {
    uint32_t per_block = 0;
    if (status st = adpcm_layout(f, fmt, "IMA ADPCM", 4, ima_wave_block_frames, per_block); st != status::ok) return st;
    const int ch = fmt.channels;
    if ((fmt.block_align - 4u * ch) % (4u * ch) != 0)
        f.log.warning("the block align of %u bytes is not a whole number of 4-byte groups for %d channels; the rest of each block is ignored",
                      fmt.block_align, ch);
    const int64_t frames = adpcm_frames(f, data, fmt.block_align, per_block, ch, ima_wave_block_frames);
    finish_info(f, NB_FORMAT_IMA_ADPCM, frames);
    f.stream = std::make_unique<packet_stream>(
        *f.src, ch, data.offset, data.bytes, fmt.block_align, per_block, frames,
        [ch, per_block](const uint8_t* p, std::size_t n, int16_t* out) {
            return ima_wave_decode_block(p, n, ch, per_block, out);
        });
    return status::ok;
}

status wave_ms_adpcm_setup(nb_file& f, const wave_format& fmt, const wave_data& data) {
    uint32_t per_block = 0;
    if (status st = adpcm_layout(f, fmt, "Microsoft ADPCM", 7, ms_adpcm_block_frames, per_block); st != status::ok)
        return st;
    const int ch = fmt.channels;
    // The extra bytes hold the frames per block, the number of coefficient
    // pairs and the pairs themselves (two signed 16-bit values each).
    std::vector<ms_coef> coefs;
    if (fmt.extra.size() >= 4) {
        const std::size_t stated = load_u16le(fmt.extra.data() + 2);
        const std::size_t room = (fmt.extra.size() - 4) / 4;
        std::size_t n = std::min<std::size_t>(stated, 256);  // the block header indexes the table with one byte
        if (n > room) {
            f.log.warning("the format claims %zu coefficient pairs, its extra bytes hold %zu", stated, room);
            n = room;
        }
        f.log.field("Coefficients", "%zu pairs", stated);
        for (std::size_t i = 0; i < n; ++i)
            coefs.push_back({static_cast<int16_t>(load_u16le(fmt.extra.data() + 4 + 4 * i)),
                             static_cast<int16_t>(load_u16le(fmt.extra.data() + 6 + 4 * i))});
    }
    if (coefs.empty()) {
        f.log.warning("the format gives no coefficient table; using the 7 standard pairs");
        coefs.assign(std::begin(k_ms_default_coefs), std::end(k_ms_default_coefs));
    } else if (coefs.size() < 7) {
        f.log.warning("the coefficient table has %zu pairs, fewer than the standard 7", coefs.size());
    }
    const int64_t frames = adpcm_frames(f, data, fmt.block_align, per_block, ch, ms_adpcm_block_frames);
    finish_info(f, NB_FORMAT_MS_ADPCM, frames);
    f.stream = std::make_unique<packet_stream>(
        *f.src, ch, data.offset, data.bytes, fmt.block_align, per_block, frames,
        [ch, per_block, coefs = std::move(coefs)](const uint8_t* p, std::size_t n, int16_t* out) {
            return ms_adpcm_decode_block(p, n, ch, per_block, coefs.data(), coefs.size(), out, nullptr);
        });
    return status::ok;
}


// Codes of bits bits packed without blocks: as many frames as the bytes
// hold, or fewer where 'fact' says so.
static status wave_codes_setup(nb_file& f, const wave_format& fmt, const wave_data& data, uint16_t codec, unsigned bits) {
    const uint64_t codes = data.bytes * 8 / bits;
    uint64_t frames = codes / fmt.channels;
    if (data.has_fact) {
        if (data.fact_frames <= frames)
            frames = data.fact_frames;
        else
            f.log.warning("'fact' gives %llu frames, the data holds only %llu; reading %llu",
                          static_cast<unsigned long long>(data.fact_frames), static_cast<unsigned long long>(frames),
                          static_cast<unsigned long long>(frames));
    }
    f.log.line("    %u-bit ADPCM codes, %llu frames", bits, static_cast<unsigned long long>(frames));
    return setup_coded_samples(f, f.container->container | codec, fmt.channels, static_cast<int32_t>(fmt.rate),
                               data.offset, data.bytes, static_cast<int64_t>(frames));
}

// G.72x codes are packed without blocks, the first in the lowest bits; the
// bits per sample give the rate (G.721 is always 4 bits).
status wave_g72x_setup(nb_file& f, const wave_format& fmt, const wave_data& data) {
    const uint16_t tag = fmt.coding();
    unsigned bits = tag == k_tag_g721 ? 4 : fmt.bits;
    if (tag == k_tag_g721 && fmt.bits != 4)
        f.log.warning("G.721 codes are 4 bits, not the %u the format gives; read as 4", fmt.bits);
    const uint16_t codec = bits == 3 ? NB_FORMAT_G723_24 : bits == 4 ? NB_FORMAT_G721_32 : bits == 5 ? NB_FORMAT_G723_40 : 0;
    if (codec == 0)
        return fail(f, status::unsupported, "%s codes of %u bits are not supported (3, 4 and 5 bits are)",
                    wave_tag_name(tag), fmt.bits);
    return wave_codes_setup(f, fmt, data, codec, bits);
}

// Dialogic/OKI ADPCM: 4-bit codes without blocks, two a byte, the first in
// the high nibble, as in headerless Vox files.
status wave_vox_setup(nb_file& f, const wave_format& fmt, const wave_data& data) {
    if (fmt.bits != 4)
        f.log.warning("%s codes are 4 bits, not the %u the format gives; read as 4", wave_tag_name(fmt.coding()), fmt.bits);
    return wave_codes_setup(f, fmt, data, NB_FORMAT_VOX_ADPCM, 4);
}

}  // namespace nb
