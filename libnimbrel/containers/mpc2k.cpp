// Akai MPC 2000 samples (.SND).
//
// A 42-byte header, numbers little-endian:
//    0   2  0x01 0x04
//    2  17  sample name, padded with spaces or NULs
//   19   1  level, 0 to 200 (100 is unity)
//   20   1  tune, signed, -120 to +120
//   21   1  0 mono, 1 stereo
//   22   4  start frame
//   26   4  loop end frame
//   30   4  end frame
//   34   4  loop length in frames (the loop starts at loop end - length)
//   38   1  loop mode: 0 off, 1 on
//   39   1  beats in the loop
//   40   2  sample rate (44100)
// then 16-bit little-endian PCM. A stereo sample stores all of its left
// channel, then all of its right channel; the stream interleaves them.
// The format has one byte order, so the format code has no endianness bits.
#include <algorithm>
#include <cstring>

#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "../streams/planar_stream.hpp"
#include "container.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

constexpr std::size_t k_mpc_name = 2;
constexpr std::size_t k_mpc_name_bytes = 17;
constexpr std::size_t k_mpc_level = 19;
constexpr std::size_t k_mpc_tune = 20;
constexpr std::size_t k_mpc_stereo = 21;
constexpr std::size_t k_mpc_start = 22;
// These three are not named where the fields are read: mpc2k_open_read seeks to k_mpc_start and
// takes the four 32-bit numbers in a row, so the order of its reads must follow the header.
[[maybe_unused]] constexpr std::size_t k_mpc_loop_end = 26;
[[maybe_unused]] constexpr std::size_t k_mpc_end = 30;
[[maybe_unused]] constexpr std::size_t k_mpc_loop_length = 34;
constexpr std::size_t k_mpc_loop_mode = 38;
constexpr std::size_t k_mpc_beats = 39;
constexpr std::size_t k_mpc_rate = 40;
constexpr std::size_t k_mpc_header = 42;

// Returns 0 to refuse a head and 80 to claim it. Two signature bytes alone are weak evidence, so
// the stereo flag, the loop mode and the name must hold allowed values too. The length test comes
// first because the later tests index into the whole header.
int mpc2k_probe(const uint8_t* head, std::size_t len) {
    if (len < k_mpc_header || head[0] != 0x01 || head[1] != 0x04) return 0;
    if (head[k_mpc_stereo] > 1 || head[k_mpc_loop_mode] > 1) return 0;
    for (std::size_t i = 0; i < k_mpc_name_bytes; ++i) {
        const uint8_t c = head[k_mpc_name + i];
        // NUL and printable ASCII pass in any order; a control byte such as 0x0A, or one above
        // 0x7E such as 0xE9, refuses the file.
        if (c != 0 && (c < 0x20 || c > 0x7E)) return 0;
    }
    return 80;
}

status mpc2k_open_read(nb_file& f) {
    uint8_t h[k_mpc_header];
    // The count may be less than asked for, and goes into the message. Past this check the file
    // has at least 42 bytes, so taking the header size from the file size below cannot wrap.
    const std::size_t got = f.src->read_at(0, h, sizeof h);
    if (got < k_mpc_header)
        return fail(f, status::truncated, "the file holds %zu bytes, fewer than the %zu of an MPC 2000 header", got,
                    k_mpc_header);
    reader r(h, sizeof h, false);
    const std::string name = printable_text(reinterpret_cast<const char*>(h + k_mpc_name), k_mpc_name_bytes);
    const unsigned level = h[k_mpc_level];
    // The cast restores the sign: the byte 0x88 is 136 unsigned and -120 as a tune.
    const int tune = static_cast<int8_t>(h[k_mpc_tune]);
    const unsigned stereo = h[k_mpc_stereo];
    r.seek(k_mpc_start);
    const uint32_t start = r.u32();
    const uint32_t loop_end = r.u32();
    const uint32_t end = r.u32();
    const uint32_t loop_length = r.u32();
    const unsigned loop_mode = h[k_mpc_loop_mode];
    const unsigned beats = h[k_mpc_beats];
    // The four numbers end at offset 38; the loop mode and beats bytes there were taken from h, so
    // the reader has to step over them.
    r.seek(k_mpc_rate);
    const uint16_t rate = r.u16();

    f.log.line("Akai MPC 2000 sample");
    f.log.field("Name", "%s", name.c_str());
    f.log.field("Level", "%u", level);
    f.log.field("Tune", "%+d", tune);
    f.log.field("Channels", "%s", stereo == 0 ? "mono" : stereo == 1 ? "stereo" : "?");
    f.log.field("Start", "%u", start);
    f.log.field("Loop end", "%u", loop_end);
    f.log.field("End", "%u", end);
    f.log.field("Loop length", "%u", loop_length);
    f.log.field("Loop mode", "%u (%s)", loop_mode, loop_mode == 0 ? "off" : loop_mode == 1 ? "on" : "unknown");
    f.log.field("Beats", "%u", beats);
    f.log.field("Sample rate", "%u", rate);

    // The checks follow the logging so that a refused header still shows its fields. A level or
    // tune out of range only brings a warning, as nothing below computes with them.
    if (stereo > 1)
        return fail(f, status::bad_channels, "the stereo flag is %u; it must be 0 (mono) or 1 (stereo)", stereo);
    if (rate == 0) return fail(f, status::bad_rate, "the header gives a sample rate of 0");
    if (rate != 44100) f.log.line("    the MPC 2000 records at 44100 Hz; this sample states %u", rate);
    if (level > 200) f.log.warning("the level %u is outside the 0 to 200 of the MPC 2000", level);
    if (tune < -120 || tune > 120) f.log.warning("the tune %+d is outside the -120 to +120 of the MPC 2000", tune);

    const int channels = stereo ? 2 : 1;
    const uint64_t bytes = f.src->size() - k_mpc_header;
    const uint64_t block = 2u * static_cast<unsigned>(channels);
    // The frame count comes from the file size, not from the header. In stereo a block is 4 bytes,
    // so 1003 bytes of data give 250 frames and 3 bytes left over. A header with no data after it
    // gives 0 frames and still opens.
    const uint64_t frames = bytes / block;
    f.log.line("Samples at offset %zu, %llu bytes, %s", k_mpc_header, static_cast<ull>(bytes),
               stereo ? "left channel then right channel" : "mono");
    if (bytes % block != 0)
        f.log.warning("the data of %llu bytes is not a whole number of %llu-byte frames; the last %llu bytes are ignored",
                      static_cast<ull>(bytes), static_cast<ull>(block), static_cast<ull>(bytes % block));
    if (end != frames)
        f.log.warning("the end frame %u differs from the %llu frames the data holds", end, static_cast<ull>(frames));
    if (start > end) f.log.warning("the start frame %u is after the end frame %u", start, end);

    // The loop, as a forward loop that ends at the loop end.
    nb_instrument& in = f.meta.instrument;
    // Clearing first leaves loop_count at 0 when the loop mode is off. The note, velocity and key
    // values are fixed here, since the header has no fields for them.
    std::memset(&in, 0, sizeof in);
    in.base_note = 60;
    in.velocity_lo = 1;
    in.velocity_hi = 127;
    in.key_lo = 0;
    in.key_hi = 127;
    if (loop_mode == 1) {
        // A length of 1000 with a loop end of 5000 starts the loop at 4000. A length above the
        // loop end would wrap in the unsigned subtraction, so the start stays 0 then.
        uint32_t loop_start = 0;
        if (loop_length > loop_end)
            f.log.warning("the loop length %u is more than the loop end %u; the loop starts at frame 0", loop_length,
                          loop_end);
        else
            loop_start = loop_end - loop_length;
        if (loop_end > frames)
            f.log.warning("the loop ends at frame %u, past the %llu frames of the data", loop_end,
                          static_cast<ull>(frames));
        in.loop_count = 1;
        in.loops[0].mode = NB_LOOP_FORWARD;
        // The header numbers are unsigned 32-bit and the loop fields are cast to signed, so larger
        // values are capped: 3000000000 becomes 2147483647. A loop end past the data is warned
        // about but kept.
        in.loops[0].start = static_cast<int32_t>(std::min<uint32_t>(loop_start, 0x7FFFFFFF));
        in.loops[0].end = static_cast<int32_t>(std::min<uint32_t>(loop_end, 0x7FFFFFFF));
        in.loops[0].count = 0;
        f.log.field("Loop", "forward from %u to %u, played forever", loop_start, loop_end);
    }
    // Set even without a loop, so the default note and ranges are reported for each sample that
    // opens.
    f.meta.has_instrument = true;

    const codec_ops* ops = find_codec(NB_FORMAT_PCM_16);
    if (ops == nullptr) return fail(f, status::unsupported);
    f.info.frames = static_cast<int64_t>(frames);
    f.info.samplerate = rate;
    f.info.channels = channels;
    f.info.format = NB_FORMAT_MPC2K | NB_FORMAT_PCM_16;
    f.info.sections = 1;
    f.info.seekable = 1;
    // The last argument is the distance in bytes between the channels. With 250 frames the left
    // channel starts at offset 42 and the right one 500 bytes later, at 542. It uses the computed
    // frames, so a wrong end frame in the header does not move the right channel.
    if (channels == 1)
        f.stream = std::make_unique<pcm_stream>(*f.src, *ops, false, 1, k_mpc_header, f.info.frames, 2);
    else
        f.stream = std::make_unique<planar_stream>(*f.src, *ops, false, 2, k_mpc_header, f.info.frames, frames * 2);
    return status::ok;
}

}  // namespace

// A const at namespace scope is local to its source file by default; extern gives the table
// external linkage. The null entries mean that this format has no function for writing or for
// updating in place.
extern const container_ops mpc2k_ops = {
    .container = NB_FORMAT_MPC2K,
    .also_writes = 0,
    .name = "Akai MPC 2000",
    .probe = mpc2k_probe,
    .open_read = mpc2k_open_read,
    .open_write = nullptr,
    .open_rdwr = nullptr,
};

}  // namespace nb
