// CAF holding Apple Lossless: 'desc' (format 'alac', the flags naming the
// source's bit depth, packets of 4096 frames of variable size), 'kuki' (the
// encoder's magic cookie), 'chan' (the channel map set, or for more than
// two channels ALAC's own order), 'data' with the packets, then the packet table 'pakt' and 'info'.
// The table follows the data because its size is known only at the close;
// the data chunk's size and the cookie's largest packet and average bit
// rate are filled in then.
#include <cstring>

#include "../codecs/alac.hpp"
#include "apple_common.hpp"
#include "frame_writer.hpp"
#include "simple_writers.hpp"

namespace nb {

namespace {

class caf_alac_writer final : public frame_writer {
public:
    caf_alac_writer(nb_file& f, std::unique_ptr<sink> out, std::unique_ptr<alac_packet_encoder> enc)
        : frame_writer(f, std::move(out), std::unique_ptr<sample_encoder>(enc.release()), f.info.channels),
          alac_(static_cast<alac_packet_encoder*>(enc_.get())) {}

private:
    bool begin() override {
        const alac_config& c = alac_->encoder().config();
        builder h(true);
        h.id("caff").u16(1).u16(0);
        builder desc(true);
        const uint32_t depth_flag = c.bit_depth == 16 ? 1 : c.bit_depth == 20 ? 2 : c.bit_depth == 24 ? 3 : 4;
        desc.f64(f_.info.samplerate).id("alac").u32(depth_flag).u32(0).u32(c.frame_length);
        desc.u32(static_cast<uint32_t>(channels_)).u32(0);
        caf_chunk(h, "desc", desc.data());
        kuki_at_ = h.size() + 12;
        caf_chunk(h, "kuki", alac_->encoder().cookie(static_cast<uint32_t>(f_.info.samplerate), 0, 0));
        // The channel map set, or else ALAC's own order by its layout tag.
        if (f_.meta.channel_map.size() == static_cast<std::size_t>(channels_)) {
            caf_chunk(h, "chan", apple_channel_layout(f_.meta.channel_map));
        } else if (channels_ > 2) {
            builder chan(true);
            chan.u32(alac_layout_tag(channels_)).u32(0).u32(0);  // tag, bitmap, no descriptions
            caf_chunk(h, "chan", chan.data());
        }
        data_at_ = h.size();
        h.id("data").u64(0).u32(0);  // size, edit count
        f_.log.line("Writing CAF: %d channels, %d Hz, Apple Lossless from %u-bit samples, %u frames a packet", channels_,
                    f_.info.samplerate, c.bit_depth, c.frame_length);
        if (out_->write(h.data().data(), h.size())) return true;
        (void)write_error();
        return false;
    }

    // As many packets as the reader takes from a packet table: each size
    // takes at most 3 of its bytes (a packet of up to 8 channels of 4096
    // 32-bit samples stays below 2^21 bytes).
    uint64_t frame_limit() const override {
        return k_caf_max_packet_table / 3 * alac_->encoder().config().frame_length;
    }

    status complete() override {
        const uint32_t frame_length = alac_->encoder().config().frame_length;
        const std::vector<uint32_t>& sizes = alac_->packet_sizes();
        const uint64_t packets = sizes.size();
        const uint64_t frames = alac_->frames();
        builder pakt(true);
        pakt.u64(packets).u64(frames).u32(0);  // packets, valid frames, no priming
        pakt.u32(static_cast<uint32_t>(packets * frame_length - frames));  // remainder
        // Sizes as variable-length integers: 7 bits a byte, the high bit set
        // on all but the last.
        for (uint32_t n : sizes) {
            uint8_t v[5];
            int len = 0;
            do {
                v[len++] = static_cast<uint8_t>(n & 0x7F);
                n >>= 7;
            } while (n != 0);
            while (len > 1) pakt.u8(static_cast<uint8_t>(v[--len] | 0x80));
            pakt.u8(v[0]);
        }
        builder tail(true);
        caf_chunk(tail, "pakt", pakt.data());
        caf_info_chunk(f_, tail);
        bool ok = out_->write(tail.data().data(), tail.size());
        uint8_t field[8];
        for (int i = 0; i < 8; ++i) field[i] = static_cast<uint8_t>((data_bytes_ + 4) >> (56 - 8 * i));
        ok = ok && out_->write_at(data_at_ + 4, field, 8);
        // The cookie's largest packet and average bit rate.
        const uint64_t rate = frames ? alac_->bytes() * 8 * static_cast<uint64_t>(f_.info.samplerate) / frames : 0;
        builder sizes_field(true);
        sizes_field.u32(alac_->max_packet_bytes()).u32(rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rate));
        ok = ok && out_->write_at(kuki_at_ + 12, sizes_field.data().data(), sizes_field.size());
        if (!ok) return write_error();
        f_.log.line("Wrote %llu frames in %llu packets, %llu bytes of packets (largest %u), %llu bytes in all",
                    static_cast<unsigned long long>(frames), static_cast<unsigned long long>(packets),
                    static_cast<unsigned long long>(alac_->bytes()), alac_->max_packet_bytes(),
                    static_cast<unsigned long long>(out_->size()));
        return status::ok;
    }

    alac_packet_encoder* alac_;
    uint64_t kuki_at_ = 0;
    uint64_t data_at_ = 0;
};

}  // namespace

status caf_alac_open_write(nb_file& f) {
    if (status st = check_shape(f, k_alac_max_channels, "Apple Lossless in CAF"); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const int bits = codec == NB_FORMAT_ALAC_16 ? 16 : codec == NB_FORMAT_ALAC_20 ? 20 : codec == NB_FORMAT_ALAC_24 ? 24 : 32;
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = k_all_text_items;
    f.update_channel_map = true;
    f.writer = std::make_unique<caf_alac_writer>(f, std::move(out), std::make_unique<alac_packet_encoder>(f.info.channels, bits));
    return status::ok;
}

}  // namespace nb
