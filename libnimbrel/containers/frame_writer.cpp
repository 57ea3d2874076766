/*
 * Turns frames given as ints or doubles into the bytes of a new file and keeps the counts that its
 * header is fixed from at the close. The first write, forward seek or finish() has the derived
 * container write its header through start(). Frames then go through codec_, mostly straight into
 * the sink's buffer, or through enc_ into scratch_, once they are checked against the container's
 * limits. The failed_ flag ties these paths together: once it is set, writes store nothing more,
 * seeks return -1 and finish() abandons the sink instead of committing it. The free functions help
 * containers open for writing and lay out their data.
 */
#include "frame_writer.hpp"

#include "container.hpp"
#include "../format_names.hpp"

#include <algorithm>
#include <cstring>

namespace nb {

namespace {

constexpr std::size_t k_write_block = 64 * 1024;  // bytes converted at a time

// Codecs whose silence is all zero bytes, so that skipped frames can be
// left as a hole instead of being written.
bool zero_is_silence(uint16_t codec) {
    switch (codec) {
    case NB_FORMAT_PCM_S8:
    case NB_FORMAT_PCM_16:
    case NB_FORMAT_PCM_24:
    case NB_FORMAT_PCM_32:
    case NB_FORMAT_FLOAT:
    case NB_FORMAT_DOUBLE:
        return true;
    // A codec not listed, A-law for one, has a code for silence that is not zero, so seek() must
    // write its silence out through the codec.
    default:
        return false;
    }
}

}  // namespace

bool little_endian_asked(uint32_t format, bool file_order_little) {
    const uint32_t e = format & NB_FORMAT_ENDIAN_MASK;
    if (e == NB_ENDIAN_FILE) return file_order_little;
    if (e == NB_ENDIAN_CPU) return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    // Any other value, big-endian included, gives false.
    return e == NB_ENDIAN_LITTLE;
}

status refuse_codec(nb_file& f, uint16_t codec, const char* container) {
    const char* name = codec_long_name(codec);
    // A null name must not reach the %s below, so an unknown codec is reported by its number.
    if (name == nullptr)
        return fail(f, status::cannot_write_format, "the codec field 0x%04X names no codec this library knows", codec);
    return fail(f, status::cannot_write_format, "this library does not write %s samples into %s files", name, container);
}

status check_shape(nb_file& f, int max_channels, const char* container, int32_t max_rate) {
    if (f.info.channels < 1 || f.info.channels > max_channels)
        return fail(f, status::bad_channels, "%d channels were asked for; %s holds 1 to %d", f.info.channels, container,
                    max_channels);
    if (f.info.samplerate < 1)
        return fail(f, status::bad_rate, "a rate of %d frames a second was asked for; it must be at least 1",
                    f.info.samplerate);
    if (f.info.samplerate > max_rate)
        return fail(f, status::bad_rate, "a rate of %d frames a second was asked for; %s stores at most %d",
                    f.info.samplerate, container, max_rate);
    return status::ok;
}

std::unique_ptr<sink> create_scratch_sink(nb_file& f) {
    status st = status::ok;
    std::string why;
    std::unique_ptr<sink> scratch = sink::create(f.path.c_str(), st, why);
    // The reason is an argument to %s and not the format itself, so a percent sign in it is
    // printed as it stands.
    if (!scratch) (void)fail(f, st, "%s", why.c_str());
    return scratch;
}

namespace {

// The samples of one channel out of n interleaved frames of block bytes,
// W bytes each; a fixed W lets the copy of each sample be a plain move.
template <std::size_t W>
void gather_channel(const uint8_t* in, std::size_t n, std::size_t block, uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i, in += block, out += W) std::memcpy(out, in, W);
}

// Picks the fixed-width copy for the usual sample sizes; in must already point at the wanted
// channel's sample in the first frame.
void gather_channel(const uint8_t* in, std::size_t n, std::size_t block, std::size_t width, uint8_t* out) {
    switch (width) {
    case 1: gather_channel<1>(in, n, block, out); break;
    case 2: gather_channel<2>(in, n, block, out); break;
    case 3: gather_channel<3>(in, n, block, out); break;
    case 4: gather_channel<4>(in, n, block, out); break;
    case 8: gather_channel<8>(in, n, block, out); break;
    default:
        for (std::size_t i = 0; i < n; ++i) std::memcpy(out + i * width, in + i * block, width);
    }
}

}  // namespace

// Channel c begins c * column bytes after the old end of to. With 3 frames of 2 channels and 2
// bytes a sample, block is 4 and column is 6, so frame 1 of channel 1 is read at byte 6 and
// written at at + 6 + 2. Both channels and per_sample must be at least 1, as block is a divisor.
bool append_columns(sink& from, sink& to, uint64_t frames, int channels, uint32_t per_sample) {
    const uint64_t at = to.size();
    const uint64_t block = static_cast<uint64_t>(channels) * per_sample;
    const uint64_t column = frames * per_sample;
    // The room for all columns is claimed first, because the first chunk already writes into every
    // channel's column, long before the earlier columns are full.
    if (!to.skip(frames * block)) return false;
    // About 1 MiB of frames is read at a time, 262144 frames for 16-bit stereo, and at least one
    // frame however wide it is.
    const uint64_t step = std::max<uint64_t>(1, (uint64_t{1} << 20) / block);
    std::vector<uint8_t> in, out;
    for (uint64_t first = 0; first < frames; first += step) {
        const uint64_t n = std::min(step, frames - first);
        in.resize(static_cast<std::size_t>(n * block));
        if (!from.read_at(first * block, in.data(), in.size())) return false;
        out.resize(static_cast<std::size_t>(n * per_sample));
        for (int c = 0; c < channels; ++c) {
            gather_channel(in.data() + static_cast<std::size_t>(c) * per_sample, static_cast<std::size_t>(n),
                           static_cast<std::size_t>(block), per_sample, out.data());
            if (!to.write_at(at + static_cast<uint64_t>(c) * column + first * per_sample, out.data(), out.size()))
                return false;
        }
    }
    return true;
}

std::string text_item_field(nb_file& f, int id, std::size_t width, const char* field) {
    if (id < 1 || id > 8 || !f.meta.has_string[id]) return {};
    const std::string& item = f.meta.strings[id];
    std::size_t n = std::strlen(item.c_str());
    // A text of exactly width bytes is returned whole; no NUL is added to the result.
    if (n <= width) return item.substr(0, n);
    // item[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut lies
    // inside a character, so it moves back. For "abc" followed by the bytes C3 A9 and a width of
    // 4, item[4] is A9, the cut moves to 3, and "abc" is kept.
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(item[cut]) & 0xC0) == 0x80) --cut;
    f.log.warning("the %s holds %zu bytes of text; %zu of the %zu given are stored", field, width, cut, n);
    return item.substr(0, cut);
}

std::unique_ptr<sink> create_sink(nb_file& f) {
    // Null is returned both here and on failure; f.check_passed tells the two apart.
    if (f.check_only) {
        f.check_passed = true;
        return nullptr;
    }
    status st = status::ok;
    std::string why;
    std::unique_ptr<sink> out = sink::create(f.path.c_str(), st, why);
    if (!out) {
        // The reason is passed on only when it says more than the status's own text.
        if (why == status_text(st))
            (void)fail(f, st);
        else
            (void)fail(f, st, "%s", why.c_str());
    }
    return out;
}

// Only the address of codec is kept, so it must outlive the writer. For 16-bit stereo block_ is 2
// * 2 = 4.
frame_writer::frame_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, bool big_endian, int channels)
    : f_(f), out_(std::move(out)), codec_(&codec), be_(big_endian), channels_(channels),
      block_(static_cast<uint32_t>(codec.bytes_per_sample) * static_cast<uint32_t>(channels)) {}

// codec_ stays null, which makes seek() encode silence instead of leaving a hole.
frame_writer::frame_writer(nb_file& f, std::unique_ptr<sink> out, std::unique_ptr<sample_encoder> enc, int channels)
    : f_(f), out_(std::move(out)), codec_(nullptr), enc_(std::move(enc)), be_(false), channels_(channels), block_(1) {}

status frame_writer::write_error() {
    // Only the first failure is reported, so later ones do not replace its message.
    if (!failed_) {
        failed_ = true;
        (void)fail(f_, status::write_failed, "%s", out_->error().c_str());
    }
    return status::write_failed;
}

bool frame_writer::put(const void* data, std::size_t n) {
    if (out_->write(data, n)) return true;
    (void)write_error();
    return false;
}

// head must be as long as the header begin() wrote; a longer one would run over the first samples.
status frame_writer::rewrite_front(const std::vector<uint8_t>& head) {
    if (!out_->write_at(0, head.data(), head.size())) return write_error();
    log_written();
    return status::ok;
}

void frame_writer::log_written() {
    f_.log.line("Wrote %llu frames, %llu bytes in all", static_cast<unsigned long long>(frames_),
                static_cast<unsigned long long>(out_->size()));
}

// Only reports the failure. The callers here set failed_ first, so an override need not do it.
status frame_writer::too_large() {
    return fail(f_, status::too_large, "a %s file holds at most %llu bytes of samples, and more were written",
                f_.container->name, static_cast<unsigned long long>(data_limit()));
}

bool frame_writer::start() {
    // Set before begin() runs, so the header is attempted once. After a failure it is failed_, set
    // by write_error(), that stops later writes.
    started_ = true;
    if (!begin()) return false;
    // The samples begin where the header ended, so begin() must leave nothing of the header to be
    // appended later.
    data_offset_ = out_->size();
    return true;
}

int64_t frame_writer::write_int(const int32_t* in, int64_t frames) {
    if (enc_) return write_coded(in, frames);
    return write_frames(frames, [&](int64_t done, std::size_t samples, uint8_t* raw) {
        codec_->from_int(in + done * channels_, samples, be_, raw);
    });
}

int64_t frame_writer::write_double(const double* in, int64_t frames) {
    if (enc_) {
        std::vector<int32_t> ints;
        // The encoder takes ints, so doubles are converted in chunks of about 16384 samples, 8192
        // frames in stereo. The step equals that of write_coded(), which therefore stores a chunk
        // whole or returns 0, and done is exact when it fails.
        const int64_t step = std::max<int64_t>(1, 16384 / channels_);
        for (int64_t done = 0; done < frames; done += step) {
            const int64_t n = std::min(step, frames - done);
            ints.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_));
            doubles_to_ints(in + done * channels_, ints.size(), ints.data());
            if (write_coded(ints.data(), n) != n) return done;
        }
        return frames;
    }
    return write_frames(frames, [&](int64_t done, std::size_t samples, uint8_t* raw) {
        codec_->from_double(in + done * channels_, samples, be_, raw);
    });
}

// Writes the codes in scratch_.
bool frame_writer::put_coded() {
    // Comparing with the room left avoids a sum that could overflow when the limit is UINT64_MAX.
    // With a limit of 100 and 90 bytes stored, 12 more are refused whole.
    if (scratch_.size() > data_limit() - data_bytes_) {
        failed_ = true;
        (void)too_large();
        return false;
    }
    if (!scratch_.empty() && !out_->write(scratch_.data(), scratch_.size())) {
        (void)write_error();
        return false;
    }
    data_bytes_ += scratch_.size();
    return true;
}

bool frame_writer::frames_fit(uint64_t n) {
    const uint64_t limit = frame_limit();
    // The first test keeps the subtraction from wrapping below zero.
    if (frames_ <= limit && n <= limit - frames_) return true;
    failed_ = true;
    (void)fail(f_, status::too_large, "a %s file holds at most %llu frames, and more were written", f_.container->name,
               static_cast<unsigned long long>(limit));
    return false;
}

int64_t frame_writer::write_coded(const int32_t* in, int64_t frames) {
    if (failed_ || frames <= 0) return 0;
    if (!started_ && !start()) return 0;
    if (!frames_fit(static_cast<uint64_t>(frames))) return 0;
    const int64_t step = std::max<int64_t>(1, 16384 / channels_);
    int64_t done = 0;
    while (done < frames) {
        const int64_t n = std::min(step, frames - done);
        // put_coded() writes and counts everything in scratch_, so the last chunk's codes must be
        // gone.
        scratch_.clear();
        enc_->encode(in + done * channels_, static_cast<std::size_t>(n), scratch_);
        if (!put_coded()) break;
        done += n;
    }
    // A chunk whose codes could not be stored is left out of the count, and the caller sees a
    // short return.
    frames_ += static_cast<uint64_t>(done);
    return done;
}

// convert(done, samples, raw) must fill raw with the bytes of that many samples, starting done
// frames into the caller's data. A call that would pass a limit is refused before any of its
// frames are written.
template <class Convert>
int64_t frame_writer::write_frames(int64_t frames, Convert convert) {
    if (failed_ || frames <= 0) return 0;
    if (!started_ && !start()) return 0;
    if (!frames_fit(static_cast<uint64_t>(frames))) return 0;
    const uint64_t limit = data_limit();
    const uint64_t room = limit > data_bytes_ ? limit - data_bytes_ : 0;
    // Dividing the room avoids overflow in frames * block_ and rounds down to whole frames: 7
    // bytes of room hold one frame of 4.
    if (static_cast<uint64_t>(frames) > room / block_) {
        failed_ = true;
        (void)too_large();
        return 0;
    }
    // For 4-byte frames this is 16384; a frame wider than the block size still goes one at a time.
    const int64_t per_block = static_cast<int64_t>(std::max<uint64_t>(1, k_write_block / block_));
    int64_t done = 0;
    while (done < frames) {
        const int64_t n = std::min(per_block, frames - done);
        const std::size_t bytes = static_cast<std::size_t>(n) * block_;
        // Converted straight into the sink's buffer (a frame wider than
        // its room goes through scratch_).
        uint8_t* to = bytes <= sink::k_area ? out_->area(bytes) : nullptr;
        if (to != nullptr) {
            convert(done, static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_), to);
            // The bytes join the file's data only with this call, so it must follow the
            // conversion.
            out_->appended(bytes);
        } else {
            scratch_.resize(bytes);
            convert(done, static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_), scratch_.data());
            if (!out_->write(scratch_.data(), bytes)) {
                (void)write_error();
                break;
            }
        }
        done += n;
    }
    frames_ += static_cast<uint64_t>(done);
    data_bytes_ += static_cast<uint64_t>(done) * block_;
    return done;
}

// Only forward: the frames passed over are silence. For codecs whose
// silence is zero bytes they are left as a hole in the file.
int64_t frame_writer::seek(int64_t frame) {
    if (failed_ || frame < 0) return -1;
    if (static_cast<uint64_t>(frame) < frames_) {
        f_.log.line("A written file can only be positioned forward, past frame %llu; frame %lld was asked for",
                    static_cast<unsigned long long>(frames_), static_cast<long long>(frame));
        return -1;
    }
    // The header has to be in place before any silence, or the skipped frames would take its
    // position.
    if (!started_ && !start()) return -1;
    const uint64_t gap = static_cast<uint64_t>(frame) - frames_;
    if (gap == 0) return frame;
    if (!frames_fit(gap)) return -1;
    const uint64_t limit = data_limit();
    if (gap > (limit - data_bytes_) / block_) {
        failed_ = true;
        (void)too_large();
        return -1;
    }
    if (codec_ != nullptr && zero_is_silence(codec_->codec)) {
        if (!out_->skip(gap * block_)) {
            (void)write_error();
            return -1;
        }
        // Nothing passes through write_frames() here, so both counts are moved by hand. A gap of
        // 100 frames in 16-bit stereo skips 400 bytes.
        frames_ += gap;
        data_bytes_ += gap * block_;
        return frame;
    }
    std::vector<int32_t> silence(static_cast<std::size_t>(std::max<uint64_t>(1, k_write_block / block_)) *
                                 static_cast<std::size_t>(channels_));
    uint64_t left = gap;
    while (left > 0) {
        const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, silence.size() / channels_));
        // write_int() moves frames_ and data_bytes_ itself, so only left is counted down here.
        if (write_int(silence.data(), n) != n) return -1;
        left -= static_cast<uint64_t>(n);
    }
    return frame;
}

status frame_writer::finish() {
    // A file closed without any frames still gets its header.
    if (!failed_ && !started_) (void)start();
    // The encoder may still hold codes for the last samples; they must be stored before complete()
    // so that data_bytes_ is final. A failure in put_coded() sets failed_, which the next test
    // catches.
    if (!failed_ && enc_) {
        scratch_.clear();
        enc_->finish(scratch_);
        (void)put_coded();
    }
    if (failed_) {
        out_->abandon();
        return status::write_failed;
    }
    // Runs once the counts are final. It can still refuse the file, as the HTK writer does when
    // frames_ is 0, and the sink is then abandoned.
    const status st = complete();
    if (st != status::ok) {
        failed_ = true;
        out_->abandon();
        return st;
    }
    if (!out_->commit()) {
        out_->abandon();
        return write_error();
    }
    return status::ok;
}

}  // namespace nb
