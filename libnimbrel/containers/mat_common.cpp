/*
 * Turns the matrices found in a MATLAB file into a sound stream, and lays out such a file when
 * sound is written. On reading, mat_setup takes the rate from one matrix, decides which side of
 * the sample matrix counts frames, trims it to the bytes present and picks a stream for the
 * layout. On writing, mat_sinks opens the outputs, begin puts a provisional head before a single
 * channel, and complete writes the head with the final counts, then the tail. Several channels
 * wait in a scratch file until complete, since a column's place depends on the frame count.
 */
#include "mat_common.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "../format_names.hpp"
#include "../io/reader.hpp"
#include "../io/sink.hpp"
#include "../streams/planar_stream.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

// More columns than this are not taken for channels.
constexpr uint64_t k_mat_max_channels = k_mat_write_max_channels;

// Maps a stored number type to its codec; 0 means there is none, and mat_setup then refuses the
// matrix. u16, u32 and the 64-bit integers end there, though mat_first_value still accepts them
// for the sample rate.
uint16_t mat_codec(mat_num n) {
    switch (n) {
    case mat_num::i8: return NB_FORMAT_PCM_S8;
    case mat_num::u8: return NB_FORMAT_PCM_U8;
    case mat_num::i16: return NB_FORMAT_PCM_16;
    case mat_num::i32: return NB_FORMAT_PCM_32;
    case mat_num::f32: return NB_FORMAT_FLOAT;
    case mat_num::f64: return NB_FORMAT_DOUBLE;
    default: return 0;
    }
}

// Names match exactly, case included, and the first of duplicates wins. The result points into
// vars, so the vector must stay unchanged while it is used.
const mat_matrix* mat_find(const std::vector<mat_matrix>& vars, const char* name) {
    for (const auto& v : vars)
        if (v.name == name) return &v;
    return nullptr;
}

// The first number of a matrix as a double; false if it is not there.
bool mat_first_value(nb_file& f, const mat_matrix& m, bool be, double& out) {
    // n is at most 8, so b has room for the widest type, and 0 marks a matrix that is not numeric.
    // m.bytes counts what the file really holds, so a value cut short is refused before it is
    // read.
    const unsigned n = mat_num_bytes(m.num);
    uint8_t b[8];
    if (n == 0 || m.bytes < n || !f.src->read_exact(m.offset, b, n)) return false;
    reader r(b, n, be);
    // The unsigned results are cast to the signed type of the same width before widening, so the
    // i16 bits 0xFFFF give -1 and not 65535. 64-bit integers beyond 2^53 may be rounded in the
    // double.
    switch (m.num) {
    case mat_num::i8: out = static_cast<int8_t>(r.u8()); break;
    case mat_num::u8: out = r.u8(); break;
    case mat_num::i16: out = static_cast<int16_t>(r.u16()); break;
    case mat_num::u16: out = r.u16(); break;
    case mat_num::i32: out = static_cast<int32_t>(r.u32()); break;
    case mat_num::u32: out = r.u32(); break;
    case mat_num::i64: out = static_cast<double>(static_cast<int64_t>(r.u64())); break;
    case mat_num::u64: out = static_cast<double>(r.u64()); break;
    case mat_num::f32: out = r.f32(); break;
    case mat_num::f64: out = r.f64(); break;
    default: return false;
    }
    return true;
}

}  // namespace

unsigned mat_num_bytes(mat_num n) {
    switch (n) {
    case mat_num::i8: case mat_num::u8: return 1;
    case mat_num::i16: case mat_num::u16: return 2;
    case mat_num::i32: case mat_num::u32: case mat_num::f32: return 4;
    case mat_num::i64: case mat_num::u64: case mat_num::f64: return 8;
    default: return 0;
    }
}

const char* mat_num_name(mat_num n) {
    switch (n) {
    case mat_num::i8: return "int8";
    case mat_num::u8: return "uint8";
    case mat_num::i16: return "int16";
    case mat_num::u16: return "uint16";
    case mat_num::i32: return "int32";
    case mat_num::u32: return "uint32";
    case mat_num::i64: return "int64";
    case mat_num::u64: return "uint64";
    case mat_num::f32: return "single";
    case mat_num::f64: return "double";
    default: return "not numeric";
    }
}

status mat_setup(nb_file& f, const std::vector<mat_matrix>& vars, bool be, uint32_t container, uint32_t endian_bits,
                 const char* why_missing) {
    // The text is printed through %s at the end of two messages, so a null becomes an empty string
    // first.
    const char* extra = why_missing ? why_missing : "";
    const mat_matrix* rate_var = mat_find(vars, "samplerate");
    if (rate_var == nullptr)
        return fail(f, status::malformed, "the file has no variable 'samplerate', so its sample rate is unknown%s", extra);
    double rate = 0;
    // mat_first_value also fails for a matrix that is not numeric and for a value the file does
    // not hold in full, so those cases share this error with the empty matrix.
    if (rate_var->rows * rate_var->cols == 0 || !mat_first_value(f, *rate_var, be, rate))
        return fail(f, status::bad_rate, "the variable 'samplerate' holds no number");
    if (rate_var->rows != 1 || rate_var->cols != 1)
        f.log.warning("'samplerate' is a %llux%llu matrix, not a scalar; its first value is used",
                      static_cast<ull>(rate_var->rows), static_cast<ull>(rate_var->cols));
    // Written as a negation so that NaN, for which rate >= 1.0 is false, is refused too. The upper
    // bound is the largest int32_t, so the rounding below stays in range.
    if (!(rate >= 1.0) || rate > 2147483647.0)
        return fail(f, status::bad_rate, "the variable 'samplerate' is %g, not a usable sample rate", rate);
    // Halves round away from zero: 22050.5 becomes 22051, which differs from the double and so
    // brings the warning.
    const int32_t whole_rate = static_cast<int32_t>(std::lround(rate));
    if (whole_rate != rate) f.log.warning("the sample rate %g is not a whole number; it is taken as %d", rate, whole_rate);
    f.log.line("Sample rate : %d (from 'samplerate', %s)", whole_rate, mat_num_name(rate_var->num));

    const mat_matrix* wave = mat_find(vars, "wavedata");
    if (wave == nullptr) {
        // Any other numeric matrix of more than one value holds the sound.
        for (const auto& v : vars)
            if (&v != rate_var && v.num != mat_num::none && v.rows * v.cols > 1) {
                // The first match in the order of vars wins, even if its number type has no codec;
                // it is then refused below, not passed over. Asking for more than one value keeps
                // lone scalars from being taken for sound.
                wave = &v;
                break;
            }
        if (wave == nullptr)
            return fail(f, status::no_data, "the file has no variable 'wavedata' nor any other matrix of samples%s", extra);
        f.log.line("There is no variable 'wavedata'; the samples are taken from '%s'", wave->name.c_str());
    }
    // This concerns a 'wavedata' that is not numeric, as the search above skips such matrices.
    // Once that name exists, no other matrix is tried.
    if (wave->num == mat_num::none)
        return fail(f, status::unsupported, "the variable '%s' is not a numeric matrix, so it holds no samples",
                    wave->name.c_str());
    const uint16_t codec = mat_codec(wave->num);
    if (codec == 0)
        return fail(f, status::unsupported, "the samples in '%s' are %s numbers, which this library does not read",
                    wave->name.c_str(), mat_num_name(wave->num));
    // offset and bytes describe the real part alone, so a complex matrix is decoded like a real
    // one.
    if (wave->complex) f.log.warning("'%s' is complex; its imaginary part is ignored", wave->name.c_str());
    const codec_ops* ops = find_codec(codec);
    if (ops == nullptr) return fail(f, status::unsupported);

    // Rows are frames and columns channels; a row vector, or a matrix with
    // more columns than any sound has channels, is read the other way.
    uint64_t frames = wave->rows, channels = wave->cols;
    bool planar = true;
    // A 1x48000 matrix becomes 48000 frames of one channel, and 2x48000, with more than 1024
    // columns, 48000 frames of two. A 2x500 matrix stays 2 frames of 500 channels. When the sides
    // are swapped the samples are already interleaved, because the numbers of one column lie side
    // by side.
    if (channels > k_mat_max_channels || (wave->rows == 1 && wave->cols > 1)) {
        frames = wave->cols;
        channels = wave->rows;
        planar = false;  // column-major: each column is one frame
        f.log.line("'%s' is %llux%llu: read as %llu channels (rows) of %llu frames (columns)", wave->name.c_str(),
                   static_cast<ull>(wave->rows), static_cast<ull>(wave->cols), static_cast<ull>(channels),
                   static_cast<ull>(frames));
    } else {
        f.log.line("'%s' is %llux%llu: read as %llu frames (rows) of %llu channels (columns)", wave->name.c_str(),
                   static_cast<ull>(wave->rows), static_cast<ull>(wave->cols), static_cast<ull>(frames),
                   static_cast<ull>(channels));
    }
    // Has to come before the truncation check, which divides by channels.
    if (channels == 0 || frames == 0) return fail(f, status::no_data, "'%s' is an empty matrix", wave->name.c_str());
    // Reached when both sides exceed the limit, as with 2000x3000, since the swap has then brought
    // in a row count that is also too large.
    if (channels > k_mat_max_channels)
        return fail(f, status::bad_channels, "'%s' is %llux%llu, more channels than the %llu this library reads",
                    wave->name.c_str(), static_cast<ull>(wave->rows), static_cast<ull>(wave->cols),
                    static_cast<ull>(k_mat_max_channels));

    // Frames that are really in the file; counts compared by division.
    const uint64_t per_sample = ops->bytes_per_sample;
    // Integer division drops a number that is cut off in the middle.
    const uint64_t samples_there = wave->bytes / per_sample;
    if (samples_there / channels < frames) {
        uint64_t kept = samples_there / channels;
        if (planar && channels > 1) {
            // Stored channel after channel: the last channel is the one cut short.
            const uint64_t before_last = (channels - 1) * frames;  // at most 1024 x 2^32: no overflow
            // With a 1000x2 matrix and 1500 samples there, before_last is 1000, so the second
            // channel has 500 samples and 500 frames are read from both. With 1000 samples or
            // fewer nothing of it is left and the open fails.
            if (samples_there <= before_last)
                return fail(f, status::truncated,
                            "'%s' needs %llu frames of %llu channels stored channel after channel, the file holds only "
                            "%llu samples: the last channel is missing",
                            wave->name.c_str(), static_cast<ull>(frames), static_cast<ull>(channels),
                            static_cast<ull>(samples_there));
            kept = samples_there - before_last;
        }
        f.log.warning("'%s' needs %llu frames, the file holds %llu; reading %llu", wave->name.c_str(),
                      static_cast<ull>(frames), static_cast<ull>(kept), static_cast<ull>(kept));
        frames = kept;
    }
    // Keeps the cast to int64_t below exact, and leaves room to multiply frames by up to 16
    // without overflow.
    if (frames > static_cast<uint64_t>(INT64_MAX) / 16) return fail(f, status::too_large);

    f.info.frames = static_cast<int64_t>(frames);
    f.info.samplerate = whole_rate;
    f.info.channels = static_cast<int32_t>(channels);
    f.info.format = static_cast<int32_t>(container | codec | endian_bits);
    f.info.sections = 1;
    f.info.seekable = 1;
    // A single column is contiguous, so pcm_stream reads it as frames of one sample. The planar
    // stream takes the distance between channels from wave->rows, not from the trimmed frames: in
    // the 1000x2 case with 16-bit numbers the second channel still starts 2000 bytes after the
    // first.
    if (planar && channels > 1)
        f.stream = std::make_unique<planar_stream>(*f.src, *ops, be, static_cast<int>(channels), wave->offset,
                                                   f.info.frames, wave->rows * per_sample);
    else
        f.stream = std::make_unique<pcm_stream>(*f.src, *ops, be, static_cast<int>(channels), wave->offset, f.info.frames,
                                                static_cast<uint32_t>(channels * per_sample));
    return status::ok;
}

// ---- writing

bool mat_sinks(nb_file& f, std::unique_ptr<sink>& file, std::unique_ptr<sink>& scratch) {
    file = create_sink(f);
    if (!file) return false;
    // A scratch left null for one channel is what makes mat_writer write straight to the new file.
    // If the scratch file cannot be made, the caller still owns the file opened above.
    if (f.info.channels > 1) {
        scratch = create_scratch_sink(f);
        if (!scratch) return false;
    }
    return true;
}

// The base is built before file_, so the order of the moves matters. With a scratch sink the base
// takes that and file_ the new file; without one the base takes the new file and file_ ends up
// null. The other methods read a null file_ as a sign that out_ is already the new file.
mat_writer::mat_writer(nb_file& f, std::unique_ptr<sink> file, std::unique_ptr<sink> scratch, const codec_ops& codec,
                       bool be)
    : frame_writer(f, scratch ? std::move(scratch) : std::move(file), codec, be, f.info.channels), file_(std::move(file)) {}

bool mat_writer::begin() {
    f_.log.line("Writing %s: %d channels, %d Hz, 'wavedata' of %s samples%s", f_.container->name, channels_,
                f_.info.samplerate, codec_long_name(codec_->codec),
                file_ ? ", laid out channel after channel at the close" : "");
    if (file_) return true;  // the scratch file holds the samples alone
    // The counts are not known yet, so a head with zeros holds the place that complete overwrites
    // at offset 0.
    const std::vector<uint8_t> h = head(0, 0);
    if (out_->write(h.data(), h.size())) return true;
    (void)write_error();
    return false;
}

// Copies the interleaved samples of the scratch file into the new file,
// each channel's column in one run.
bool mat_writer::lay_out_columns() {
    // out_ is the scratch file here and file_ the target, so this has to run after the head is in
    // file_ and before complete swaps the two.
    return append_columns(*out_, *file_, frames_, channels_, codec_->bytes_per_sample);
}

status mat_writer::complete() {
    const char* name = f_.container->name;
    if (frames_ == 0)
        return fail(f_, status::no_data, "no samples were written, and a %s file cannot hold a sound of 0 frames "
                    "(its 'wavedata' would be an empty matrix)", name);
    // mat_setup follows the same rule: it would read a 1x2 matrix back as two frames of one
    // channel.
    if (frames_ == 1 && channels_ > 1)
        return fail(f_, status::no_data, "one frame of %d channels was written; stored as a 1x%d matrix, readers take "
                    "it for %d frames of one channel, so a %s file needs at least two frames of them", channels_,
                    channels_, channels_, name);
    const std::vector<uint8_t> h = head(frames_, data_bytes_);
    if (file_) {
        const bool ok = file_->write(h.data(), h.size()) && lay_out_columns();
        if (!ok) {
            // Either file's failure, as a sentence about it.
            sink& bad = file_->failed() ? *file_ : *out_;
            // The copy can fail without either sink being marked as failed; the fixed text covers
            // that case.
            return fail(f_, status::write_failed, "%s",
                        bad.failed() ? bad.error().c_str() : "the samples could not be read back from the scratch file");
        }
        // After the swap out_ is the new file and file_ the scratch file, so abandon and reset act
        // on the scratch file and the tail below goes to the new one.
        std::swap(out_, file_);
        file_->abandon();
        file_.reset();
    } else if (!out_->write_at(0, h.data(), h.size())) {
        return write_error();
    }
    const std::vector<uint8_t> t = tail(data_bytes_);
    if (!t.empty() && !out_->write(t.data(), t.size())) return write_error();
    log_written();
    return status::ok;
}

}  // namespace nb
