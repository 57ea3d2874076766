// Writing Ogg Opus streams through libopusenc: samples at any rate (the
// encoder resamples to Opus's 48 kHz and the header keeps the input rate),
// 1 to 8 channels (mapping family 0 for mono and stereo, 1 for more), the
// text items as comments, and a bit rate setting.
#include <opusenc.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../format_names.hpp"
#include "../loader.hpp"
#include "frame_writer.hpp"
#include "xiph_io.hpp"
#include "xiph_write.hpp"

namespace nb {

// Turns sample blocks into an Ogg Opus file. opus_open_write checks the request and installs an
// opus_writer, but the encoder is made only when the first samples arrive, so text items and the
// bit rate can be set until then. Each write converts its samples to float and feeds them to the
// encoder, which passes finished pages back through on_write to the sink. finish drains the
// encoder and commits the file; failed_ carries a failure from any step to the later calls.
NB_LAZY_FUNCTIONS(NB_LIBOPUSENC_FUNCTIONS)

namespace {

class opus_writer final : public file_writer {
public:
    opus_writer(nb_file& f, std::unique_ptr<sink> out) : f_(f), out_(std::move(out)) {}
    // The encoder is destroyed in the body, while out_, which its callbacks write to, still
    // exists; members are destroyed only after the body has run.
    ~opus_writer() override {
        if (enc_ != nullptr) ope_encoder_destroy(enc_);
        if (comments_ != nullptr) ope_comments_destroy(comments_);
    }

    int64_t write_int(const int32_t* in, int64_t frames) override {
        // Full scale becomes -1 to 1: 1073741824 gives 0.5 and the lowest integer gives exactly
        // -1. The division is done in double and rounded to float once.
        return encode(frames, [&](std::size_t i) { return static_cast<float>(in[i] / 2147483648.0); });
    }
    int64_t write_double(const double* in, int64_t frames) override {
        return encode(frames, [&](std::size_t i) { return encoder_input(in[i]); });
    }
    int64_t seek(int64_t frame) override { return failed_ ? -1 : encode_silence(*this, frames_, frame, f_.info.channels); }
    // start() hands the comments to the encoder once, so text set after it would not reach the
    // file.
    bool strings_settable() const override { return !started_; }
    bool started() const override { return started_; }
    bool takes_setting(int cmd) const override { return cmd == NB_CMD_SET_BITRATE; }
    status finish() override {
        // libopusenc cannot end a stream it was given no samples for: its
        // drain then reads memory it never set, and may stop the process
        // on one of its own assertions.
        if (!failed_ && frames_ == 0) {
            out_->abandon();
            failed_ = true;
            return fail(f_, status::no_data,
                        "no samples were written, and the Opus encoder library cannot make a stream of none");
        }
        if (!failed_ && !started_) (void)start();
        if (!failed_) {
            // The encoder still holds buffered samples here; draining pushes them through
            // on_write, so it must come before the commit.
            const int e = ope_encoder_drain(enc_);
            if (e != OPE_OK) (void)failed(e);
        }
        return commit_encoded(f_, *out_, failed_, frames_);
    }

private:
    // libopusenc takes 0 as success and anything else as a failed write, the reverse of the sink's
    // bool.
    static int on_write(void* self, const unsigned char* p, opus_int32 n) {
        return static_cast<opus_writer*>(self)->out_->write(p, static_cast<std::size_t>(n)) ? 0 : 1;
    }
    static int on_close(void*) { return 0; }

    status failed(int e) { return encoder_failed(f_, *out_, failed_, "the Opus encoder stopped: %s", ope_strerror(e)); }

    // Runs once, from the first write that has frames. A false return means the failure has
    // already been recorded through failed().
    bool start() {
        started_ = true;
        comments_ = ope_comments_create();
        if (comments_ == nullptr) return (void)failed(OPE_ALLOC_FAIL), false;
        for (const std::string& c : vorbis_comments_of(f_.meta)) {
            // Splits at the first equals sign: "TITLE=Song" has eq 5, so the name is "TITLE" and
            // the value starts at offset 6. Values may hold further equals signs.
            const auto eq = c.find('=');
            // libopusenc names itself as the encoder; the software item
            // stays the caller's.
            if (c.compare(0, eq, "ENCODER") == 0 && !f_.meta.has_string[NB_STR_SOFTWARE]) continue;
            ope_comments_add(comments_, c.substr(0, eq).c_str(), c.c_str() + eq + 1);
        }
        static const OpusEncCallbacks k_callbacks = {on_write, on_close};
        const int channels = f_.info.channels;
        int e = OPE_OK;
        // The encoder keeps this as the callbacks' user data, so the writer must stay at one
        // address while enc_ lives.
        enc_ = ope_encoder_create_callbacks(&k_callbacks, this, comments_, f_.info.samplerate, channels,
                                            channels <= 2 ? 0 : 1, &e);
        if (enc_ == nullptr) return (void)failed(e), false;
        if (f_.settings.bitrate > 0) {
            // The value travels through a variable argument list that is read back as opus_int32,
            // so the cast must stay. Zero or a negative setting leaves the library's own choice.
            e = ope_encoder_ctl(enc_, OPUS_SET_BITRATE_REQUEST, static_cast<opus_int32>(f_.settings.bitrate));
            if (e != OPE_OK) return (void)failed(e), false;
        }
        f_.log.line("Writing Ogg Opus: %d channels, %d Hz input, %s", channels, f_.info.samplerate,
                    f_.settings.bitrate > 0 ? (std::to_string(f_.settings.bitrate) + " bits a second").c_str()
                                            : "the encoder's bit rate");
        return true;
    }

    template <class Sample>
    int64_t encode(int64_t frames, Sample sample) {
        // An empty write returns before start(), so it neither creates the encoder nor closes the
        // time for setting text.
        if (failed_ || frames <= 0) return 0;
        if (!started_ && !start()) return 0;
        const int64_t done = encode_in_chunks(frames, f_.info.channels, buf_, sample, [&](std::vector<float>& b, int64_t n) {
            // n counts frames, not single samples: 960 stereo frames are 1920 floats in b.
            const int e = ope_encoder_write_float(enc_, b.data(), static_cast<int>(n));
            if (e == OPE_OK) return true;
            (void)failed(e);
            return false;
        });
        frames_ += static_cast<uint64_t>(done);
        return done;
    }

    nb_file& f_;
    std::unique_ptr<sink> out_;
    OggOpusComments* comments_ = nullptr;
    OggOpusEnc* enc_ = nullptr;
    bool started_ = false;
    bool failed_ = false;
    // Frames encoded so far: the position seek() works from, and the test in finish() for an empty
    // stream.
    uint64_t frames_ = 0;
    std::vector<float> buf_;
};

}  // namespace

status opus_open_write(nb_file& f) {
    if (f.info.channels < 1 || f.info.channels > 8)
        return fail(f, status::bad_channels, "%d channels were asked for; Ogg Opus is written with 1 to 8", f.info.channels);
    if (f.info.samplerate < 1 || f.info.samplerate > 768000)
        return fail(f, status::bad_rate, "a rate of %d frames a second was asked for; Ogg Opus takes 1 to 768000",
                    f.info.samplerate);
    std::string why;
    // The library is checked before the sink is created, so a missing encoder is reported without
    // an output being opened.
    if (!lib_opusenc.require(why)) return fail(f, status::library_missing, "%s", why.c_str());
    std::unique_ptr<sink> out = create_sink(f);
    if (!out) return status::cannot_create;
    f.update_strings = k_all_text_items;
    f.writer = std::make_unique<opus_writer>(f, std::move(out));
    return status::ok;
}

}  // namespace nb
