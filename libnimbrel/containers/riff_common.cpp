/*
 * Turns the chunks of a WAVE-family file into a sample stream and metadata. A container's reader
 * passes each chunk it walks to riff_scan_chunk, which gathers the format, the place of the
 * samples and the frame count in a riff_scan and sends the rest to the metadata parsers. After the
 * walk riff_finish_scan insists on a format and data, and setup_wave_stream either hands the
 * coding to a decoder found by its tag or builds a plain sample stream. As the stream is built
 * last, 'fmt ' and 'fact' may also follow 'data'.
 */
#include "riff_common.hpp"

#include <algorithm>
#include <cstring>

#include "../io/reader.hpp"
#include "../io/text.hpp"

namespace nb {

namespace {

// These names serve the log and error messages. A tag listed here is not thereby readable: that is
// decided by k_wave_decoders and the switch in setup_wave_stream.
struct tag_name {
    uint16_t tag;
    const char* name;
};
constexpr tag_name k_tag_names[] = {
    {0x0001, "PCM"},
    {0x0002, "Microsoft ADPCM"},
    {0x0003, "IEEE float"},
    {0x0006, "A-law"},
    {0x0007, "u-law"},
    {0x0010, "OKI ADPCM"},
    {0x0011, "IMA ADPCM"},
    {0x0014, "G.723 ADPCM"},
    {0x0016, "ITU G.723 ADPCM"},
    {0x0017, "Dialogic OKI ADPCM"},
    {0x0022, "DSP Group TrueSpeech"},
    {0x0031, "GSM 6.10"},
    {0x0040, "G.721 ADPCM"},
    {0x0042, "G.723.1"},
    {0x0045, "G.726 ADPCM"},
    {0x0050, "MPEG audio"},
    {0x0055, "MPEG Layer 3"},
    {0x0064, "G.726 ADPCM"},
    {0x0065, "G.722 ADPCM"},
    {0x0092, "Dolby AC-3 over S/PDIF"},
    {0x00FF, "AAC"},
    {0x0101, "IBM u-law"},
    {0x0102, "IBM A-law"},
    {0x0103, "IBM ADPCM"},
    {0x0160, "Windows Media Audio 1"},
    {0x0161, "Windows Media Audio 2"},
    {0x0162, "Windows Media Audio Pro"},
    {0x0163, "Windows Media Audio Lossless"},
    {0x1610, "HE-AAC"},
    {0x2000, "Dolby AC-3"},
    {0x2001, "DTS"},
    {0x674F, "Ogg Vorbis (mode 1)"},
    {0x6750, "Ogg Vorbis (mode 2)"},
    {0x6751, "Ogg Vorbis (mode 3)"},
    {0x676F, "Ogg Vorbis (mode 1+)"},
    {0x6770, "Ogg Vorbis (mode 2+)"},
    {0x6771, "Ogg Vorbis (mode 3+)"},
    {0xF1AC, "FLAC"},
    {0xFFFE, "extensible"},
};

// The GUID of an extensible sub-format is the format tag in its first two
// bytes followed by this fixed tail (KSDATAFORMAT_SUBTYPE_*).
constexpr uint8_t k_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Ambisonic B-format sub-formats use another tail.
constexpr uint8_t k_ambisonic_tail[14] = {0x00, 0x00, 0x21, 0x07, 0xD3, 0x11, 0x86,
                                          0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};

// Links an INFO item to its label in the log and to its place in the file's text items. A
// string_id other than 0 is used as an index into f.meta.strings and f.meta.has_string, so it must
// lie within both.
struct info_name {
    const char* id;
    const char* name;
    int string_id;  // text item id, 0 when the library keeps it only in the log
};
constexpr info_name k_info_names[] = {
    {"INAM", "title", 1},        {"ICOP", "copyright", 2}, {"ISFT", "software", 3},  {"IART", "artist", 4},
    {"ICMT", "comment", 5},      {"ICRD", "date", 6},      {"IPRD", "album", 7},     {"IGNR", "genre", 8},
    {"IKEY", "keywords", 0},     {"ISBJ", "subject", 0},   {"IENG", "engineer", 0},  {"ITCH", "technician", 0},
    {"ISRC", "source", 0},       {"ISRF", "source form", 0}, {"ITRK", "track", 0},   {"IPRT", "part", 0},
    {"IARL", "archival location", 0}, {"ICMS", "commissioned", 0}, {"IMED", "medium", 0},
    {"ILNG", "language", 0},     {"ISMP", "SMPTE time", 0}, {"IDIT", "digitisation date", 0},
};

}  // namespace

// Gives a word for unlisted tags too, so the result can go straight into a %s.
const char* wave_tag_name(uint16_t tag) {
    for (const auto& t : k_tag_names)
        if (t.tag == tag) return t.name;
    return "unknown";
}

// The reverse of the lookup in parse_list. Without the test for 0, an id of 0 would match the
// first item that is kept in the log alone, 'IKEY'. An id that no row has gives null.
const char* info_id_for_string(int id) {
    for (const auto& n : k_info_names)
        if (n.string_id == id && id != 0) return n.id;
    return nullptr;
}

status parse_fmt(nb_file& f, const chunk_info& c, bool be, wave_format& out) {
    // Room for the longest layout read here: 16 bytes of fixed fields, 2 for the extra size and 22
    // for the extensible part. The extra bytes are read again from the file below, since other
    // formats may have more of them.
    uint8_t buf[40] = {};
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(c.usable, sizeof buf));
    if (c.usable < 16 || f.src->read_at(c.data_offset, buf, want) != want)
        return fail(f, status::malformed, "the 'fmt ' chunk holds %llu bytes, fewer than the 16 of a format",
                    static_cast<unsigned long long>(c.usable));
    reader r(buf, want, be);
    out.tag = r.u16();
    out.channels = r.u16();
    out.rate = r.u32();
    out.byte_rate = r.u32();
    out.block_align = r.u16();
    out.bits = r.u16();
    f.log.put_field("Format tag", "0x", nb::hex_digits(out.tag, 4), " (", wave_tag_name(out.tag), ")");
    f.log.put_field("Channels", out.channels);
    f.log.put_field("Sample rate", out.rate);
    f.log.put_field("Byte rate", out.byte_rate);
    f.log.put_field("Block align", out.block_align);
    f.log.put_field("Bits/sample", out.bits);
    // A 16-byte format has no extra size; extra then stays as the caller passed it.
    if (c.usable >= 18) {
        const uint16_t cb = r.u16();
        const uint64_t room = c.usable - 18;
        f.log.field("Extra bytes", "%u", cb);
        if (cb > room)
            f.log.warning("the format's extra size of %u bytes is more than the %llu left in 'fmt '", cb,
                          static_cast<unsigned long long>(room));
        // The smallest of the claimed size, the bytes left and a cap of 1024. A 30-byte chunk that
        // claims 22 has room for 12, so 12 are kept, and an extensible format is then refused for
        // having fewer than 22.
        const std::size_t keep = static_cast<std::size_t>(std::min<uint64_t>({cb, room, 1024}));
        out.extra.resize(keep);
        // After a short read extra is emptied, so that the zeros from resize are not taken for
        // settings of the format.
        if (keep && f.src->read_at(c.data_offset + 18, out.extra.data(), keep) != keep) out.extra.clear();
    }
    // The 22 bytes are 2 of valid bits, 4 of channel mask and 16 of GUID. They sit at the start of
    // extra; a longer one is accepted and its remainder ignored here.
    if (out.tag == k_tag_extensible) {
        if (out.extra.size() < 22)
            return fail(f, status::malformed,
                        "the extensible format has %zu extra bytes, fewer than the 22 it needs", out.extra.size());
        reader x(out.extra.data(), out.extra.size(), be);
        out.extensible = true;
        out.valid_bits = x.u16();
        out.channel_mask = x.u32();
        uint8_t guid[16];
        x.bytes(guid, 16);
        out.sub_tag = be ? load_u16be(guid) : load_u16le(guid);
        // Both kinds of GUID carry the format tag in their first two bytes and differ in the tail,
        // so sub_tag names the coding either way.
        const bool standard = std::memcmp(guid + 2, k_guid_tail, 14) == 0;
        const bool ambisonic = std::memcmp(guid + 2, k_ambisonic_tail, 14) == 0;
        f.log.field("Valid bits", "%u", out.valid_bits);
        f.log.field("Channel mask", "0x%08X", out.channel_mask);
        f.log.field("Sub-format", "0x%04X (%s)%s", out.sub_tag, wave_tag_name(out.sub_tag),
                    ambisonic ? ", ambisonic B-format" : "");
        if (!standard && !ambisonic) {
            char text[40];
            // The first three GUID fields are stored low byte first, so their bytes are printed in
            // reverse; the last eight go in file order. 32 digits, 4 hyphens and the ending zero
            // take 37 of the 40 bytes.
            std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                          guid[3], guid[2], guid[1], guid[0], guid[5], guid[4], guid[7], guid[6], guid[8], guid[9],
                          guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
            return fail(f, status::unsupported, "the extensible sub-format {%s} is not one this library reads", text);
        }
    }
    return status::ok;
}

namespace {
// Decoders of compressed WAVE data, added by their own files.
const wave_decoder k_wave_decoders[] = {
    {0, nullptr},
    {k_tag_ima_adpcm, wave_ima_adpcm_setup},
    {k_tag_ms_adpcm, wave_ms_adpcm_setup},
    {k_tag_gsm610, wave_gsm610_setup},
    {k_tag_g721, wave_g72x_setup},
    {k_tag_g723, wave_g72x_setup},
    {k_tag_g726, wave_g72x_setup},
    {k_tag_g726_alt, wave_g72x_setup},
    {k_tag_oki_adpcm, wave_vox_setup},
    {k_tag_dialogic_oki, wave_vox_setup},
    {0x674F, wave_vorbis_setup},
    {0x6750, wave_vorbis_setup},
    {0x6751, wave_vorbis_setup},
    {0x676F, wave_vorbis_setup},
    {0x6770, wave_vorbis_setup},
    {0x6771, wave_vorbis_setup},
};
}  // namespace

// The test of setup passes over the {0, nullptr} row, which would otherwise match tag 0 and lead
// to a call through null. The result points into a static table, so the caller does not own it.
const wave_decoder* find_wave_decoder(uint16_t tag) {
    for (const auto& d : k_wave_decoders)
        if (d.setup != nullptr && d.tag == tag) return &d;
    return nullptr;
}

status setup_wave_stream(nb_file& f, const wave_format& fmt, const wave_data& data, bool be, uint32_t container) {
    // Has to come before the arithmetic below, which divides by the channels and by a block made
    // from them. The upper limit on the rate is there because f.info.samplerate is a signed 32-bit
    // value.
    if (fmt.channels == 0) return fail(f, status::bad_channels, "the format gives 0 channels");
    if (fmt.rate == 0) return fail(f, status::bad_rate, "the format gives a sample rate of 0");
    if (fmt.rate > 0x7FFFFFFFu) return fail(f, status::bad_rate, "the sample rate %u is out of range", fmt.rate);

    const uint16_t coding = fmt.coding();
    f.info.samplerate = static_cast<int32_t>(fmt.rate);
    f.info.channels = fmt.channels;
    f.info.sections = 1;
    f.info.seekable = 1;

    // From here the decoder's setup decides the outcome. It finds the rate, channels, sections and
    // seekable flag already set; the frame count, format and stream made below are for plain
    // samples.
    if (const wave_decoder* d = find_wave_decoder(coding)) return d->setup(f, fmt, data);

    uint16_t codec = 0;
    // Rounds up to whole bytes: 12 bits give 19 / 8 = 2, 24 bits give 31 / 8 = 3.
    unsigned bytes = (fmt.bits + 7u) / 8u;
    // The PCM case checks the width but leaves codec at 0, because the block align may still widen
    // the sample; codec is chosen once bytes is final.
    switch (coding) {
    case k_tag_pcm:
        if (fmt.bits == 0 || fmt.bits > 32)
            return fail(f, status::unsupported, "PCM samples of %u bits are not supported", fmt.bits);
        break;
    case k_tag_float:
        if (fmt.bits != 32 && fmt.bits != 64)
            return fail(f, status::unsupported, "float samples of %u bits are not supported", fmt.bits);
        codec = fmt.bits == 32 ? NB_FORMAT_FLOAT : NB_FORMAT_DOUBLE;
        break;
    case k_tag_alaw:
    case k_tag_mulaw:
    case k_tag_ibm_mulaw:
    case k_tag_ibm_alaw:
        if (fmt.bits != 8) f.log.warning("%s samples are 8 bits, not the %u the format gives", wave_tag_name(coding), fmt.bits);
        codec = coding == k_tag_alaw || coding == k_tag_ibm_alaw ? NB_FORMAT_ALAW : NB_FORMAT_ULAW;
        bytes = 1;
        break;
    default:
        return fail(f, status::unsupported, "format tag 0x%04X (%s) is an encoding this library cannot read", coding,
                    wave_tag_name(coding));
    }

    uint32_t block = fmt.block_align;
    if (block == 0) {
        block = bytes * fmt.channels;
        f.log.warning("the block align is 0; using %u bytes per frame", block);
    }
    // Stereo 24-bit samples with a block align of 8 take 8 / 2 = 4 bytes each, more than the 3
    // they need, so they are read as 32-bit. Left-justified samples keep their level that way,
    // with zeros expected in the low bits.
    if (coding == k_tag_pcm && block % fmt.channels == 0 && block / fmt.channels > bytes &&
        block / fmt.channels <= 4) {
        // Samples narrower than their container are stored left-justified.
        f.log.warning("%u-bit samples are stored in %u bytes each; reading them as %u-bit", fmt.bits,
                      block / fmt.channels, 8 * (block / fmt.channels));
        bytes = block / fmt.channels;
    }
    if (coding == k_tag_pcm) {
        // bytes is 1 to 4 by now, so the last choice stands for 4. One-byte samples are unsigned,
        // as is the rule in WAVE.
        codec = bytes == 1 ? NB_FORMAT_PCM_U8 : bytes == 2 ? NB_FORMAT_PCM_16 : bytes == 3 ? NB_FORMAT_PCM_24 : NB_FORMAT_PCM_32;
        if (fmt.extensible && fmt.valid_bits != 0 && fmt.valid_bits < 8 * bytes)
            f.log.line("    %u of the %u bits of each sample are valid", fmt.valid_bits, 8 * bytes);
    }
    // For PCM a block of another size is replaced; for the other codings one that is too small is.
    // Stereo 16-bit PCM with a block align of 5 goes back to 4, and stereo 32-bit float with 4
    // goes up to 8.
    if (block != bytes * fmt.channels && (coding == k_tag_pcm || block < bytes * fmt.channels)) {
        // The frame of plain samples is its channels' samples, so a block
        // align that says otherwise is a writer's slip, not a layout.
        f.log.warning("the block align of %u bytes does not fit %u channels of %u bytes; using %u bytes per frame",
                      block, fmt.channels, bytes, bytes * fmt.channels);
        block = bytes * fmt.channels;
    }
    // What still differs is larger and not PCM: stereo 32-bit float with a block align of 12 keeps
    // 12, of which 8 are samples.
    if (block != bytes * fmt.channels)
        f.log.warning("the block align of %u bytes is more than the %u that %u channels of %u bytes need; the rest of each frame is skipped",
                      block, bytes * fmt.channels, fmt.channels, bytes);
    // Multiplied in 64 bits, as a large block times a high rate can pass 32. A wrong byte rate
    // costs no more than a warning, since the stream is laid out from block and not from it.
    const uint64_t expect_rate = static_cast<uint64_t>(block) * fmt.rate;
    if (fmt.byte_rate != expect_rate)
        f.log.warning("the byte rate is %u, but %u frames a second of %u bytes make %llu", fmt.byte_rate, fmt.rate, block,
                      static_cast<unsigned long long>(expect_rate));

    const codec_ops* ops = find_codec(codec);
    if (ops == nullptr) return fail(f, status::unsupported);
    // block is at least one byte per channel after the corrections above, so the division is
    // defined.
    const uint64_t frames = data.bytes / block;
    if (data.bytes % block != 0)
        f.log.warning("the last %llu bytes of the data are not a whole frame; they are ignored",
                      static_cast<unsigned long long>(data.bytes % block));
    // The count in 'fact' is compared but not used: the length of plain samples comes from the
    // size of the data.
    if (data.has_fact && data.fact_frames != frames && coding != k_tag_pcm && coding != k_tag_float)
        f.log.warning("'fact' gives %llu frames, the data holds %llu", static_cast<unsigned long long>(data.fact_frames),
                      static_cast<unsigned long long>(frames));
    f.info.frames = static_cast<int64_t>(frames);
    f.info.format = static_cast<int32_t>(container | codec | (be ? NB_ENDIAN_BIG : 0));
    // block goes along as the size of a frame in the file, which may be larger than the samples in
    // it.
    f.stream = std::make_unique<pcm_stream>(*f.src, *ops, be, fmt.channels, data.offset, static_cast<int64_t>(frames), block);
    return status::ok;
}

// Called once per chunk, in file order, with the same scan throughout. The first 'fmt ' and the
// first 'data' count; later ones are logged and passed over. The one failure it returns is that of
// parse_fmt, so damage in other chunks does not stop the file from opening.
status riff_scan_chunk(nb_file& f, const chunk_info& c, bool be, riff_scan& scan) {
    // Kept so that a copy can take the chunk's bytes (NB_CMD_COPY_RECORDS).
    if (f.meta.riff_chunks.size() < static_cast<std::size_t>(chunk_walker::k_max_chunks)) {
        riff_chunk_ref ref;
        std::memcpy(ref.id, c.id, 4);
        ref.offset = c.data_offset;
        ref.size = c.usable;
        // have_data is read before this chunk can set it, so the first 'data' chunk itself is
        // recorded as not after the data.
        ref.after_data = scan.have_data;
        // Room for the chunks of most files at once (one allocation).
        if (f.meta.riff_chunks.empty()) f.meta.riff_chunks.reserve(8);
        f.meta.riff_chunks.push_back(ref);
    }
    // Stays 0 for chunks that precede 'fmt ', which tells the parsers below that no rate is known
    // yet.
    const uint32_t rate = scan.have_fmt ? scan.fmt.rate : 0;
    if (id_is(c, "fmt ")) {
        if (scan.have_fmt) {
            f.log.warning("a second 'fmt ' chunk; the first one is used");
            return status::ok;
        }
        if (status st = parse_fmt(f, c, be, scan.fmt); st != status::ok) return st;
        scan.have_fmt = true;
    } else if (id_is(c, "data")) {
        if (scan.have_data) {
            f.log.warning("a second 'data' chunk; it is ignored");
            return status::ok;
        }
        scan.have_data = true;
        // Takes the usable size and not the declared one, so frames are counted from bytes within
        // reach even if the header claims more.
        scan.data.offset = c.data_offset;
        scan.data.bytes = c.usable;
        f.meta.data_offset = c.data_offset;
        f.meta.data_bytes = c.usable;
        if (c.declared > c.usable)
            warn_overrun(f.log, c, true);
        else if (c.declared == 0 && !c.unsized)
            f.log.line("    the data chunk is empty");
    } else if (id_is(c, "fact")) {
        uint8_t b[8];
        wave_data& d = scan.data;
        // A wide count is 64-bit and little-endian whatever be says. If the chunk has fewer than 8
        // bytes, or they cannot be read, the 32-bit form is tried instead.
        if (scan.wide_fact && c.usable >= 8 && f.src->read_exact(c.data_offset, b, 8)) {
            d.has_fact = true;
            d.fact_frames = load_u64le(b);
        } else if (c.usable >= 4 && f.src->read_exact(c.data_offset, b, 4)) {
            const uint32_t n = be ? load_u32be(b) : load_u32le(b);
            // 0xFFFFFFFF refers to 'ds64' here and is no count. By returning with has_fact unset,
            // this lets rf64_open_read put in the frame count from 'ds64' after the walk.
            if (scan.fact_in_ds64 && n == 0xFFFFFFFFu) {
                f.log.field("Frames", "in 'ds64'");
                return status::ok;
            }
            d.has_fact = true;
            d.fact_frames = n;
        }
        if (d.has_fact)
            f.log.field("Frames", "%llu", static_cast<unsigned long long>(d.fact_frames));
        else
            f.log.warning("the 'fact' chunk is too short to hold a frame count");
    } else if (id_is(c, "LIST") || id_is(c, "list")) {
        // parse_list gets the lists that parse_adtl_list does not claim.
        if (!parse_adtl_list(f, c, be, scan.extras)) parse_list(f, c, be);
    } else {
        // Set before the parsers get this chunk, while has_broadcast still speaks of earlier
        // chunks alone.
        if (id_is(c, "bext") && rate && !f.meta.has_broadcast) scan.extras.time_ref_logged = true;
        // The parsers are tried in turn and the first to claim the chunk ends the search;
        // note_riff_chunk logs what neither takes.
        if (!parse_riff_record(f, c, be, rate) && !parse_riff_extra(f, c, be, rate, scan.extras)) note_riff_chunk(f, c);
    }
    // 'data' is left out because its own branch has already checked for an overrun.
    if (!id_is(c, "data")) warn_overrun(f.log, c);
    return status::ok;
}

// To be called once, after the last chunk. The stream is set up first, so the channel map and the
// checks after it find f.info filled in, and a file whose coding is refused returns before them.
status riff_finish_scan(nb_file& f, riff_scan& scan, bool be, uint32_t container) {
    if (!scan.have_fmt) return fail(f, status::malformed, "the file has no 'fmt ' chunk, so its sample format is unknown");
    if (!scan.have_data) return fail(f, status::no_data, "the file has no 'data' chunk");
    if (status st = setup_wave_stream(f, scan.fmt, scan.data, be, container); st != status::ok) return st;
    if (scan.fmt.extensible) f.log.line("WAVE_FORMAT_EXTENSIBLE file");
    f.meta.riff_family = true;
    f.meta.wave_extensible = scan.fmt.extensible;
    f.meta.wave_channel_mask = scan.fmt.channel_mask;
    riff_channel_map(f, scan.fmt);
    riff_check_records(f);
    riff_finish_extras(f, scan.extras);
    return status::ok;
}

void parse_list(const parse_context& f, const chunk_info& c, bool be) {
    if (c.usable < 4) {
        f.log.warning("the LIST chunk is too short to name its type");
        return;
    }
    char type[4];
    if (!f.src.read_exact(c.data_offset, type, 4)) {
        f.log.warning("the LIST chunk could not be read");
        return;
    }
    char shown[17];
    printable_id(type, shown);
    if (std::memcmp(type, "INFO", 4) != 0) {
        f.log.field("List type", "'%s' (not decoded)", shown);
        return;
    }
    f.log.field("List type", "'INFO' (text items)");
    // An INFO list is itself a row of chunks, so it gets a walker of its own. It starts after the
    // 4-byte type and stops at the usable end of the list, which keeps items from reaching into
    // the next chunk.
    chunk_walker w(f.src, f.log, c.data_offset + 4, c.data_offset + c.usable, be);
    chunk_info item;
    while (w.next(item)) {
        char id[17];
        printable_id(item.id, id);
        const info_name* known = nullptr;
        for (const auto& n : k_info_names)
            if (std::memcmp(n.id, item.id, 4) == 0) known = &n;
        // Limited before the string is made, so a huge claimed size does not become a huge
        // allocation.
        const std::size_t len = static_cast<std::size_t>(std::min<uint64_t>(item.usable, k_max_text_item));
        std::string text(len, '\0');
        // A failed read ends the list, but the items stored before it are kept.
        if (len && f.src.read_at(item.data_offset, text.data(), len) != len) {
            f.log.warning("INFO item '%s' could not be read", id);
            break;
        }
        if (item.declared > item.usable)
            f.log.warning("INFO item '%s' claims %llu bytes, only %llu are in the list", id,
                          static_cast<unsigned long long>(item.declared), static_cast<unsigned long long>(item.usable));
        text.resize(field_length(text.data(), text.size()));
        // Tested after the cut by field_length: a long item whose text turned out shorter than the
        // limit has lost nothing and gets no warning.
        if (text.size() == k_max_text_item && item.usable > k_max_text_item)
            f.log.warning("INFO item '%s' holds %llu bytes; only the first %zu are kept", id,
                          static_cast<unsigned long long>(item.usable), k_max_text_item);
        std::string shown_text = printable_text(text.data(), text.size());
        char label[40];
        std::snprintf(label, sizeof label, "%s (%s)", id, known ? known->name : "other");
        f.log.field(label, "%s", shown_text.c_str());
        // Stores the text as read; the printable form is for the log. If an item occurs twice, the
        // later one replaces the earlier.
        if (known && known->string_id) {
            f.meta.strings[known->string_id] = text;
            f.meta.has_string[known->string_id] = true;
        }
    }
}

void note_riff_chunk(const parse_context& f, const chunk_info& c) {
    struct note {
        const char* id;
        const char* what;
    };
    // Ids are compared byte by byte, so 'JUNK' and 'junk' each need a row.
    static constexpr note k_notes[] = {
        {"JUNK", "padding"},
        {"junk", "padding"},
        {"PAD ", "padding"},
        {"FLLR", "filler"},
        {"free", "free space"},
        {"plst", "playlist"},
        {"umid", "UMID"},
        {"minf", "recorder information"},
        {"elm1", "editor data"},
        {"regn", "region data"},
        {"strc", "slice information"},
        {"dbmd", "Dolby metadata"},
        {"SyLp", "loop information"},
        {"fact", "sample count"},
        {"ds64", "64-bit sizes"},
    };
    for (const auto& n : k_notes)
        if (std::memcmp(n.id, c.id, 4) == 0) {
            f.log.field("Holds", "%s (not decoded)", n.what);
            return;
        }
    f.log.field("Holds", "unknown chunk (skipped)");
}

}  // namespace nb
