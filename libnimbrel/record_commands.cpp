// The commands of the cue, cart, raw chunk and checksum records.
#include "record_commands.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

#include "containers/container.hpp"
#include "io/text.hpp"

namespace nb {

namespace {

// Copies at most N - 1 bytes, and the fill with zeros first both ends the text and leaves no old
// bytes after it. In a char[8], a text of 10 bytes keeps its first 7.
template <std::size_t N>
void put_text(char (&dst)[N], const std::string& s) {
    std::memset(dst, 0, N);
    std::memcpy(dst, s.data(), std::min(N - 1, s.size()));
}

// The length is passed explicitly, so the string does not depend on a terminator being found by
// its constructor.
template <std::size_t N>
std::string take_text(const char (&src)[N]) {
    return std::string(src, field_length(src, N));
}

// True means the caller must stop. A handle open for reading is refused without a log line; a
// format that cannot hold the record is named in the log. Callers ask before they touch f.meta,
// which keeps the logged "nothing is changed" true.
bool refuse(nb_file& f, bool allowed, const char* what) {
    if (f.mode == NB_MODE_READ) return true;
    if (allowed) return false;
    f.log.line("%s cannot be stored in %s files; nothing is changed", what, f.container ? f.container->name : "these");
    return true;
}

// Expects status and computed to be set already, as checksum_finish does; a status other than
// NB_CHECKSUM_MATCH is reported as damage.
void log_verdict(nb_file& f) {
    const checksum_state& k = f.meta.checksum;
    const std::string computed = md5_hex(k.computed);
    if (k.status == NB_CHECKSUM_MATCH)
        f.log.line("MD5 check : the data gives %s, as the 'MD5 ' chunk says", computed.c_str());
    else
        f.log.warning("the data gives the MD5 %s, but the 'MD5 ' chunk holds %s; the samples or the checksum are damaged",
                      computed.c_str(), md5_hex(k.stored).c_str());
}

}  // namespace

int command_cue_count(nb_file& f, void* data, int size) {
    // sizeof is cast to int so that the comparison stays signed: a size of -1 would otherwise
    // become a huge unsigned number and pass.
    if (data == nullptr || size < static_cast<int>(sizeof(uint32_t))) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(f.meta.cues.size(), UINT32_MAX));
    std::memcpy(data, &n, sizeof n);
    // With no cue points the count 0 is still written, but the command returns 0.
    return n != 0;
}

int command_get_cue(nb_file& f, void* data, int size) {
    const std::vector<cue_entry>& cues = f.meta.cues;
    if (data == nullptr || size < static_cast<int>(sizeof(nb_cue_point)) || cues.empty()) return 0;
    // Never more than the caller's array holds.
    const std::size_t room = static_cast<std::size_t>(size) / sizeof(nb_cue_point);
    auto* out = static_cast<nb_cue_point*>(data);
    for (std::size_t i = 0; i < room && i < cues.size(); ++i) {
        // Built in a zeroed local and copied out whole, so padding and unused bytes reach the
        // caller as zeros.
        nb_cue_point p;
        std::memset(&p, 0, sizeof p);
        p.id = cues[i].id;
        p.position = cues[i].position;
        p.frame = cues[i].frame;
        p.length = cues[i].length;
        std::memcpy(p.purpose, cues[i].purpose, 4);
        put_text(p.label, cues[i].label);
        put_text(p.note, cues[i].note);
        put_text(p.text, cues[i].text);
        std::memcpy(out + i, &p, sizeof p);
    }
    // This is the number of points the file has, not the number copied: with 10 points and room
    // for 4, the caller gets 4 and the return value 10, and can ask again with a larger array.
    return static_cast<int>(std::min<std::size_t>(cues.size(), INT_MAX));
}

// Replaces the whole list or nothing. The points are checked and gathered in a local vector, which
// is moved into f.meta only after the last one passed. A size of 0, for which data may be null,
// gives an empty list and so removes the points there were.
int command_set_cue(nb_file& f, const void* data, int size) {
    if (size < 0 || (size > 0 && data == nullptr) || size % static_cast<int>(sizeof(nb_cue_point)) != 0) return 0;
    if (refuse(f, f.update_cues, "Cue points")) return 0;
    const std::size_t n = static_cast<std::size_t>(size) / sizeof(nb_cue_point);
    std::vector<cue_entry> cues;
    cues.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        nb_cue_point p;
        std::memcpy(&p, static_cast<const nb_cue_point*>(data) + i, sizeof p);
        // Both values must fit 32 unsigned bits: 4294967295 is accepted, 4294967296 is refused.
        if (p.frame < 0 || p.frame > 0xFFFFFFFFll || p.length < 0 || p.length > 0xFFFFFFFFll) {
            f.log.line("Cue point %u at frame %lld, %lld frames long, does not fit a 'cue ' chunk; the points are not changed",
                       p.id, static_cast<long long>(p.frame), static_cast<long long>(p.length));
            return 0;
        }
        // Compares with the points accepted so far, so the time grows with the square of their
        // number.
        for (const auto& c : cues)
            if (c.id == p.id) {
                f.log.line("Two cue points have the id %u; the points are not changed", p.id);
                return 0;
            }
        cue_entry e;
        e.id = p.id;
        // A position of 0 counts as not given and takes the id.
        e.position = p.position ? p.position : p.id;
        e.frame = p.frame;
        e.length = p.length;
        std::memcpy(e.purpose, p.purpose, 4);
        e.label = take_text(p.label);
        e.note = take_text(p.note);
        e.text = take_text(p.text);
        cues.push_back(std::move(e));
    }
    f.meta.cues = std::move(cues);
    f.meta.cues_changed = true;
    f.metadata_changed = true;
    return 1;
}

// A larger size is accepted, but only the first sizeof(nb_cart) bytes are used.
int command_set_cart(nb_file& f, const void* data, int size) {
    if (data == nullptr || size < static_cast<int>(sizeof(nb_cart))) return 0;
    if (refuse(f, f.update_cart, "The cart record")) return 0;
    nb_cart& cart = f.meta.cart.get();
    std::memcpy(&cart, data, sizeof(nb_cart));
    // The size comes from the caller, so it is cut to the array to keep later uses of it from
    // running past the end of tag_text.
    if (cart.tag_text_size > sizeof cart.tag_text) cart.tag_text_size = sizeof cart.tag_text;
    f.meta.has_cart = true;
    f.meta.cart_changed = true;
    f.metadata_changed = true;
    return 1;
}

// Taken only in write mode, with a writer, before the first samples. The new map replaces the old
// one after its size and positions have passed.
int command_set_channel_map(nb_file& f, const void* data, int size) {
    if (f.mode != NB_MODE_WRITE || !f.writer || data == nullptr) return 0;
    if (refuse(f, f.update_channel_map, "A channel map")) return 0;
    if (f.writer->started()) {
        f.log.line("The channel map goes before the samples; one set after the first of them is not taken");
        return 0;
    }
    const std::size_t channels = static_cast<std::size_t>(f.info.channels);
    // The size must match exactly, with one int32_t for a channel: 6 channels take 24 bytes, and
    // 20 or 28 are refused. The test for a negative size must come before the cast to unsigned.
    if (size < 0 || static_cast<std::size_t>(size) != channels * sizeof(int32_t)) {
        f.log.line("A channel map of %d bytes was given; %zu channels take %zu", size, channels, channels * sizeof(int32_t));
        return 0;
    }
    std::vector<int32_t> map(channels);
    std::memcpy(map.data(), data, channels * sizeof(int32_t));
    for (std::size_t i = 0; i < channels; ++i)
        if (map[i] < NB_CHANNEL_MAP_INVALID || map[i] >= NB_CHANNEL_MAP_MAX) {
            f.log.line("Channel %zu of the map has position %d, which names none; the map is not taken", i, map[i]);
            return 0;
        }
    f.meta.channel_map = std::move(map);
    return 1;
}

// Works in two calls if the caller wishes: with capacity 0 and no buffer it only reports the
// chunk's size, then a second call with a buffer of that size fetches the content.
int command_get_chunk(nb_file& f, void* data, int size) {
    if (data == nullptr || size < static_cast<int>(sizeof(nb_chunk_data)) || !f.src) return 0;
    nb_chunk_data req;
    std::memcpy(&req, data, sizeof req);
    uint32_t seen = 0;
    for (const riff_chunk_ref& c : f.meta.riff_chunks) {
        // index counts only chunks with the wanted id, because seen is not advanced when the id
        // differs. For ids A, B, A and a request for A with index 1, the third chunk is the one
        // found.
        if (std::memcmp(c.id, req.id, 4) != 0 || seen++ != req.index) continue;
        // The full size is reported even where capacity cuts the copy short, so the caller can
        // tell that bytes are left.
        req.size = c.size;
        const uint64_t n = std::min(c.size, req.capacity);
        if (n > 0 && req.data == nullptr) return 0;
        // A short read returns before the request is copied back, so the caller's size field keeps
        // its old value, though its buffer may have been written to.
        if (n > 0 && f.src->read_at(c.offset, req.data, static_cast<std::size_t>(n)) != n) return 0;
        std::memcpy(data, &req, sizeof req);
        return 1;
    }
    return 0;
}

int command_ixml_fields(nb_file& f, void* data, int size) {
    const std::string& t = f.meta.ixml_fields;
    if (data == nullptr || size <= 0 || t.empty()) return 0;
    // Whole lines only.
    std::size_t n = t.size();
    if (n > static_cast<std::size_t>(size) - 1) {
        n = t.rfind('\n', static_cast<std::size_t>(size) - 2);
        n = n == std::string::npos ? 0 : n + 1;
    }
    std::memcpy(data, t.data(), n);
    static_cast<char*>(data)[n] = '\0';
    return static_cast<int>(n);
}

// Switches checking on or off. A size of 0 or a flag of 0 means off; a nonzero size without a
// readable flag means on, since flag starts at 1.
int command_verify(nb_file& f, const void* data, int size) {
    int flag = 1;
    if (data != nullptr && size >= static_cast<int>(sizeof flag)) std::memcpy(&flag, data, sizeof flag);
    checksum_state& k = f.meta.checksum;
    // FLAC's decoder takes the switch at its next decode from the start.
    f.verify_checksums = size != 0 && flag != 0;
    if (!f.verify_checksums) {
        // The stream holds a plain pointer to the digest, so it must let go before the digest is
        // destroyed.
        if (f.stream) f.stream->watch(nullptr);
        f.digest.reset();
        return 1;
    }
    // Starts a digest only for an 'MD5 ' chunk without a verdict. Repeating the command while one
    // is running keeps it and what it has gathered.
    if (k.kind == NB_CHECKSUM_MD5_CHUNK && k.status == NB_CHECKSUM_NOT_CHECKED && !f.digest && f.stream) {
        if (std::string why; !md5_available(why)) {
            f.verify_checksums = false;
            (void)fail(f, status::library_missing, "%s", why.c_str());
            return 0;
        }
        // Covers the sound data alone, from data_offset up to but not including data_offset +
        // data_bytes.
        f.digest = std::make_unique<range_digest>(f.meta.data_offset, f.meta.data_offset + f.meta.data_bytes);
        f.stream->watch(f.digest.get());
    }
    // Returns 0 where the file has no checksum, although the switch stays on.
    return k.kind != 0;
}

int command_get_checksum(nb_file& f, void* data, int size) {
    const checksum_state& k = f.meta.checksum;
    // Succeeds before the check has run too; the caller has to look at status before it relies on
    // computed.
    if (k.kind == 0 || data == nullptr || size < static_cast<int>(sizeof(nb_checksum))) return 0;
    nb_checksum out;
    std::memset(&out, 0, sizeof out);
    out.kind = k.kind;
    out.status = k.status;
    std::memcpy(out.stored, k.stored, 16);
    std::memcpy(out.computed, k.computed, 16);
    std::memcpy(data, &out, sizeof out);
    return 1;
}

int command_embed(nb_file& f, const void* data, int size) {
    int flag = 1;
    if (data != nullptr && size >= static_cast<int>(sizeof flag)) std::memcpy(&flag, data, sizeof flag);
    if (refuse(f, f.update_checksum, "An 'MD5 ' chunk")) return 0;
    // The MD5 library is needed only to turn embedding on, so turning it off works without it. On
    // failure the earlier choice stays.
    if (std::string why; size != 0 && flag != 0 && !md5_available(why)) {
        (void)fail(f, status::library_missing, "%s", why.c_str());
        return 0;
    }
    f.meta.checksum.embed = size != 0 && flag != 0;
    f.metadata_changed = true;
    return 1;
}

void checksum_finish(nb_file& f) {
    if (!f.digest) return;
    if (f.stream) f.stream->watch(nullptr);
    // Taking the digest out of f makes a second call return at once, so the verdict is logged a
    // single time. It is freed on return, after the stream has let go of it.
    std::unique_ptr<range_digest> d = std::move(f.digest);
    checksum_state& k = f.meta.checksum;
    // Where this fails, status keeps the value it had, so no verdict is made from part of the
    // data.
    if (!d->finish(*f.src, k.computed)) {
        f.log.warning("the data could not be read to its end, so its MD5 is not checked");
        return;
    }
    k.status = std::memcmp(k.computed, k.stored, 16) == 0 ? NB_CHECKSUM_MATCH : NB_CHECKSUM_MISMATCH;
    log_verdict(f);
}

void checksum_after_read(nb_file& f) {
    // Goes by the stream's position, not by how much was read, so a read that ends at the last
    // frame after a seek completes the check as well. Without a known frame count it is left to a
    // direct call of checksum_finish.
    if (f.digest && f.stream && f.info.frames != NB_FRAMES_UNKNOWN && f.stream->tell() >= f.info.frames)
        checksum_finish(f);
}

}  // namespace nb
