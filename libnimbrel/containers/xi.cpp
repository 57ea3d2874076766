// FastTracker 2 extended instruments (.XI).
//
// Header, 298 bytes, numbers little-endian:
//     0  21  "Extended Instrument: "
//    21  22  instrument name
//    43   1  0x1A
//    44  20  tracker name
//    64   2  version, 0x0102
//    66  96  sample number for each note
//   162  48  volume envelope, 12 points of (x, y)
//   210  48  panning envelope
//   258  10  point counts, sustain and loop points of both envelopes
//   268   4  envelope types and vibrato type, sweep, depth, rate (in part)
//   272   2  volume fadeout
//   274  22  reserved
//   296   2  number of samples
// then a 40-byte header per sample:
//     0   4  length in bytes
//     4   4  loop start in bytes
//     8   4  loop length in bytes
//    12   1  volume, 0 to 64
//    13   1  finetune, signed, 1/128 semitone
//    14   1  type: bits 0-1 loop (0 none, 1 forward, 2 ping-pong), bit 4 16-bit
//    15   1  panning
//    16   1  relative note, signed, semitones from C-4
//    17   1  reserved
//    18  22  sample name
// then the data of each sample in turn, delta-coded: each value is the
// difference to the one before, 8 or 16 bits, wrapping around.
//
// The sound of the file is its first sample; the others are logged. At
// relative note 0 and finetune 0 the sample plays at 8363 Hz for C-4; that
// is taken as its rate, and MIDI note 60 minus the relative note as its
// base note.
//
// Written: one mono sample of 8- or 16-bit DPCM at 8363 Hz (the only rate
// the file is read at), the title text item as the instrument's and the
// sample's name, and the instrument record's base note, detune and first
// forward or ping-pong loop. The whole header is rewritten at the close.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "../codecs/delta.hpp"
#include "../io/builder.hpp"
#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "../streams/delta_stream.hpp"
#include "container.hpp"
#include "frame_writer.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

// The array has 22 bytes with its closing zero. k_xi_magic_bytes leaves the zero out, so comparing
// and writing take the 21 characters up to and including the final space.
constexpr char k_xi_magic[] = "Extended Instrument: ";
constexpr std::size_t k_xi_magic_bytes = 21;
constexpr std::size_t k_xi_name = 21;
constexpr std::size_t k_xi_name_bytes = 22;
constexpr std::size_t k_xi_eof_mark = 43;
constexpr std::size_t k_xi_tracker = 44;
constexpr std::size_t k_xi_tracker_bytes = 20;
constexpr std::size_t k_xi_version = 64;
constexpr std::size_t k_xi_volume_points = 258;
constexpr std::size_t k_xi_panning_points = 259;
constexpr std::size_t k_xi_vibrato = 268;  // type, sweep, depth, rate
constexpr std::size_t k_xi_fadeout = 272;
constexpr std::size_t k_xi_sample_count = 296;
constexpr std::size_t k_xi_header = 298;

// The three 32-bit fields that open a sample header are read and written in sequence, not by
// offset, so these constants only record the layout and need maybe_unused.
[[maybe_unused]] constexpr std::size_t k_xs_length = 0;
[[maybe_unused]] constexpr std::size_t k_xs_loop_start = 4;
[[maybe_unused]] constexpr std::size_t k_xs_loop_length = 8;
constexpr std::size_t k_xs_volume = 12;
constexpr std::size_t k_xs_finetune = 13;
constexpr std::size_t k_xs_type = 14;
constexpr std::size_t k_xs_panning = 15;
constexpr std::size_t k_xs_relative_note = 16;
constexpr std::size_t k_xs_name = 18;
constexpr std::size_t k_xs_name_bytes = 22;
constexpr std::size_t k_xs_header = 40;
constexpr uint8_t k_xs_16bit = 0x10;

constexpr uint16_t k_xi_known_version = 0x0102;
constexpr int32_t k_xi_rate = 8363;
// Limits the log only. Sample headers past the 32nd are still read, and one that cannot be read
// still fails the open.
constexpr uint64_t k_xi_logged_samples = 32;

// The length is tested first, so that memcmp does not run past a short head. The answer is all or
// nothing: 100 when the 21 bytes match, else 0.
int xi_probe(const uint8_t* head, std::size_t len) {
    if (len < k_xi_magic_bytes || std::memcmp(head, k_xi_magic, k_xi_magic_bytes) != 0) return 0;
    return 100;
}

// Expects the two loop bits already masked out of the type byte, which leaves 3 as the only value
// for the default case.
const char* xi_loop_name(unsigned loop) {
    switch (loop) {
    case 0: return "no loop";
    case 1: return "forward loop";
    case 2: return "ping-pong loop";
    default: return "loop type 3 (unknown)";
    }
}

// Checks and logs the instrument header, walks the sample headers to find where the data starts,
// then fills f.meta and f.info from the first sample and gives its data range to a dpcm_stream. A
// short header, a count of zero or an unreadable sample header fails the open. An unknown version,
// a length past the end of the file or an unusable loop is only warned about, and reading goes on
// with what is there.
status xi_open_read(nb_file& f) {
    uint8_t h[k_xi_header];
    const std::size_t got = f.src->read_at(0, h, sizeof h);
    // Past this test h is completely filled, so the fixed offsets below need no checks of their
    // own, and size - k_xi_header further down cannot wrap below zero.
    if (got < k_xi_header)
        return fail(f, status::truncated, "the file holds %zu bytes, fewer than the %zu of an XI instrument header", got,
                    k_xi_header);
    reader r(h, sizeof h, false);
    const std::string name = printable_text(reinterpret_cast<const char*>(h + k_xi_name), k_xi_name_bytes);
    const std::string tracker = printable_text(reinterpret_cast<const char*>(h + k_xi_tracker), k_xi_tracker_bytes);
    r.seek(k_xi_version);
    const uint16_t version = r.u16();
    r.seek(k_xi_fadeout);
    const uint16_t fadeout = r.u16();
    r.seek(k_xi_sample_count);
    const uint16_t count = r.u16();

    f.log.line("FastTracker 2 extended instrument");
    f.log.field("Name", "%s", name.c_str());
    f.log.field("Tracker", "%s", tracker.c_str());
    f.log.field("Version", "0x%04X", version);
    f.log.field("Envelope points", "%u volume, %u panning", h[k_xi_volume_points], h[k_xi_panning_points]);
    f.log.field("Vibrato", "type %u, sweep %u, depth %u, rate %u", h[k_xi_vibrato], h[k_xi_vibrato + 1],
                h[k_xi_vibrato + 2], h[k_xi_vibrato + 3]);
    f.log.field("Fadeout", "%u", fadeout);
    f.log.field("Samples", "%u", count);
    // The instrument's name, without the spaces that pad it, is its title.
    std::string title(reinterpret_cast<const char*>(h + k_xi_name), field_length(reinterpret_cast<const char*>(h + k_xi_name), k_xi_name_bytes));
    // For a name of nothing but spaces find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // the whole string is erased and no title is set.
    title.erase(title.find_last_not_of(' ') + 1);
    if (!title.empty()) {
        f.meta.strings[NB_STR_TITLE] = title;
        f.meta.has_string[NB_STR_TITLE] = true;
    }
    if (h[k_xi_eof_mark] != 0x1A) f.log.warning("the byte after the instrument name is 0x%02X, not 0x1A", h[k_xi_eof_mark]);
    if (version != k_xi_known_version)
        f.log.warning("version 0x%04X is not the known 0x%04X; the file is read as that version lays it out", version,
                      k_xi_known_version);
    if (count == 0) return fail(f, status::no_data, "the instrument holds no samples");

    // Sample headers that are really in the file.
    const uint64_t size = f.src->size();
    // Counts whole headers only. A file of 350 bytes has room for (350 - 298) / 40 = 1, so a
    // listed count of 2 is cut to 1.
    const uint64_t room = (size - k_xi_header) / k_xs_header;
    uint64_t headers = count;
    if (headers > room) {
        if (room == 0)
            return fail(f, status::truncated, "the file ends before the first sample header at offset %zu", k_xi_header);
        f.log.warning("the instrument lists %u samples, but only %llu sample headers fit in the file", count,
                      static_cast<ull>(room));
        headers = room;
    }
    // The data begin after the last header, not after the first, so the number of headers moves
    // them: 3 samples put the first one's data at 298 + 3 * 40 = 418.
    const uint64_t data_offset = k_xi_header + headers * k_xs_header;

    uint8_t first[k_xs_header] = {};
    for (uint64_t i = 0; i < headers; ++i) {
        uint8_t s[k_xs_header];
        if (!f.src->read_exact(k_xi_header + i * k_xs_header, s, sizeof s))
            return fail(f, status::truncated, "sample header %llu could not be read", static_cast<ull>(i));
        // Has to come before the logging limit is tested, since the code after the loop works from
        // this copy alone.
        if (i == 0) std::memcpy(first, s, sizeof s);
        if (i >= k_xi_logged_samples) continue;
        reader x(s, sizeof s, false);
        const uint32_t length = x.u32();
        const uint32_t loop_start = x.u32();
        const uint32_t loop_length = x.u32();
        const std::string sname = printable_text(reinterpret_cast<const char*>(s + k_xs_name), k_xs_name_bytes);
        char label[24];
        std::snprintf(label, sizeof label, "Sample %llu", static_cast<ull>(i));
        f.log.field(label, "\"%s\", %u bytes of %s, %s from byte %u for %u bytes", sname.c_str(), length,
                    (s[k_xs_type] & k_xs_16bit) ? "16-bit" : "8-bit", xi_loop_name(s[k_xs_type] & 3u), loop_start,
                    loop_length);
        f.log.line("        volume %u, finetune %d, panning %u, relative note %d%s", s[k_xs_volume],
                   static_cast<int8_t>(s[k_xs_finetune]), s[k_xs_panning], static_cast<int8_t>(s[k_xs_relative_note]),
                   i == 0 ? " (the sample read)" : " (not read)");
    }
    if (headers > k_xi_logged_samples)
        f.log.line("    ... and %llu more sample headers", static_cast<ull>(headers - k_xi_logged_samples));

    reader x(first, sizeof first, false);
    const uint32_t length = x.u32();
    const uint32_t loop_start = x.u32();
    const uint32_t loop_length = x.u32();
    const uint8_t type = first[k_xs_type];
    // Both bytes are signed. The cast makes 0xC0 into -64, where the plain uint8_t would give 192.
    const int finetune = static_cast<int8_t>(first[k_xs_finetune]);
    const int relative = static_cast<int8_t>(first[k_xs_relative_note]);
    const bool wide = (type & k_xs_16bit) != 0;
    const unsigned bytes = wide ? 2 : 1;
    if (first[k_xs_volume] > 64) f.log.warning("the first sample's volume %u is above 64", first[k_xs_volume]);

    const uint64_t left = size - data_offset;  // data_offset <= size: the headers fit
    // The length field is only a claim, so it is cut to the bytes between the data offset and the
    // end of the file. The division into frames rounds down: 101 bytes of 16-bit data give 50
    // frames.
    uint64_t usable = length;
    if (usable > left) {
        f.log.warning("the first sample claims %u bytes at offset %llu, the file has %llu; reading %llu", length,
                      static_cast<ull>(data_offset), static_cast<ull>(left), static_cast<ull>(left));
        usable = left;
    }
    if (usable % bytes != 0)
        f.log.warning("the 16-bit sample's %llu bytes are not a whole number of samples; the last byte is ignored",
                      static_cast<ull>(usable));
    const uint64_t frames = usable / bytes;
    f.log.line("Samples at offset %llu, %llu bytes, delta-coded %s", static_cast<ull>(data_offset),
               static_cast<ull>(usable), wide ? "16-bit" : "8-bit");

    nb_instrument& in = f.meta.instrument;
    // Clearing the record first leaves loop_count at 0, so the branches below that reject a loop
    // have nothing to undo.
    std::memset(&in, 0, sizeof in);
    // The base note moves against the relative note: 12 gives 48, and -12 gives 72. The clamp
    // matters at the low end of the range, where -128 would give 188, more than the signed byte
    // can hold.
    in.base_note = static_cast<int8_t>(std::clamp(60 - relative, 0, 127));
    // Finetune raises the pitch; the note that sounds at the natural pitch is that much lower.
    in.byte_after_base_note = static_cast<int8_t>(std::lround(-finetune * 100.0 / 128.0));
    in.velocity_lo = 1;
    in.velocity_hi = 127;
    in.key_lo = 0;
    in.key_hi = 127;
    const unsigned loop = type & 3u;
    if (loop == 1 || loop == 2) {
        if (loop_length == 0) {
            f.log.warning("the first sample has a %s of length 0; it is not used", xi_loop_name(loop));
        } else {
            if (loop_start % bytes != 0 || loop_length % bytes != 0)
                f.log.warning("the loop of the 16-bit sample starts or ends between samples");
            // The file counts loops in bytes, the record in frames. In 16-bit data a start of 200
            // and a length of 400 become frames 100 to 300, the end being exclusive. The
            // arithmetic is 64-bit because the sum of two 32-bit fields can pass 32 bits.
            const uint64_t start = loop_start / bytes;
            const uint64_t end = start + loop_length / bytes;  // frame after the loop
            if (end > frames)
                f.log.warning("the loop runs from frame %llu to %llu, past the %llu frames of the sample",
                              static_cast<ull>(start), static_cast<ull>(end), static_cast<ull>(frames));
            in.loop_count = 1;
            in.loops[0].mode = loop == 1 ? NB_LOOP_FORWARD : NB_LOOP_ALTERNATING;
            // The record's fields are signed 32-bit numbers, while a loop in 8-bit data can lie
            // beyond 2147483647. The limit keeps the cast from making such a position negative.
            in.loops[0].start = static_cast<int32_t>(std::min<uint64_t>(start, 0x7FFFFFFF));
            in.loops[0].end = static_cast<int32_t>(std::min<uint64_t>(end, 0x7FFFFFFF));
            in.loops[0].count = 0;
        }
    } else if (loop == 3) {
        f.log.warning("the first sample's loop type is 3, which is not a loop type; no loop is used");
    }
    f.meta.has_instrument = true;

    f.info.frames = static_cast<int64_t>(frames);
    f.info.samplerate = k_xi_rate;
    f.info.channels = 1;
    f.info.format = NB_FORMAT_XI | (wide ? NB_FORMAT_DPCM_16 : NB_FORMAT_DPCM_8);
    f.info.sections = 1;
    f.info.seekable = 1;
    f.stream = std::make_unique<dpcm_stream>(*f.src, data_offset, f.info.frames, wide);
    return status::ok;
}

// ---- writing

class dpcm_encoder final : public sample_encoder {
public:
    explicit dpcm_encoder(bool wide) : wide_(wide) {}
    void encode(const int32_t* in, std::size_t frames, std::vector<uint8_t>& out) override {
        // Appends to out and keeps what it already holds. The resize must come before out.data()
        // is taken, because it can move the buffer.
        const std::size_t at = out.size();
        out.resize(at + frames * (wide_ ? 2 : 1));
        dpcm_encode(in, frames, wide_, acc_, out.data() + at);
    }
    // Each call of encode codes all the frames it is given, so nothing is left over to flush at
    // the end.
    void finish(std::vector<uint8_t>&) override {}

private:
    bool wide_;
    // Carries the coding from one call of encode to the next. Each output is the difference to the
    // value before, so 100, 103, 101 become 100, 3, -2, and the first value of a block needs the
    // last one of the block before. A reset between blocks would shift all the samples that
    // follow.
    uint16_t acc_ = 0;
};

// Volume and panning are fixed, as header() takes neither from the instrument record.
constexpr uint8_t k_xs_full_volume = 64;
constexpr uint8_t k_xs_centre = 0x80;

// Writes the header twice. begin() puts it down with the values known at the start, which reserves
// its 298 + 40 = 338 bytes, and complete() overwrites it at offset 0 when the counts are known.
// header() must therefore give the same length both times, or the second write would run into the
// sample data or leave a gap before it.
class xi_writer final : public frame_writer {
public:
    xi_writer(nb_file& f, std::unique_ptr<sink> out, bool wide)
        : frame_writer(f, std::move(out), std::make_unique<dpcm_encoder>(wide), 1), wide_(wide) {}

private:
    // The instrument and sample headers for what is known now.
    std::vector<uint8_t> header() {
        const std::string title = f_.meta.has_string[NB_STR_TITLE] ? f_.meta.strings[NB_STR_TITLE].c_str() : "";
        const unsigned bytes = wide_ ? 2 : 1;
        builder h(false);
        h.bytes(k_xi_magic, k_xi_magic_bytes).text(title, k_xi_name_bytes).u8(0x1A);
        h.text(nb_version_string(), k_xi_tracker_bytes).u16(k_xi_known_version);
        // The fields up to the version take 66 bytes, so this fills 230 zeros up to offset 296.
        // That leaves both envelopes without points, the fadeout at 0 and each note set to sample
        // number 0.
        h.zeros(k_xi_sample_count - h.size()).u16(1);
        int relative = 0, finetune = 0;
        uint32_t loop_start = 0, loop_length = 0;
        uint8_t type = wide_ ? k_xs_16bit : 0;
        if (f_.meta.has_instrument) {
            const nb_instrument& in = f_.meta.instrument;
            // Undoes the reader's conversion: base note 48 gives relative note 12. A negative base
            // note leaves relative at 0, as if it were 60.
            if (in.base_note >= 0) relative = 60 - in.base_note;
            // Turns hundredths of a semitone back into steps of 1/128, so -50 gives 64. The clamp
            // is needed because the record's byte can hold more than one semitone: 127 would give
            // -163, too low for a signed byte.
            finetune = std::clamp(static_cast<int>(std::lround(-in.byte_after_base_note * 128.0 / 100.0)), -128, 127);
            // The sample header has room for one loop, so the first that is forward or ping-pong,
            // not empty and within frames_ is taken, and unsuitable ones before it are passed
            // over. With frames_ inside frame_limit(), the byte positions below also fit 32 bits:
            // at most 2147483647 * 2 for 16-bit data.
            for (int i = 0; i < in.loop_count && i < 16; ++i) {
                const nb_loop& l = in.loops[i];
                if (l.mode != NB_LOOP_FORWARD && l.mode != NB_LOOP_ALTERNATING) continue;
                if (l.start < 0 || l.end <= l.start || static_cast<uint64_t>(l.end) > frames_) continue;
                // Frames go back to bytes: 100 to 300 in 16-bit data are written as start 200 and
                // length 400, which xi_open_read turns into the same pair again.
                loop_start = static_cast<uint32_t>(l.start) * bytes;
                loop_length = static_cast<uint32_t>(l.end - l.start) * bytes;
                type = static_cast<uint8_t>(type | (l.mode == NB_LOOP_FORWARD ? 1 : 2));
                break;
            }
        }
        // The builder appends, so the order of these calls is the layout of the 40-byte sample
        // header. A field added or dropped here would shift the ones after it and the start of the
        // data.
        h.u32(static_cast<uint32_t>(data_bytes_)).u32(loop_start).u32(loop_length).u8(k_xs_full_volume);
        h.u8(static_cast<uint8_t>(static_cast<int8_t>(finetune))).u8(type).u8(k_xs_centre);
        h.u8(static_cast<uint8_t>(static_cast<int8_t>(relative))).u8(0).text(title, k_xs_name_bytes);
        return std::move(h.data());
    }
    bool begin() override {
        f_.log.line("Writing FastTracker 2 XI: one sample of %s DPCM at %d Hz", wide_ ? "16-bit" : "8-bit", k_xi_rate);
        const std::vector<uint8_t> h = header();
        if (out_->write(h.data(), h.size())) return true;
        (void)write_error();
        return false;
    }
    // The sample's length is a 32-bit count of bytes.
    uint64_t frame_limit() const override { return 0xFFFFFFFFu / (wide_ ? 2 : 1); }
    status complete() override {
        const std::vector<uint8_t> h = header();
        if (!out_->write_at(0, h.data(), h.size())) return write_error();
        // This is the type byte at 298 + 14 = 312. Its low two bits are set only when header()
        // found a loop it could use.
        if (h[k_xi_header + k_xs_type] & 3u)
            f_.log.line("The first loop of the instrument is the sample's loop");
        f_.log.line("Wrote %llu frames, %llu bytes in all", static_cast<ull>(frames_), static_cast<ull>(out_->size()));
        return status::ok;
    }

    bool wide_;
};

// The channel count, codec and rate are checked before create_sink, so a request that XI cannot
// hold is refused before an output is created.
status xi_open_write(nb_file& f) {
    if (f.info.channels != 1)
        return fail(f, status::bad_channels, "%d channels were asked for; an XI sample is mono", f.info.channels);
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    if (codec != NB_FORMAT_DPCM_8 && codec != NB_FORMAT_DPCM_16) return refuse_codec(f, codec, "XI");
    if (f.info.samplerate != k_xi_rate)
        return fail(f, status::bad_rate,
                    "an XI sample is read at %d Hz, the rate of a tracker's C-4, and the file cannot state another; "
                    "%d Hz was asked for",
                    k_xi_rate, f.info.samplerate);
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    // This bit and holds_instrument state what the header can store. copy_records tests them to
    // list the records of another file that would be lost here.
    f.update_strings = 1u << NB_STR_TITLE;
    f.holds_instrument = true;
    f.writer = std::make_unique<xi_writer>(f, std::move(out), codec == NB_FORMAT_DPCM_16);
    return status::ok;
}

}  // namespace

// A const object at namespace scope has internal linkage by default, so without extern other
// source files could not link to this table. The null open_rdwr means that no read-write open is
// offered.
extern const container_ops xi_ops = {
    .container = NB_FORMAT_XI,
    .also_writes = 0,
    .name = "FastTracker 2 XI",
    .probe = xi_probe,
    .open_read = xi_open_read,
    .open_write = xi_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
