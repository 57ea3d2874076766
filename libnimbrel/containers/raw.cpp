// Headerless files: nothing in the file says what the bytes are, so the
// caller states it in nb_info before nb_open (format NB_FORMAT_RAW | codec |
// endianness, channels and rate; frames follow from the file's size).
// Multi-byte samples are little-endian unless the endianness field asks for
// big-endian (or the machine's own order).
//
// Codecs, read and written: PCM, float and double, u-law and A-law, Vox,
// G.721, G.723, DWVW (mono) and GSM 06.10 (mono, plain 33-byte frames).
// Frames are what the bytes hold: for the 3- and 5-bit G.723 codes and for
// DWVW, whose codes vary in length, the padding of the last byte (or word)
// can count as a frame more, and GSM holds whole frames of 160 samples.
#include <algorithm>
#include <vector>

#include "../codecs/block_coder.hpp"
#include "../codecs/coder.hpp"
#include "../codecs/gsm610.hpp"
#include "../loader.hpp"
#include "../streams/gsm610_stream.hpp"
#include "../format_names.hpp"
#include "../io/sink.hpp"
#include "container.hpp"
#include "frame_writer.hpp"

namespace nb {

namespace {

// Opens and writes sample data that carries no header, relying wholly on what f.info holds. Both
// opens pass through check_request first. Reading then either builds a GSM stream over whole
// 33-byte frames or hands the file from offset 0 to setup_plain_samples. Writing picks a plain
// codec or a sample encoder, creates the sink and leaves a raw_writer in f.writer. Its write calls
// convert in bounded steps through one shared byte buffer, and finish must come last, because it
// drains the encoder and commits the sink.
constexpr int32_t k_max_channels = 1024;
constexpr std::size_t k_write_block = 64 * 1024;

// Scores 0 whatever the bytes are, since headerless data has no mark to recognise.
int raw_probe(const uint8_t*, std::size_t) { return 0; }

// NB_ENDIAN_CPU is resolved at build time through the compiler's byte order macros. Every value
// other than big-endian, an unset field included, gives false and so means little-endian.
bool big_endian_of(uint32_t format) {
    const uint32_t e = format & NB_FORMAT_ENDIAN_MASK;
    return e == NB_ENDIAN_BIG || (e == NB_ENDIAN_CPU && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
}

// What the caller stated, checked: a clear error for anything unset or
// out of range.
status check_request(nb_file& f, const char* doing) {
    // The codec is checked before channels and rate, so a caller who filled in nothing is told
    // about the format first. The word in doing opens each message, so reading and writing can
    // share the checks.
    const uint32_t format = static_cast<uint32_t>(f.info.format);
    const uint16_t codec = static_cast<uint16_t>(format & NB_FORMAT_CODEC_MASK);
    if (codec == 0)
        return fail(f, status::bad_argument,
                    "%s a headerless (RAW) file needs the codec in the format field of nb_info (NB_FORMAT_RAW | a codec such as NB_FORMAT_PCM_16)",
                    doing);
    if (f.info.channels < 1 || f.info.channels > k_max_channels)
        return fail(f, status::bad_channels, "%s a headerless (RAW) file needs 1 to %d channels in nb_info, not %d", doing,
                    k_max_channels, f.info.channels);
    if (f.info.samplerate < 1)
        return fail(f, status::bad_rate, "%s a headerless (RAW) file needs a sample rate of at least 1 in nb_info, not %d",
                    doing, f.info.samplerate);
    return status::ok;
}

// GSM 06.10 as plain 33-byte frames of 160 samples, mono.
status raw_gsm_read(nb_file& f, uint64_t bytes) {
    if (f.info.channels != 1)
        return fail(f, status::unsupported, "GSM 06.10 data is mono, but %d channels were asked for", f.info.channels);
    // Only whole frames count: 100 bytes give 100 / 33 = 3 blocks and 480 samples, and the 1 byte
    // left over is warned about and dropped.
    const uint64_t blocks = bytes / k_gsm_frame_bytes;
    if (bytes % k_gsm_frame_bytes != 0)
        f.log.warning("the last %llu bytes are not a whole GSM 06.10 frame of %u bytes; they are ignored",
                      static_cast<unsigned long long>(bytes % k_gsm_frame_bytes), k_gsm_frame_bytes);
    std::string why;
    if (!lib_gsm.require(why)) return fail(f, status::library_missing, "%s", why.c_str());
    const int64_t frames = static_cast<int64_t>(blocks * k_gsm_frame_frames);
    f.stream = make_gsm610_stream(*f.src, f.log, 0, blocks, frames, false);
    if (!f.stream) return fail(f, status::no_memory);
    f.info.frames = frames;
    // The format is rebuilt without the caller's endianness bits, as GSM frames are a byte stream
    // with no sample order to state.
    f.info.format = static_cast<int32_t>(NB_FORMAT_RAW | NB_FORMAT_GSM610);
    f.info.sections = 1;
    f.info.seekable = 1;
    f.log.line("GSM 6.10: %llu frames of %u bytes, %u samples each", static_cast<unsigned long long>(blocks),
               k_gsm_frame_bytes, k_gsm_frame_frames);
    return status::ok;
}

status raw_open_read(nb_file& f) {
    if (status st = check_request(f, "reading"); st != status::ok) return st;
    const uint32_t format = static_cast<uint32_t>(f.info.format);
    const uint16_t codec = static_cast<uint16_t>(format & NB_FORMAT_CODEC_MASK);
    const int channels = f.info.channels;
    const int32_t rate = f.info.samplerate;
    const uint64_t bytes = f.src->size();
    const char* name = codec_long_name(codec);
    f.log.line("Headerless samples, as the caller describes them: %s, %d channel%s at %d Hz, %s",
               name ? name : "unknown codec", channels, channels == 1 ? "" : "s", rate,
               big_endian_of(format) ? "big-endian" : "little-endian");
    // GSM leaves here, before the general codec test and setup, because its length comes from
    // whole frames and it needs its library loaded.
    if (codec == NB_FORMAT_GSM610) return raw_gsm_read(f, bytes);
    // A codec passes if it has a plain conversion or is a coded one. The two messages below
    // separate a code with no name at all from a known codec that cannot be read without a header.
    if (find_codec(codec) == nullptr && !is_coded_codec(codec)) {
        if (name == nullptr)
            return fail(f, status::unsupported, "the codec field 0x%04X names no codec this library knows", codec);
        return fail(f, status::unsupported, "%s samples cannot be read from a headerless file", name);
    }
    // The general DWVW form has no width to go by in a headerless file.
    if (codec == NB_FORMAT_DWVW_N)
        return fail(f, status::unsupported, "DWVW of unstated width cannot be read from a headerless file; ask for the 12-, 16- or 24-bit form");
    return setup_plain_samples(f, format, big_endian_of(format), channels, rate, 0, bytes);
}

// ---- writing

class raw_writer final : public file_writer {
public:
    // Exactly one of codec and enc is to be set: write_int chooses its path by enc_ and
    // write_double by codec_, and the two must agree.
    raw_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops* codec, std::unique_ptr<sample_encoder> enc,
               bool be)
        : f_(f), out_(std::move(out)), codec_(codec), enc_(std::move(enc)), be_(be),
          channels_(static_cast<std::size_t>(f.info.channels)) {}

    int64_t write_int(const int32_t* in, int64_t frames) override {
        if (failed_ || frames <= 0) return 0;
        if (enc_) {
            // A step holds about 16384 samples across all channels: 8192 frames for stereo, 16 for
            // 1024 channels. The lower bound of 1 keeps the loop advancing.
            const int64_t step = std::max<int64_t>(1, 16384 / static_cast<int64_t>(channels_));
            for (int64_t done = 0; done < frames; done += step) {
                const int64_t n = std::min(step, frames - done);
                bytes_.clear();
                enc_->encode(in + done * static_cast<int64_t>(channels_), static_cast<std::size_t>(n), bytes_);
                // On failure the frames of the earlier steps are returned but not added to
                // frames_. That count is only logged by a successful finish, which a failed write
                // rules out.
                if (!put(bytes_)) return done;
            }
            frames_ += static_cast<uint64_t>(frames);
            return frames;
        }
        return write_plain(in, frames, codec_->from_int);
    }

    int64_t write_double(const double* in, int64_t frames) override {
        if (failed_ || frames <= 0) return 0;
        if (codec_ != nullptr) return write_plain(in, frames, codec_->from_double);
        // Coders take left-justified integers.
        const int64_t step = std::max<int64_t>(1, 16384 / static_cast<int64_t>(channels_));
        std::vector<int32_t> ints;
        for (int64_t done = 0; done < frames; done += step) {
            const int64_t n = std::min(step, frames - done);
            ints.resize(static_cast<std::size_t>(n) * channels_);
            doubles_to_ints(in + done * static_cast<int64_t>(channels_), ints.size(), ints.data());
            // The step matches the one in write_int, so each call there is a single pass that
            // takes all n frames or none, and done stays exact. write_int also adds to frames_, so
            // nothing is added here.
            if (write_int(ints.data(), n) != n) return done;
        }
        return frames;
    }

    status finish() override {
        // The encoder's remaining bytes have to reach the sink before the commit. If that write
        // fails, put sets failed_ and the test below abandons the output.
        if (!failed_ && enc_) {
            bytes_.clear();
            enc_->finish(bytes_);
            (void)put(bytes_);
        }
        if (failed_ || !out_->commit()) {
            out_->abandon();
            // put has already reported its own failure, so only a failed commit is reported here.
            if (!failed_) (void)fail(f_, status::write_failed, "%s", out_->error().c_str());
            return status::write_failed;
        }
        f_.log.line("Wrote %llu frames, %llu bytes of headerless samples", static_cast<unsigned long long>(frames_),
                    static_cast<unsigned long long>(out_->size()));
        return status::ok;
    }

private:
    // Plain samples through the codec's conversion, a block at a time.
    template <class Sample>
    int64_t write_plain(const Sample* in, int64_t frames,
                        void (*convert)(const Sample*, std::size_t, bool, uint8_t*)) {
        // Here block is the size of one frame, not of a whole buffer. For 16-bit stereo it is 4
        // bytes, so a step is 65536 / 4 = 16384 frames.
        const std::size_t block = codec_->bytes_per_sample * channels_;
        const int64_t step = static_cast<int64_t>(std::max<std::size_t>(1, k_write_block / block));
        for (int64_t done = 0; done < frames; done += step) {
            const int64_t n = std::min(step, frames - done);
            bytes_.resize(static_cast<std::size_t>(n) * block);
            // The converter counts samples, not frames, hence n times the channels. The buffer was
            // sized just before to hold exactly that many.
            convert(in + done * static_cast<int64_t>(channels_), static_cast<std::size_t>(n) * channels_, be_, bytes_.data());
            if (!put(bytes_)) return done;
        }
        frames_ += static_cast<uint64_t>(frames);
        return frames;
    }

    bool put(const std::vector<uint8_t>& b) {
        // An empty buffer counts as success without touching the sink, as an encoder may have
        // nothing to hand over for a given call.
        if (b.empty() || out_->write(b.data(), b.size())) return true;
        // Once set, this stays set: later writes return 0 and finish abandons the output.
        failed_ = true;
        (void)fail(f_, status::write_failed, "%s", out_->error().c_str());
        return false;
    }

    nb_file& f_;
    std::unique_ptr<sink> out_;
    // Not owned; null when an encoder does the work.
    const codec_ops* codec_;
    std::unique_ptr<sample_encoder> enc_;
    bool be_;
    std::size_t channels_;
    bool failed_ = false;
    uint64_t frames_ = 0;
    // Scratch space kept between calls, so its storage can be reused from step to step.
    std::vector<uint8_t> bytes_;
};

status raw_open_write(nb_file& f) {
    if (status st = check_request(f, "writing"); st != status::ok) return st;
    const uint32_t format = static_cast<uint32_t>(f.info.format);
    const uint16_t codec = static_cast<uint16_t>(format & NB_FORMAT_CODEC_MASK);
    const codec_ops* ops = find_codec(codec);
    std::unique_ptr<sample_encoder> enc;
    if (codec == NB_FORMAT_GSM610) {
        if (f.info.channels != 1)
            return fail(f, status::bad_channels, "GSM 6.10 is written in mono only, not with %d channels", f.info.channels);
        std::string why;
        if (!lib_gsm.require(why)) return fail(f, status::library_missing, "%s", why.c_str());
        enc = make_block_encoder(block_coding::gsm_frames, 1, 0);
        if (!enc) return fail(f, status::no_memory);
    } else if (ops == nullptr) {
        // Reached only for codecs without a plain conversion. When no encoder comes back, the
        // tests below look for the most telling reason: an unnamed codec, then DWVW with several
        // channels, then a codec that is simply not written.
        enc = make_encoder(codec, f.info.channels);
        if (!enc) {
            const char* name = codec_long_name(codec);
            if (name == nullptr)
                return fail(f, status::cannot_write_format, "the codec field 0x%04X names no codec this library knows", codec);
            if (dwvw_resolution(codec, 16) != 0 && f.info.channels > 1)
                return fail(f, status::cannot_write_format,
                            "headerless DWVW is written for mono only, not %d channels: several channels are stored "
                            "one stream after another, and without a frame count no reader could find where each "
                            "begins (AIFC holds them)", f.info.channels);
            return fail(f, status::cannot_write_format, "this library does not write %s samples into headerless files", name);
        }
    }
    // The sink is created only after every check on the request has passed, so a refused request
    // does not get as far as creating output.
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.writer = std::make_unique<raw_writer>(f, std::move(out), ops, std::move(enc), big_endian_of(format));
    return status::ok;
}

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes this table
// visible to other source files.
extern const container_ops raw_ops = {
    .container = NB_FORMAT_RAW,
    .name = "RAW",
    .probe = raw_probe,
    .open_read = raw_open_read,
    .open_write = raw_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
