// MIDI Sample Dump Standard (SDS): a sample as the System Exclusive
// messages a sampler sends over MIDI, saved one after the other.
//
// Dump header, 21 bytes:
//   F0 7E cc 01 ss ss ee ff ff ff gg gg gg hh hh hh ii ii ii jj F7
//   cc channel, ss sample number, ee bits per sample (8 to 28), ff sample
//   period in ns, gg length in words, hh loop start word, ii loop end word
//   (each number 7 bits a byte, least significant first), jj loop type
//   (0 forward, 1 backward/forward, 7F off).
// Data packet, 127 bytes:
//   F0 7E cc 02 kk <120 data bytes> ll F7
//   kk packet number (counting modulo 128), ll checksum: the XOR of the
//   bytes from 7E to the last data byte, 7 bits.
// Each sample takes ceil(bits / 7) data bytes, 7 bits each, most
// significant first, left-justified in them; values are unsigned with
// the midpoint as zero.
//
// The samples are decoded to signed PCM of the next standard width (8, 16,
// 24 or 32 bits) and the format code names that width. The packets are
// found once at the open (at most what a 21-bit length needs), so reading
// and seeking go straight to a packet.
//
// Written: mono dumps of 8, 16, 24 or 28 bits (NB_FORMAT_PCM_32 keeps the
// 28 bits a dump holds), channel 0, sample number 0, with the first
// forward or backward/forward loop of the instrument record. The period is
// in whole nanoseconds: a rate is taken when its period reads back as that
// rate. The dump header is rewritten with the length at the close.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "../codecs/sds.hpp"
#include "../streams/sds_stream.hpp"
#include "container.hpp"
#include "frame_writer.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

constexpr std::size_t k_sds_header = 21;
constexpr std::size_t k_sds_packet = 127;
constexpr std::size_t k_sds_packet_data = 120;
constexpr std::size_t k_sds_packet_data_at = 5;
constexpr std::size_t k_sds_checksum_at = 125;
constexpr int k_sds_checksum_warnings = 8;  // listed one by one; the rest are counted
constexpr uint8_t k_loop_off = 0x7F;

int sds_probe(const uint8_t* head, std::size_t len) {
    if (len < k_sds_header) return 0;
    if (head[0] != 0xF0 || head[1] != 0x7E || head[3] != 0x01 || head[20] != 0xF7) return 0;
    for (std::size_t i = 2; i < 20; ++i)
        if (head[i] & 0x80) return 0;
    return 100;
}

// The rate of a sample period. A period in whole nanoseconds cannot state
// most rates exactly (44100 Hz is 22675.7 ns); a period that is what a
// common rate rounds to is taken as that rate.
int32_t sds_rate(uint32_t period) {
    static constexpr uint32_t k_common[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    for (uint32_t r : k_common)
        if (static_cast<uint32_t>(1e9 / r + 0.5) == period) return static_cast<int32_t>(r);
    return static_cast<int32_t>(1e9 / period + 0.5);
}

// A number of n 7-bit bytes, least significant first.
uint32_t sds_number(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 7 | (p[i] & 0x7F);
    return v;
}

// Offset of the next F0 at or after pos, or the file size.
uint64_t sds_next_start(source& src, uint64_t pos) {
    const uint64_t size = src.size();
    uint8_t buf[4096];
    while (pos < size) {
        const std::size_t got = src.read_at(pos, buf, sizeof buf);
        if (got == 0) return size;
        if (const void* z = std::memchr(buf, 0xF0, got)) return pos + static_cast<uint64_t>(static_cast<const uint8_t*>(z) - buf);
        pos += got;
    }
    return size;
}

status sds_open_read(nb_file& f) {
    uint8_t h[k_sds_header];
    if (!f.src->read_exact(0, h, sizeof h))
        return fail(f, status::truncated, "the file is shorter than the %zu bytes of a sample dump header",
                    k_sds_header);
    const unsigned channel = h[2];
    const uint32_t sample_number = sds_number(h + 4, 2);
    const unsigned bits = h[6];
    const uint32_t period = sds_number(h + 7, 3);
    const uint32_t length = sds_number(h + 10, 3);
    const uint32_t loop_start = sds_number(h + 13, 3);
    const uint32_t loop_end = sds_number(h + 16, 3);
    const unsigned loop_type = h[19];

    f.log.line("MIDI Sample Dump Standard, dump header at offset 0");
    f.log.field("Channel", "%u", channel);
    f.log.field("Sample number", "%u", sample_number);
    f.log.field("Bits/sample", "%u", bits);
    if (period != 0)
        f.log.field("Sample period", "%u ns (%.1f Hz, taken as %d Hz)", period, 1e9 / period, sds_rate(period));
    else
        f.log.field("Sample period", "0 ns");
    f.log.field("Length", "%u words", length);
    f.log.field("Loop start", "%u", loop_start);
    f.log.field("Loop end", "%u", loop_end);
    f.log.field("Loop type", "0x%02X (%s)", loop_type,
                loop_type == 0 ? "forward" : loop_type == 1 ? "backward/forward" : loop_type == k_loop_off ? "off" : "unknown");

    if (bits < 8 || bits > 28)
        return fail(f, status::unsupported, "samples of %u bits; a sample dump holds 8 to 28 bits per sample", bits);
    if (period == 0) return fail(f, status::bad_rate, "the dump header gives a sample period of 0 ns");

    const int word_bytes = static_cast<int>((bits + 6) / 7);
    const uint64_t per_packet = k_sds_packet_data / static_cast<unsigned>(word_bytes);
    const uint64_t packets_needed = (static_cast<uint64_t>(length) + per_packet - 1) / per_packet;
    f.log.line("Data packets of %llu samples, %d bytes each; %llu needed", static_cast<ull>(per_packet), word_bytes,
               static_cast<ull>(packets_needed));

    // The walk over the messages after the header: each step moves forward
    // by a whole message or to the next F0.
    std::vector<uint64_t> packets;
    const uint64_t size = f.src->size();
    uint64_t pos = k_sds_header;
    uint64_t other_messages = 0, stray_bytes = 0, bad_checksums = 0, extra_packets = 0;
    unsigned expect_number = 0;
    bool numbering_warned = false;
    while (pos < size) {
        uint8_t m[k_sds_packet];
        const std::size_t got = f.src->read_at(pos, m, sizeof m);
        if (got == 0) break;
        if (m[0] != 0xF0) {
            const uint64_t next = sds_next_start(*f.src, pos);
            stray_bytes += next - pos;
            pos = next;
            continue;
        }
        const bool is_packet = got >= 4 && m[1] == 0x7E && m[3] == 0x02;
        if (is_packet && got < k_sds_packet) {
            f.log.warning("the data packet at offset %llu is cut off after %zu of its %zu bytes; it is ignored",
                          static_cast<ull>(pos), got, k_sds_packet);
            break;
        }
        if (!is_packet || m[k_sds_packet - 1] != 0xF7) {
            // Some other System Exclusive message: skipped to its end.
            ++other_messages;
            const uint64_t next = sds_next_start(*f.src, pos + 1);
            pos = next;
            continue;
        }
        if (packets.size() >= packets_needed) {
            ++extra_packets;
            pos += k_sds_packet;
            continue;
        }
        const unsigned number = m[4];
        if (number != expect_number && !numbering_warned) {
            f.log.warning("data packet %zu at offset %llu is numbered %u, not %u; packets are taken in file order",
                          packets.size(), static_cast<ull>(pos), number, expect_number);
            numbering_warned = true;
        }
        expect_number = (number + 1) & 0x7F;
        uint8_t sum = 0;
        for (std::size_t i = 1; i < k_sds_checksum_at; ++i) sum ^= m[i];
        sum &= 0x7F;
        if (sum != m[k_sds_checksum_at]) {
            if (++bad_checksums <= k_sds_checksum_warnings)
                f.log.warning("data packet %zu at offset %llu has checksum 0x%02X, its bytes give 0x%02X", packets.size(),
                              static_cast<ull>(pos), m[k_sds_checksum_at], sum);
        }
        packets.push_back(pos);
        pos += k_sds_packet;
    }
    f.log.line("Data packets : %zu", packets.size());
    if (bad_checksums > static_cast<uint64_t>(k_sds_checksum_warnings))
        f.log.warning("%llu data packets in all have a wrong checksum", static_cast<ull>(bad_checksums));
    if (other_messages) f.log.line("    %llu other System Exclusive messages skipped", static_cast<ull>(other_messages));
    if (stray_bytes) f.log.warning("%llu bytes outside System Exclusive messages are skipped", static_cast<ull>(stray_bytes));
    if (extra_packets)
        f.log.warning("%llu data packets after the %llu that the length needs are ignored", static_cast<ull>(extra_packets),
                      static_cast<ull>(packets_needed));

    uint64_t frames = length;
    if (packets.size() < packets_needed) {
        frames = std::min<uint64_t>(length, packets.size() * per_packet);
        f.log.warning("the dump header gives %u samples, the %zu data packets hold %llu", length, packets.size(),
                      static_cast<ull>(frames));
    }

    nb_instrument& in = f.meta.instrument;
    std::memset(&in, 0, sizeof in);
    in.base_note = 60;
    in.velocity_lo = 1;
    in.velocity_hi = 127;
    in.key_lo = 0;
    in.key_hi = 127;
    if (loop_type != k_loop_off) {
        // The loop end is the last word played in the loop, as the header states it.
        in.loop_count = 1;
        in.loops[0].mode = loop_type == 0 ? NB_LOOP_FORWARD : loop_type == 1 ? NB_LOOP_ALTERNATING : -1;
        in.loops[0].start = static_cast<int32_t>(loop_start);
        in.loops[0].end = static_cast<int32_t>(loop_end);
        in.loops[0].count = 0;
        if (loop_start > loop_end) f.log.warning("the loop starts at word %u, after its end at %u", loop_start, loop_end);
        if (loop_end >= length && length > 0)
            f.log.warning("the loop ends at word %u, past the last word %u of the sample", loop_end, length - 1);
    }
    f.meta.has_instrument = true;

    const uint16_t codec = bits <= 8 ? NB_FORMAT_PCM_S8 : bits <= 16 ? NB_FORMAT_PCM_16 : bits <= 24 ? NB_FORMAT_PCM_24 : NB_FORMAT_PCM_32;
    const int unit_bits = bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 24 ? 24 : 32;
    f.info.frames = static_cast<int64_t>(frames);
    f.info.samplerate = sds_rate(period);
    f.info.channels = 1;
    f.info.format = static_cast<int32_t>(NB_FORMAT_SDS | codec);
    f.info.sections = 1;
    f.info.seekable = 1;
    f.stream = std::make_unique<sds_stream>(*f.src, std::move(packets), sds_packet_layout{k_sds_packet, k_sds_packet_data_at, k_sds_packet_data},
                                             static_cast<int>(bits), unit_bits, f.info.frames);
    return status::ok;
}

// ---- writing

constexpr uint32_t k_sds_max_number = (1u << 21) - 1;  // three 7-bit bytes

// The period for rate, 0 when no period reads back as rate.
uint32_t sds_period(int32_t rate) {
    if (rate < 1) return 0;
    const auto period = static_cast<uint32_t>(std::lround(1e9 / rate));
    return period >= 1 && period <= k_sds_max_number && sds_rate(period) == rate ? period : 0;
}

void sds_put_number(uint8_t* p, uint32_t v, int n) {
    for (int i = 0; i < n; ++i, v >>= 7) p[i] = static_cast<uint8_t>(v & 0x7F);
}

// Samples to data packets: each packet holds as many whole words as fit in
// its 120 data bytes; the last one is filled with zero bytes.
class sds_encoder final : public sample_encoder {
public:
    explicit sds_encoder(int bits) : bits_(bits), per_packet_(k_sds_packet_data / static_cast<unsigned>(sds_word_bytes(bits))) {}
    void encode(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) override {
        while (frames > 0) {
            const std::size_t n = std::min(frames, per_packet_ - words_);
            sds_encode(in, n, bits_, data_ + words_ * static_cast<std::size_t>(sds_word_bytes(bits_)));
            words_ += n;
            in += n;
            frames -= n;
            if (words_ == per_packet_) put(out);
        }
    }
    void finish(std::vector<uint8_t>& out) override {
        if (words_ > 0) put(out);
    }

private:
    void put(std::vector<uint8_t>& out) {
        const std::size_t used = words_ * static_cast<std::size_t>(sds_word_bytes(bits_));
        std::memset(data_ + used, 0, k_sds_packet_data - used);
        uint8_t p[k_sds_packet] = {0xF0, 0x7E, 0x00, 0x02, static_cast<uint8_t>(number_)};
        std::memcpy(p + k_sds_packet_data_at, data_, k_sds_packet_data);
        uint8_t sum = 0;
        for (std::size_t i = 1; i < k_sds_checksum_at; ++i) sum ^= p[i];
        p[k_sds_checksum_at] = sum & 0x7F;
        p[k_sds_packet - 1] = 0xF7;
        out.insert(out.end(), p, p + k_sds_packet);
        number_ = (number_ + 1) & 0x7F;
        words_ = 0;
    }

    int bits_;
    std::size_t per_packet_;
    std::size_t words_ = 0;  // in data_
    unsigned number_ = 0;
    uint8_t data_[k_sds_packet_data] = {};
};

class sds_writer final : public frame_writer {
public:
    sds_writer(nb_file& f, std::unique_ptr<sink> out, int bits, uint32_t period)
        : frame_writer(f, std::move(out), std::make_unique<sds_encoder>(bits), 1), bits_(bits), period_(period) {}

private:
    // A dump holds at most 2^21 - 1 words, which the bytes of its packets
    // do not bound exactly.
    uint64_t frame_limit() const override { return k_sds_max_number; }
    std::vector<uint8_t> header(uint32_t length) const {
        std::vector<uint8_t> h(k_sds_header, 0);
        h[0] = 0xF0;
        h[1] = 0x7E;
        h[3] = 0x01;
        h[6] = static_cast<uint8_t>(bits_);
        sds_put_number(&h[7], period_, 3);
        sds_put_number(&h[10], length, 3);
        h[19] = k_loop_off;
        h[20] = 0xF7;
        if (f_.meta.has_instrument && length > 0) {
            const nb_instrument& in = f_.meta.instrument;
            for (int i = 0; i < in.loop_count && i < 16; ++i) {
                const nb_loop& l = in.loops[i];
                if (l.mode != NB_LOOP_FORWARD && l.mode != NB_LOOP_ALTERNATING) continue;
                // The end is the last word played, within the sample.
                if (l.start < 0 || l.end < l.start || static_cast<uint32_t>(l.end) >= length) continue;
                sds_put_number(&h[13], static_cast<uint32_t>(l.start), 3);
                sds_put_number(&h[16], static_cast<uint32_t>(l.end), 3);
                h[19] = l.mode == NB_LOOP_FORWARD ? 0 : 1;
                break;
            }
        }
        return h;
    }
    bool begin() override {
        f_.log.line("Writing MIDI Sample Dump: %d-bit, sample period %u ns (%d Hz)", bits_, period_, f_.info.samplerate);
        const std::vector<uint8_t> h = header(0);
        if (out_->write(h.data(), h.size())) return true;
        (void)write_error();
        return false;
    }
    status complete() override {
        const std::vector<uint8_t> h = header(static_cast<uint32_t>(frames_));
        if (!out_->write_at(0, h.data(), h.size())) return write_error();
        if (h[19] != k_loop_off) f_.log.line("The first loop of the instrument is the dump's loop");
        f_.log.line("Wrote %llu frames in %llu data packets, %llu bytes in all", static_cast<ull>(frames_),
                    static_cast<ull>(data_bytes_ / k_sds_packet), static_cast<ull>(out_->size()));
        return status::ok;
    }

    int bits_;
    uint32_t period_;
};

status sds_open_write(nb_file& f) {
    if (f.info.channels != 1)
        return fail(f, status::bad_channels, "%d channels were asked for; a sample dump is mono", f.info.channels);
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const int bits = codec == NB_FORMAT_PCM_S8   ? 8
                     : codec == NB_FORMAT_PCM_16 ? 16
                     : codec == NB_FORMAT_PCM_24 ? 24
                     : codec == NB_FORMAT_PCM_32 ? 28
                                                 : 0;
    if (bits == 0) return refuse_codec(f, codec, "MIDI Sample Dump");
    const uint32_t period = sds_period(f.info.samplerate);
    if (period == 0) {
        if (f.info.samplerate < 1)
            return fail(f, status::bad_rate, "a rate of %d frames a second was asked for; it must be at least 1",
                        f.info.samplerate);
        if (1e9 / f.info.samplerate > k_sds_max_number)
            return fail(f, status::bad_rate, "a sample dump states rates down to 477 Hz (a period of %u ns); %d Hz was "
                        "asked for", k_sds_max_number, f.info.samplerate);
        const double exact = 1e9 / f.info.samplerate;
        return fail(f, status::bad_rate,
                    "a sample dump states the rate as a period in whole nanoseconds, and %d Hz is no whole period; "
                    "the nearest rates it can store are %.0f Hz and %.0f Hz",
                    f.info.samplerate, 1e9 / std::ceil(exact), 1e9 / std::max(1.0, std::floor(exact)));
    }
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.holds_instrument = true;  // the first loop
    f.writer = std::make_unique<sds_writer>(f, std::move(out), bits, period);
    return status::ok;
}

}  // namespace

extern const container_ops sds_ops = {
    .container = NB_FORMAT_SDS,
    .also_writes = 0,
    .name = "MIDI Sample Dump",
    .probe = sds_probe,
    .open_read = sds_open_read,
    .open_write = sds_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
