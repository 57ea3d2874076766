// Audio Visual Research (AVR) files: a 128-byte big-endian header, then
// interleaved samples. AVR has one byte order, so the format code carries
// none.
//
// Header, by offset: 0 "2BIT", 4 name (8 bytes), 12 mono/stereo (0 mono,
// -1 stereo), 14 resolution in bits (8 or 16), 16 sign (0 unsigned, -1
// signed), 18 loop (0 off, -1 on), 20 MIDI note (-1 none, else key split
// high byte and note low byte), 22 rate (its low 24 bits; the high byte is
// a replay code), 26 length in samples, 30 loop begin, 34 loop end, 38 key
// split, 40 compression, 42 reserved, 44 name extension (20 bytes), 64
// free text (64 bytes).
#include <algorithm>
#include <cstring>

#include "../format_names.hpp"
#include "../io/builder.hpp"
#include "../io/reader.hpp"
#include "../io/text.hpp"
#include "container.hpp"
#include "frame_writer.hpp"

namespace nb {

namespace {

// Besides sizing the buffer, this is the offset of the first sample, for reading and for writing.
constexpr std::size_t k_header = 128;
// The text fields, as offset and length. The extension runs from 44 to 63 and the free text from
// 64 to 127, the last byte of the header.
constexpr std::size_t k_name = 4, k_name_len = 8, k_ext = 44, k_ext_len = 20, k_user = 64, k_user_len = 64;

int avr_probe(const uint8_t* head, std::size_t len) {
    if (len < 4) return 0;
    return std::memcmp(head, "2BIT", 4) == 0 ? 100 : 0;
}

// For the log alone. The header's -1 shows up as 0xFFFF in an unsigned field, and any value
// besides that and 0 is named "unknown"; how such a value is treated is decided in avr_open_read.
const char* avr_flag(uint16_t v, const char* off, const char* on) { return v == 0 ? off : v == 0xFFFF ? on : "unknown"; }

// Reads the header in one piece, logs its fields, then settles codec and frame count before it
// fills the metadata. The loop check needs the final frame count, so the metadata has to come
// after it.
status avr_open_read(nb_file& f) {
    uint8_t h[k_header];
    if (!f.src->read_exact(0, h, k_header))
        return fail(f, status::truncated, "the file has %llu bytes, fewer than the 128 of an AVR header",
                    static_cast<unsigned long long>(f.src->size()));
    // Starts past the magic and the name. The twelve reads below must keep their order and widths:
    // they cover offsets 12 to 43 without a gap, and the text fields are taken from the buffer by
    // offset instead.
    reader r(h + 12, k_header - 12, true);
    const uint16_t stereo = r.u16();
    const uint16_t rez = r.u16();
    const uint16_t sign = r.u16();
    const uint16_t loop = r.u16();
    const uint16_t midi = r.u16();
    const uint32_t rate_field = r.u32();
    const uint32_t length = r.u32();
    const uint32_t loop_begin = r.u32();
    const uint32_t loop_end = r.u32();
    const uint16_t key_split = r.u16();
    const uint16_t compression = r.u16();
    const uint16_t reserved = r.u16();
    const char* name = reinterpret_cast<const char*>(h + k_name);
    const char* ext = reinterpret_cast<const char*>(h + k_ext);
    const char* user = reinterpret_cast<const char*>(h + k_user);
    // Drops the replay code: a field of 0xFF00AC44 gives 44100 Hz.
    const uint32_t rate = rate_field & 0xFFFFFF;

    f.log.line("AVR header, 128 bytes");
    f.log.field("Name", "'%s'", printable_text(name, k_name_len).c_str());
    f.log.field("Channels", "0x%04X (%s)", stereo, avr_flag(stereo, "mono", "stereo"));
    f.log.field("Resolution", "%u bits", rez);
    f.log.field("Sign", "0x%04X (%s)", sign, avr_flag(sign, "unsigned", "signed"));
    f.log.field("Loop", "0x%04X (%s)", loop, avr_flag(loop, "off", "on"));
    // 0xFFFF has to be tested before the split into bytes, or "none" would read as note 255. A
    // value of 0x3C24 is note 36 with key split 60.
    if (midi == 0xFFFF)
        f.log.field("MIDI note", "none");
    else
        f.log.field("MIDI note", "%u, key split %u", midi & 0xFF, midi >> 8);
    f.log.field("Sample rate", "%u (field 0x%08X)", rate, rate_field);
    f.log.field("Length", "%u samples", length);
    f.log.field("Loop begin", "%u", loop_begin);
    f.log.field("Loop end", "%u", loop_end);
    f.log.field("Key split", "%u", key_split);
    f.log.field("Compression", "%u", compression);
    f.log.field("Reserved", "%u", reserved);
    f.log.field("Name extension", "'%s'", printable_text(ext, k_ext_len).c_str());
    f.log.field("Text", "'%s'", printable_text(user, k_user_len).c_str());

    if (stereo != 0 && stereo != 0xFFFF) f.log.warning("the mono/stereo field 0x%04X is neither 0 nor -1; taken as stereo", stereo);
    if (sign != 0 && sign != 0xFFFF) f.log.warning("the sign field 0x%04X is neither 0 nor -1; taken as signed", sign);
    if (compression != 0) f.log.warning("the compression field is %u; the samples are read as uncompressed", compression);
    // Any nonzero value counts as stereo, in line with the warning above.
    const int channels = stereo == 0 ? 1 : 2;
    uint16_t codec;
    if (rez == 8) {
        codec = sign == 0 ? NB_FORMAT_PCM_U8 : NB_FORMAT_PCM_S8;
    } else if (rez == 16) {
        // Refused because 16-bit data is read as signed; with 8 bits both signs have a codec of
        // their own.
        if (sign == 0) return fail(f, status::unsupported, "unsigned 16-bit samples cannot be read");
        codec = NB_FORMAT_PCM_16;
    } else {
        return fail(f, status::unsupported, "samples of %u bits cannot be read; AVR samples are 8 or 16 bits", rez);
    }
    // Zero is the one value to refuse: 24 bits at most always fit the int32_t used later.
    if (rate == 0) return fail(f, status::bad_rate, "the header gives a sample rate of 0");
    const codec_ops* ops = find_codec(codec);
    if (ops == nullptr) return fail(f, status::unsupported);

    const uint64_t block = static_cast<uint64_t>(channels) * ops->bytes_per_sample;
    // Cannot go below zero, because the 128 header bytes have already been read.
    const uint64_t data = f.src->size() - k_header;
    const uint64_t in_file = data / block;
    // The length counts frames; some writers count the samples of both
    // channels of a stereo file instead, which shows as exactly twice the data.
    uint64_t frames = length;
    // Take 16-bit stereo with 4000 bytes of data: a block is 4 bytes and the file holds 1000
    // frames. A length of 2000 is taken as samples of both channels and gives 1000 frames without
    // a warning. A length of 2001 also halves to 1000, which is why evenness is tested; like 1500,
    // it falls to the next branch and is cut to 1000 with a warning.
    if (channels == 2 && length > in_file && length / 2 == in_file && length % 2 == 0) {
        f.log.line("    the length counts the samples of both channels: %llu frames", static_cast<unsigned long long>(in_file));
        frames = in_file;
    } else if (length > in_file) {
        f.log.warning("the header gives %u samples, the file holds %llu frames; reading %llu", length,
                      static_cast<unsigned long long>(in_file), static_cast<unsigned long long>(in_file));
        frames = in_file;
    } else if (length < in_file) {
        // The stated length is kept when it is shorter than the data. The product is computed in
        // 64 bits because block is 64 bits wide.
        f.log.line("    %llu bytes after the samples are ignored", static_cast<unsigned long long>(data - length * block));
    } else if (data % block != 0) {
        f.log.warning("the last %llu bytes are not a whole frame; they are ignored",
                      static_cast<unsigned long long>(data % block));
    }

    // Title (a name that fills its 8 bytes goes on in the extension),
    // comment, and the loop and note as an instrument record.
    if (const std::size_t n = field_length(name, k_name_len); n > 0) {
        f.meta.strings[NB_STR_TITLE].assign(name, n);
        // The extension is read when the name has no end within its 8 bytes. "Long kick 01" is
        // held as "Long kic" and "k 01", and joined again here.
        if (n == k_name_len) f.meta.strings[NB_STR_TITLE].append(ext, field_length(ext, k_ext_len));
        f.meta.has_string[NB_STR_TITLE] = true;
    }
    if (const std::size_t n = field_length(user, k_user_len); n > 0) {
        f.meta.strings[NB_STR_COMMENT].assign(user, n);
        f.meta.has_string[NB_STR_COMMENT] = true;
    }
    // Either a loop or a note is enough for an instrument record. The loop field must be exactly
    // -1 here, so an odd value does not switch a loop on.
    if (loop == 0xFFFF || midi != 0xFFFF) {
        nb_instrument& in = f.meta.instrument;
        std::memset(&in, 0, sizeof in);
        // A loop without a note gets base note 60. Low bytes above 127 are cut to 127, the top of
        // the MIDI range and of int8_t.
        in.base_note = static_cast<int8_t>(midi == 0xFFFF ? 60 : std::min(midi & 0xFF, 127));
        in.velocity_lo = 1;
        in.velocity_hi = 127;
        in.key_lo = 0;
        in.key_hi = 127;
        if (loop == 0xFFFF) {
            // A range outside the frames is reported but still stored as the header gives it.
            if (loop_end < loop_begin || loop_end > frames)
                f.log.warning("the loop from %u to %u does not lie within the %llu frames", loop_begin, loop_end,
                              static_cast<unsigned long long>(frames));
            in.loop_count = 1;
            in.loops[0].mode = NB_LOOP_FORWARD;
            // The header's positions are unsigned 32-bit and the record's are signed, so larger
            // values stop at INT32_MAX instead of turning negative.
            in.loops[0].start = static_cast<int32_t>(std::min<uint32_t>(loop_begin, INT32_MAX));
            in.loops[0].end = static_cast<int32_t>(std::min<uint32_t>(loop_end, INT32_MAX));
            in.loops[0].count = 0;
        }
        f.meta.has_instrument = true;
    }

    // The frame count settled above goes along with the full data size, so a shorter stated length
    // still limits what is read.
    return setup_plain_samples(f, NB_FORMAT_AVR | codec, true, channels, static_cast<int32_t>(rate), k_header, data,
                               static_cast<int64_t>(frames));
}

// ---- writing: the 128-byte header, then the samples. The title fills the
// name and its extension, the comment the free text; the first loop of an
// instrument record (played forward) and its base note are stored. The
// header is written again at the close with the frame count.

constexpr uint32_t k_max_rate = 0xFFFFFF;  // the rate field's low 24 bits

// Adds the AVR header and its size limit to frame_writer. The header goes out once in begin() to
// reserve its place and again in complete(), when frames_ has its final value.
class avr_writer final : public frame_writer {
public:
    avr_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec)
        : frame_writer(f, std::move(out), codec, true, f.info.channels) {}

private:
    // Builds all 128 bytes from the current state at each call. The size must not vary, since the
    // second copy is laid over the first and the samples follow directly.
    std::vector<uint8_t> header() {
        // Of the three codecs avr_open_write admits, unsigned 8-bit is the one written with sign
        // 0.
        const bool sign = codec_->codec != NB_FORMAT_PCM_U8;
        const std::string title = text_item_field(f_, NB_STR_TITLE, k_name_len + k_ext_len, "AVR name");
        const std::string note = text_item_field(f_, NB_STR_COMMENT, k_user_len, "AVR text");
        uint16_t midi = 0xFFFF;
        bool loop = false;
        uint32_t begin = 0, end = 0;
        if (f_.meta.has_instrument) {
            const nb_instrument& in = f_.meta.instrument;
            // The clamp keeps the high byte 0, so the key split is 0 and a real note can never
            // look like the 0xFFFF that means none. A negative base note becomes 0.
            midi = static_cast<uint16_t>(std::clamp<int>(in.base_note, 0, 127));
            const nb_loop& l = in.loops[0];
            // Negative positions must be kept out, as the casts below would turn them into huge
            // unsigned values. A loop whose start and end are equal passes.
            if (in.loop_count >= 1 && l.mode == NB_LOOP_FORWARD && l.start >= 0 && l.end >= l.start) {
                loop = true;
                begin = static_cast<uint32_t>(l.start);
                end = static_cast<uint32_t>(l.end);
            } else if (in.loop_count >= 1) {
                f_.log.line("The first loop cannot be stored in AVR (it does not play forward); left out");
            }
            if (in.loop_count > 1) f_.log.line("AVR holds one loop; the other %d are left out", in.loop_count - 1);
        }
        builder h(true);
        // The first 8 characters go here and the rest into the extension further down, the reverse
        // of the joining done in avr_open_read.
        h.id("2BIT").text(title.substr(0, std::min(title.size(), k_name_len)), k_name_len);
        // The resolution comes from the sample size: 2 bytes give 16, 1 byte gives 8.
        h.u16(channels_ == 1 ? 0 : 0xFFFF).u16(static_cast<uint16_t>(8 * codec_->bytes_per_sample));
        h.u16(sign ? 0xFFFF : 0).u16(loop ? 0xFFFF : 0).u16(midi);
        // The rate's high byte is the replay code, 0xFF for none.
        h.u32(0xFF000000u | static_cast<uint32_t>(f_.info.samplerate)).u32(static_cast<uint32_t>(frames_));
        // The three zeros are key split, compression and the reserved field; they bring the header
        // to offset 44, where the extension starts.
        h.u32(begin).u32(end).u16(0).u16(0).u16(0);
        // The length test matters because substr throws when its start lies past the end of the
        // string. A title of 8 characters or fewer passes an empty extension.
        h.text(title.size() > k_name_len ? title.substr(k_name_len) : std::string(), k_ext_len);
        h.text(note, k_user_len);
        return h.data();
    }
    // Must succeed before any samples are written, so that they start at offset 128.
    bool begin() override {
        f_.log.line("Writing AVR: %d channel%s, %d Hz, %s", channels_, channels_ == 1 ? "" : "s", f_.info.samplerate,
                    codec_long_name(codec_->codec));
        const std::vector<uint8_t> h = header();
        return put(h.data(), h.size());
    }
    // The length field counts frames in 32 bits, so the limit in bytes grows with the block:
    // 4294967295 * 4 = 17179869180 for a block of 4. The uint64_t operand keeps the product from
    // wrapping.
    uint64_t data_limit() const override { return uint64_t{UINT32_MAX} * block_; }
    status complete() override { return rewrite_front(header()); }
};

// Checks the shape, codec and byte order before create_sink, so a request refused on those grounds
// never reaches the output. The rate limit protects the header, where a rate above 24 bits would
// run into the replay code.
status avr_open_write(nb_file& f) {
    if (status st = check_shape(f, 2, "AVR", k_max_rate); st != status::ok) return st;
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    const bool ours = codec == NB_FORMAT_PCM_S8 || codec == NB_FORMAT_PCM_U8 || codec == NB_FORMAT_PCM_16;
    // A codec AVR has no field values for gives a null pointer too, so one test below covers both
    // it and a failed lookup.
    const codec_ops* ops = ours ? find_codec(codec) : nullptr;
    if (ops == nullptr) return refuse_codec(f, codec, "AVR");
    // Byte order means nothing for single bytes, so a little-endian request is refused for 16-bit
    // samples alone.
    if (codec == NB_FORMAT_PCM_16 && little_endian_asked(static_cast<uint32_t>(f.info.format), false))
        return fail(f, status::cannot_write_format, "AVR files are big-endian only");
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    // One bit per string type: title and comment, the two strings that header() stores.
    f.update_strings = 1u << NB_STR_TITLE | 1u << NB_STR_COMMENT;
    f.holds_instrument = true;  // the note range and the first loop
    f.writer = std::make_unique<avr_writer>(f, std::move(out), *ops);
    return status::ok;
}

}  // namespace

// The entry points for AVR, with external linkage so that other source files can refer to it.
// Reading and writing are offered separately; open_rdwr is null.
extern const container_ops avr_ops = {
    .container = NB_FORMAT_AVR,
    .also_writes = 0,
    .name = "AVR",
    .probe = avr_probe,
    .open_read = avr_open_read,
    .open_write = avr_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
