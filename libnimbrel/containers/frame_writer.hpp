// The write side shared by every container that stores its samples as one
// run of bytes: plain frames through a codec (PCM, float, A-law, u-law) or
// codes from a sample encoder (ADPCM and the like, codecs/coder.hpp), in
// blocks; the frame and byte counts, a limit on the data's size, frames
// skipped by nb_seek, and the sink's commit.
//
// A container derives from frame_writer and supplies the header (begin),
// the size limit of its data, and what follows the samples (complete).
#pragma once

#include <cstdint>
#include <memory>

#include "../codecs/codec.hpp"
#include "../codecs/coder.hpp"
#include "../file.hpp"
#include "../io/sink.hpp"

namespace nb {

// The sink for a write open of f; on failure null, with the open failed.
// For a format check (f.check_only) every check has passed when this is
// reached: it makes no file, sets f.check_passed and returns null.
std::unique_ptr<sink> create_sink(nb_file& f);

// Checks shared by the write opens.
// Whether format asks for little-endian samples; NB_ENDIAN_FILE gives the
// container's usual order (file_order_little).
bool little_endian_asked(uint32_t format, bool file_order_little);
// Fails the open: the container does not hold codec.
status refuse_codec(nb_file& f, uint16_t codec, const char* container);
// Fails the open unless f.info asks for 1 to max_channels channels and a
// rate of 1 to max_rate.
status check_shape(nb_file& f, int max_channels, const char* container, int32_t max_rate = INT32_MAX);

// Text item id for a field of at most width bytes (field names it for the
// log): the item up to any NUL, cut at a UTF-8 character boundary when it
// is longer, with a warning saying what was left out. Empty when unset.
std::string text_item_field(nb_file& f, int id, std::size_t width, const char* field);

// For samples laid out otherwise at the close (channel after channel): a
// second temporary file beside the one f writes, on the same file system,
// removed however the writing ends. Null, with the open failed, when it
// cannot be made.
std::unique_ptr<sink> create_scratch_sink(nb_file& f);
// Appends the frames of interleaved samples that from holds from its start
// (channels of per_sample bytes each) to the end of to, channel after
// channel; false on a read or write error of either.
bool append_columns(sink& from, sink& to, uint64_t frames, int channels, uint32_t per_sample);

class frame_writer : public file_writer {
public:
    // Plain frames of codec in the given byte order.
    frame_writer(nb_file& f, std::unique_ptr<sink> out, const codec_ops& codec, bool big_endian, int channels);
    // Codes from enc.
    frame_writer(nb_file& f, std::unique_ptr<sink> out, std::unique_ptr<sample_encoder> enc, int channels);

    int64_t write_int(const int32_t* in, int64_t frames) override;
    int64_t write_double(const double* in, int64_t frames) override;
    int64_t seek(int64_t frame) override;
    status finish() override;
    bool started() const override { return started_; }

protected:
    // Writes everything before the samples; false after a write error
    // (write_error() has then been called).
    virtual bool begin() = 0;
    // The most bytes of samples the container can hold.
    virtual uint64_t data_limit() const { return UINT64_MAX; }
    // The failure for samples beyond data_limit().
    virtual status too_large();
    // The most frames the container can count (where its bytes do not
    // bound them: codes of several bytes a frame, frames in packets).
    virtual uint64_t frame_limit() const { return UINT64_MAX; }
    // Writes what follows the samples and fixes the header's sizes. The
    // sink is committed afterwards by finish().
    virtual status complete() = 0;

    status write_error();
    // Appends bytes (a header in begin()); false after a write error,
    // which write_error() has then reported.
    bool put(const void* data, std::size_t n);
    // For a header of fixed size rewritten at the close with the true
    // counts: writes it over the file's first bytes and logs what the file
    // holds.
    status rewrite_front(const std::vector<uint8_t>& head);
    // Logs the frames and bytes written.
    void log_written();

    nb_file& f_;
    std::unique_ptr<sink> out_;
    const codec_ops* codec_;      // plain frames, or
    std::unique_ptr<sample_encoder> enc_;  // coded ones
    bool be_;
    int channels_;
    uint32_t block_;              // bytes per plain frame (1 for coded data)
    uint64_t frames_ = 0;         // frames written (skipped ones included)
    uint64_t data_bytes_ = 0;
    uint64_t data_offset_ = 0;    // where the samples begin, set by begin()

private:
    template <class Convert>
    int64_t write_frames(int64_t frames, Convert convert);
    int64_t write_coded(const int32_t* in, int64_t frames);
    bool put_coded();
    bool start();
    // Whether n more frames fit frame_limit(); fails the writing if not.
    bool frames_fit(uint64_t n);

    bool started_ = false;
    bool failed_ = false;
    std::vector<uint8_t> scratch_;
};

}  // namespace nb
