// Third-party libraries (the codecs, the XML parser and MD5), loaded when a
// file first needs one.
//
// The shared library links none of them: a run over WAV files never loads
// them, and a file that needs one that is missing fails to open with a clear
// error while every other file is read as usual. Each library is a
// lazy_library with a list of the functions this library calls. For each
// function the list declares, in namespace nb, a function pointer of the
// same name and type, so that code in namespace nb calls
// FLAC__stream_decoder_new() as it would call libFLAC itself, once the
// library's require() has succeeded.
//
// A file that uses a library: include the library's own header, then this
// one, declare the pointers with NB_LAZY_FUNCTIONS(list) inside namespace
// nb, and call require() before the first call (at open). To add a library
// or a function: extend or add a list below, add its lazy_library in
// loader.cpp, and for a new library its soname in libnimbrel/CMakeLists.txt
// (nimbrel_soname).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

namespace nb {

class lazy_library {
public:
    struct symbol {
        const char* name;
        void** slot;  // the function pointer to fill
    };
    constexpr lazy_library(const char* name, const char* soname, const symbol* symbols, std::size_t count)
        : name_(name), soname_(soname), symbols_(symbols), count_(count) {}
    lazy_library(const lazy_library&) = delete;
    lazy_library& operator=(const lazy_library&) = delete;

    // Loads the library and every function of its list, once per process
    // and safely from any thread. On failure returns false and sets why to
    // the library's name and the loader's reason, such as "libFLAC
    // (libFLAC.so.12: cannot open shared object file: No such file or
    // directory)". A failure is kept: the
    // library is not looked for again for every file. The why is meant for
    // status::library_missing, whose text names the failure.
    bool require(std::string& why);
    const char* name() const { return name_; }

    // Test hook: forgets the library and looks for it under another soname
    // at the next require() (null: the one it was built with).
    void reset_for_tests(const char* soname);

private:
    void clear_slots();

    const char* name_;
    const char* soname_;
    const char* built_soname_ = soname_;
    const symbol* symbols_;
    std::size_t count_;
    std::mutex mutex_;
    std::atomic<int> state_{0};  // 0 not tried, 1 loaded, 2 failed
    std::string error_;
};

extern lazy_library lib_flac;
extern lazy_library lib_vorbisfile;
extern lazy_library lib_opusfile;
extern lazy_library lib_gsm;
extern lazy_library lib_opusenc;
// libvorbisenc, with the libvorbis and libogg functions the encoder needs,
// found through libvorbisenc's own dependencies.
extern lazy_library lib_vorbisenc;
// expat, for the XML of iXML, axml and XMP chunks.
extern lazy_library lib_expat;
// libmd, for MD5 checksums of the sample data.
extern lazy_library lib_md;

}  // namespace nb

// The functions called of each library.
#define NB_LIBFLAC_FUNCTIONS(X)                                                                      \
    X(FLAC__stream_decoder_new) X(FLAC__stream_decoder_delete) X(FLAC__stream_decoder_finish)        \
    X(FLAC__stream_decoder_flush) X(FLAC__stream_decoder_get_state) X(FLAC__stream_decoder_reset)    \
    X(FLAC__stream_decoder_init_stream) X(FLAC__stream_decoder_init_ogg_stream)                      \
    X(FLAC__stream_decoder_process_single) X(FLAC__stream_decoder_process_until_end_of_metadata)     \
    X(FLAC__stream_decoder_process_until_end_of_stream) X(FLAC__stream_decoder_seek_absolute)        \
    X(FLAC__stream_decoder_set_md5_checking) X(FLAC__stream_decoder_set_metadata_respond_all)        \
    X(FLAC__stream_decoder_set_ogg_serial_number) X(FLAC__stream_decoder_get_decode_position)              \
    X(FLAC__stream_encoder_new) X(FLAC__stream_encoder_delete) X(FLAC__stream_encoder_set_channels)         \
    X(FLAC__stream_encoder_set_bits_per_sample) X(FLAC__stream_encoder_set_sample_rate)                     \
    X(FLAC__stream_encoder_set_compression_level)                                                           \
    X(FLAC__stream_encoder_set_streamable_subset) X(FLAC__stream_encoder_set_ogg_serial_number)             \
    X(FLAC__stream_encoder_set_metadata) X(FLAC__stream_encoder_init_stream)                                \
    X(FLAC__stream_encoder_init_ogg_stream) X(FLAC__stream_encoder_process_interleaved)                     \
    X(FLAC__stream_encoder_finish)
#define NB_LIBVORBISFILE_FUNCTIONS(X)                                                                  \
    X(ov_clear) X(ov_comment) X(ov_info) X(ov_open_callbacks) X(ov_test_callbacks) X(ov_test_open)     \
    X(ov_pcm_seek) X(ov_pcm_seek_page) X(ov_raw_seek) X(ov_pcm_total) X(ov_raw_total) X(ov_pcm_tell)   \
    X(ov_raw_tell) X(ov_read_float) X(ov_seekable) X(ov_serialnumber) X(ov_streams) X(ov_bitrate)      \
    X(ov_time_total)
#define NB_LIBOPUSFILE_FUNCTIONS(X)                                                                    \
    X(op_open_callbacks) X(op_test_callbacks) X(op_test_open) X(op_free) X(op_head) X(op_tags)         \
    X(op_link_count) X(op_serialno) X(op_channel_count) X(op_seekable) X(op_pcm_seek) X(op_raw_seek)   \
    X(op_pcm_total) X(op_raw_total) X(op_pcm_tell) X(op_raw_tell) X(op_read_float) X(op_read)          \
    X(op_bitrate) X(op_current_link)
#define NB_LIBOPUSENC_FUNCTIONS(X)                                                                     \
    X(ope_comments_create) X(ope_comments_destroy) X(ope_comments_add) X(ope_encoder_create_callbacks) \
    X(ope_encoder_write_float) X(ope_encoder_drain) X(ope_encoder_destroy) X(ope_encoder_ctl) X(ope_strerror)
#define NB_LIBVORBISENC_FUNCTIONS(X)                                                                   \
    X(vorbis_info_init) X(vorbis_info_clear) X(vorbis_encode_init_vbr) X(vorbis_comment_init)          \
    X(vorbis_comment_add_tag) X(vorbis_comment_clear) X(vorbis_analysis_init) X(vorbis_block_init)     \
    X(vorbis_block_clear) X(vorbis_dsp_clear) X(vorbis_analysis_headerout) X(vorbis_analysis_buffer)   \
    X(vorbis_analysis_wrote) X(vorbis_analysis_blockout) X(vorbis_analysis) X(vorbis_bitrate_addblock) \
    X(vorbis_bitrate_flushpacket) X(ogg_stream_init) X(ogg_stream_clear) X(ogg_stream_packetin)        \
    X(ogg_stream_pageout) X(ogg_stream_flush)
#define NB_LIBGSM_FUNCTIONS(X) X(gsm_create) X(gsm_destroy) X(gsm_option) X(gsm_decode) X(gsm_encode)
#define NB_LIBEXPAT_FUNCTIONS(X)                                                                         \
    X(XML_ParserCreate) X(XML_ParserFree) X(XML_SetUserData) X(XML_SetElementHandler)                    \
    X(XML_SetCharacterDataHandler) X(XML_SetStartDoctypeDeclHandler) X(XML_SetEntityDeclHandler)         \
    X(XML_SetParamEntityParsing) X(XML_Parse) X(XML_StopParser) X(XML_GetCurrentLineNumber)              \
    X(XML_GetErrorCode) X(XML_ErrorString)
#define NB_LIBMD_FUNCTIONS(X) X(MD5Init) X(MD5Update) X(MD5Final)

#define NB_LAZY_DECLARE_ONE(fn) extern decltype(&::fn) fn;
// Declares the function pointers of a list (inside namespace nb).
#define NB_LAZY_FUNCTIONS(list) list(NB_LAZY_DECLARE_ONE)
