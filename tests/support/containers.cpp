/*
 * Assembles complete audio files in memory, byte by byte, for tests to open. Small functions make
 * a chunk's body or a whole chunk, and the file functions join these in the order given and put a
 * header in front. Sizes are computed from the finished bytes unless the caller overrides them, so
 * inner parts must be built first. An override changes only the stated number, not the bytes that
 * follow. The functions share no state.
 */
#include "containers.hpp"

#include <climits>
#include <cstring>

namespace fixture {

namespace {
uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
}  // namespace

// Without a type, the body ends after the rate and the name is ignored.
bytes aiff_comm(int16_t channels, uint32_t frames, int16_t bits, double rate, const char* type, const std::string& name) {
    builder b(true);
    b.u16(static_cast<uint16_t>(channels)).u32(frames).u16(static_cast<uint16_t>(bits)).extended(rate);
    if (type) b.id(type).data(pstring(name));
    return b.b;
}

bytes aiff_ssnd(const bytes& data, uint32_t offset, uint32_t block) {
    builder b(true);
    b.u32(offset).u32(block).zeros(offset).data(data);
    return b.b;
}

// The count byte is part of the padded length: "abc" fills 4 bytes and gets no pad, "ab" gets one,
// and an empty string becomes two zero bytes.
bytes pstring(const std::string& s) {
    builder b(true);
    b.u8(static_cast<uint8_t>(s.size()));
    b.b.insert(b.b.end(), s.begin(), s.end());
    if (b.b.size() & 1) b.u8(0);
    return b.b;
}

bytes aiff_form(const std::vector<bytes>& chunks, bool aifc, int64_t form_size_override) {
    bytes body;
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    builder f(true);
    // The stated size covers the 4-byte form type and the chunks, but not the 8 bytes of "FORM"
    // and the size itself. An override of 0 is written as 0; only negative values ask for the real
    // size.
    f.id("FORM").u32(static_cast<uint32_t>(form_size_override >= 0 ? form_size_override : static_cast<int64_t>(body.size() + 4)));
    f.id(aifc ? "AIFC" : "AIFF").data(body);
    return f.b;
}

bytes aiff_pcm(int16_t channels, double rate, int16_t bits, const std::vector<int32_t>& samples,
               const std::vector<bytes>& extra_chunks) {
    builder d(true);
    // Rounds up to whole bytes, so 12-bit samples take 2 bytes each.
    const int bytes_per = (bits + 7) / 8;
    for (int32_t s : samples) d.raw_be(static_cast<uint32_t>(s), bytes_per);
    // channels must not be zero. Samples left over after the last whole frame are written but not
    // counted.
    const uint32_t frames = static_cast<uint32_t>(samples.size() / static_cast<std::size_t>(channels));
    std::vector<bytes> chunks{chunk("COMM", aiff_comm(channels, frames, bits, rate), true)};
    for (const auto& c : extra_chunks) chunks.push_back(c);
    chunks.push_back(chunk("SSND", aiff_ssnd(d.b), true));
    return aiff_form(chunks);
}

bytes au_file(const au_header& h, const bytes& data) {
    bytes note(h.annotation.begin(), h.annotation.end());
    // Adding 8 before dividing keeps at least one NUL after the text: 3 characters fill 4 bytes, 7
    // fill 8, and 8 fill 16.
    note.resize(note.size() < 4 ? 4 : (note.size() + 8) / 8 * 8, 0);
    builder b(!h.little_endian);
    b.id(h.little_endian ? "dns." : ".snd");
    b.u32(static_cast<uint32_t>(h.header_size >= 0 ? h.header_size : static_cast<int64_t>(24 + note.size())));
    b.u32(static_cast<uint32_t>(h.data_size >= 0 ? h.data_size : static_cast<int64_t>(data.size())));
    b.u32(h.encoding).u32(h.rate).u32(h.channels).data(note).data(data);
    return b.b;
}

bytes caf_chunk(const char* type, const bytes& body, int64_t size_override) {
    builder b(true);
    // INT64_MIN marks "no override" here, so a test can state -1 or another negative size.
    b.id(type).u64(static_cast<uint64_t>(size_override != INT64_MIN ? size_override : static_cast<int64_t>(body.size())));
    return b.data(body).b;
}

bytes caf_desc(double rate, const char* format_id, uint32_t flags, uint32_t bytes_per_packet,
               uint32_t frames_per_packet, uint32_t channels, uint32_t bits) {
    builder b(true);
    b.f64(rate).id(format_id).u32(flags).u32(bytes_per_packet).u32(frames_per_packet).u32(channels).u32(bits);
    return b.b;
}

bytes caf_data(const bytes& samples, uint32_t edit_count) {
    builder b(true);
    return b.u32(edit_count).data(samples).b;
}

bytes caf_file(const std::vector<bytes>& chunks) {
    builder b(true);
    b.id("caff").u16(1).u16(0);
    for (const auto& c : chunks) b.data(c);
    return b.b;
}

bytes w64_guid(const char* four) {
    static const uint8_t riff_tail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    static const uint8_t wave_tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    // Only "riff" and "list" take the first tail; any other code, "wave" included, takes the
    // second. four must point to at least 4 characters.
    const bool riff_family = std::string(four, 4) == "riff" || std::string(four, 4) == "list";
    bytes g(16);
    std::memcpy(g.data(), four, 4);
    std::memcpy(g.data() + 4, riff_family ? riff_tail : wave_tail, 12);
    return g;
}

bytes w64_chunk(const char* four, const bytes& body, int64_t size_override) {
    builder b;
    // The stated size leaves out the padding: a 10-byte body states 34, yet the chunk takes 40
    // bytes so that the next one starts on a multiple of 8.
    b.data(w64_guid(four)).u64(static_cast<uint64_t>(size_override >= 0 ? size_override : static_cast<int64_t>(body.size() + 24)));
    b.data(body);
    while (b.b.size() % 8) b.u8(0);
    return b.b;
}

bytes w64_file(const std::vector<bytes>& chunks, int64_t riff_size_override) {
    bytes body;
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    builder b;
    // The 40 bytes are two 16-byte GUIDs and the 8-byte size, so the stated size is the whole
    // file's length.
    b.data(w64_guid("riff"))
        .u64(static_cast<uint64_t>(riff_size_override >= 0 ? riff_size_override : static_cast<int64_t>(body.size() + 40)));
    b.data(w64_guid("wave")).data(body);
    return b.b;
}

bytes ds64_body(uint64_t riff_size, uint64_t data_size, uint64_t sample_count, const std::vector<ds64_entry>& table) {
    builder b;
    b.u64(riff_size).u64(data_size).u64(sample_count).u32(static_cast<uint32_t>(table.size()));
    for (const auto& e : table) b.id(e.id).u64(e.size);
    return b.b;
}

bytes rf64_file(const bytes& ds64, const std::vector<bytes>& chunks, const char* magic) {
    builder b;
    b.id(magic).u32(0xFFFFFFFFu).id("WAVE").data(chunk("ds64", ds64));
    for (const auto& c : chunks) b.data(c);
    // Runs after all chunks are appended, because the size depends on them. The length check keeps
    // the patch inside the ds64 body.
    if (ds64.size() >= 8 && load_le64(ds64.data()) == 0) {
        const uint64_t riff = b.b.size() - 8;
        // The ds64 body starts at byte 20, after the 12-byte file header and the chunk's 8-byte
        // header, and its first field is the RIFF size, lowest byte first.
        for (int i = 0; i < 8; ++i) b.b[20 + i] = static_cast<uint8_t>(riff >> (8 * i));
    }
    return b.b;
}

bytes resource_fork(const resources& strs, int refs_override, const char* type) {
    builder data(true), names(true), refs(true);
    for (std::size_t i = 0; i < strs.size(); ++i) {
        const auto& [name, value] = strs[i];
        // Each reference takes 12 bytes and points to its name and value by their offsets, so it
        // is written before either is appended. IDs count up from 128.
        refs.u16(static_cast<uint16_t>(128 + i)).u16(static_cast<uint16_t>(names.b.size())).u8(0);
        refs.u24(static_cast<uint32_t>(data.b.size())).u32(0);
        // The value is a Pascal string inside a length-prefixed block, hence the extra 1 for its
        // count byte.
        data.u32(static_cast<uint32_t>(value.size() + 1)).u8(static_cast<uint8_t>(value.size())).text(value, value.size());
        names.u8(static_cast<uint8_t>(name.size())).text(name, name.size());
    }
    builder map(true);
    // The type list starts at 28, and the names follow its 2-byte count, one 8-byte type entry and
    // the references: three resources put them at 38 + 36 = 74.
    map.zeros(24).u16(28).u16(static_cast<uint16_t>(28 + 2 + 8 + refs.b.size()));
    // Counts are stored less one, so 0 means one type, and an override of 0 references is written
    // as 0xFFFF. The 10 is the distance from the type list to the references.
    map.u16(0).id(type).u16(static_cast<uint16_t>((refs_override >= 0 ? refs_override : static_cast<int>(strs.size())) - 1)).u16(10);
    map.data(refs.b).data(names.b);
    builder rf(true);
    // The 16-byte header is padded to 256, where the data begins; the map follows directly.
    rf.u32(256).u32(static_cast<uint32_t>(256 + data.b.size())).u32(static_cast<uint32_t>(data.b.size()));
    rf.u32(static_cast<uint32_t>(map.b.size())).zeros(256 - 16).data(data.b).data(map.b);
    return rf.b;
}

resources sd2_params(const std::string& size, const std::string& rate, const std::string& channels) {
    return {{"sample-size", size}, {"sample-rate", rate}, {"channels", channels}};
}

bytes appledouble(const bytes& fork) {
    builder b(true);
    // One entry with ID 2, the resource fork, starts at 38: 26 bytes of header plus the 12-byte
    // entry.
    b.u32(0x00051607).u32(0x00020000).zeros(16).u16(1).u32(2).u32(38).u32(static_cast<uint32_t>(fork.size()));
    return b.data(fork).b;
}

bytes macbinary(const bytes& data, const bytes& fork, const char* type) {
    builder b(true);
    const std::string name = "Take 1";
    b.u8(0).u8(static_cast<uint8_t>(name.size())).text(name, 63).id(type).id("Sd2a").zeros(4);
    // The fork lengths belong at offsets 83 and 87, so the zeros fill up to there.
    b.zeros(83 - b.b.size()).u32(static_cast<uint32_t>(data.size())).u32(static_cast<uint32_t>(fork.size()));
    // The outer % 128 avoids a full block of padding: 100 data bytes get 28 zeros, 128 get none.
    b.zeros(128 - b.b.size()).data(data).zeros((128 - data.size() % 128) % 128).data(fork);
    return b.b;
}

}  // namespace fixture
