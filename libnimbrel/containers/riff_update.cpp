/*
 * Works out which metadata chunks of an opened RIFF-family file must be replaced, added or removed
 * after its records were changed. riff_record_updater runs first: it keeps copies of the broadcast
 * record and the texts, notes where their chunks lie, and installs a writer with a callback. The
 * callback compares f.meta with those copies and fills a list of chunk_edit, each naming a chunk
 * by its index in the layout, or -1 for a new one. info_body_update works on bytes alone, so the
 * writer of whole files uses it too.
 */
#include "riff_update.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "../io/reader.hpp"
#include "riff_common.hpp"
#include "riff_records_write.hpp"
#include "riff_write.hpp"

namespace nb {

namespace {

// Bigger LIST chunks are not moved aside to make room in place, and one
// bigger than k_max_info_list is not rewritten at all.
constexpr uint64_t k_max_movable = 64 * 1024;
constexpr uint64_t k_max_info_list = 16 * 1024 * 1024;

void put_info_item(byte_vector& v, const char* id4, const std::string& text) {
    // An item ends at its first NUL, and is stored NUL-terminated.
    const std::size_t len = std::strlen(text.c_str());
    byte_vector item(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(len));
    item.push_back(0);
    append_chunk(v, id4, item);
}

}  // namespace

// The arrays are indexed by string id. Slot 0 is copied along with the rest, but the comparisons
// here use ids 1 to 8.
text_snapshot::text_snapshot(const metadata& m) {
    for (int id = 0; id < 9; ++id) {
        strings[id] = m.strings[id];
        has_string[id] = m.has_string[id];
    }
}

// Setting or clearing a string counts as a change, and so does a different text. When the string
// is unset on both sides, whatever text is left in the slot is ignored.
bool text_snapshot::changed(const metadata& m, int id) const {
    return m.has_string[id] != has_string[id] || (m.has_string[id] && m.strings[id] != strings[id]);
}

// Besides returning the indexes in file order, this marks the lists in l as movable or not, so it
// must run before the layout is handed on. A failed read looks like a list of another type; the
// caller has to ask the source whether it failed.
std::vector<int> find_info_lists(source& src, chunk_layout& l, const char* list_id) {
    std::vector<int> lists;
    const uint64_t header = l.form.header_bytes;
    for (std::size_t i = 0; i < l.chunks.size(); ++i) {
        file_chunk& c = l.chunks[i];
        char type[4];
        if (std::memcmp(c.id, list_id, 4) == 0 && c.size >= 4 && src.read_exact(c.offset + header, type, 4) &&
            std::memcmp(type, "INFO", 4) == 0) {
            // The limit covers the whole extent of the chunk, header included, and a chunk of
            // exactly 65536 bytes still counts as movable.
            c.movable = c.end - c.offset <= k_max_movable;
            lists.push_back(static_cast<int>(i));
        }
    }
    return lists;
}

// Walks the items of the old body, copying those whose id did not change byte for byte, and puts
// the new texts in place of the others. If nothing changed, a well-formed list comes out
// identical, which info_list_edit relies on to skip the edit. An empty old body gives a new list.
byte_vector info_body_update(const byte_vector& old, const metadata& m, const text_snapshot& b, bool first_list) {
    byte_vector v{'I', 'N', 'F', 'O'};
    // A later list only loses its items of the changed ids.
    bool done[9] = {};
    // With each id marked as done, changed items are dropped in the loop below and the last loop
    // adds none.
    if (!first_list) std::fill(std::begin(done), std::end(done), true);
    // Gives 0 for an item to be kept, whether its id is unknown or its text unchanged; real ids
    // start at 1.
    auto changed_id = [&](const uint8_t* id4) {
        for (int id = 1; id <= 8; ++id)
            if (std::memcmp(info_id_for_string(id), id4, 4) == 0 && b.changed(m, id)) return id;
        return 0;
    };
    std::size_t at = 4;
    // The size is tested first because old.size() - 8 is unsigned and would wrap for a shorter
    // body.
    while (old.size() >= 8 && at <= old.size() - 8) {
        const uint64_t size = load_u32le(old.data() + at + 4);
        const uint64_t avail = old.size() - at - 8;
        if (size > avail) break;  // a damaged item: it and the rest are kept as they are below
        // Odd items carry a pad byte, which may be absent at the end of the list. With size 5, the
        // item spans 14 bytes if 6 are available after its header, but 13 if only 5 are.
        const std::size_t end = at + 8 + static_cast<std::size_t>(size) + (size & 1 && size < avail ? 1 : 0);
        const int id = changed_id(old.data() + at);
        if (id == 0) {
            v.insert(v.end(), old.begin() + static_cast<std::ptrdiff_t>(at), old.begin() + static_cast<std::ptrdiff_t>(end));
        } else if (!done[id]) {
            // The first item of a changed id takes the new text; later ones go.
            done[id] = true;
            // A text that was cleared or is empty writes nothing, so its item disappears.
            if (m.has_string[id] && m.strings[id].c_str()[0] != '\0') put_info_item(v, info_id_for_string(id), m.strings[id]);
        }
        at = end;
    }
    if (at < old.size()) v.insert(v.end(), old.begin() + static_cast<std::ptrdiff_t>(at), old.end());
    // Changed texts that had no item in this list are added at the end, in id order.
    for (int id = 1; id <= 8; ++id)
        if (!done[id] && b.changed(m, id) && m.has_string[id] && m.strings[id].c_str()[0] != '\0')
            put_info_item(v, info_id_for_string(id), m.strings[id]);
    return v;
}

namespace {

// The edit of one LIST/INFO chunk (list, -1: none yet).
status info_list_edit(nb_file& f, const chunk_layout& l, int list, const char* list_id, const text_snapshot& b,
                      bool first_list, std::vector<chunk_edit>& edits) {
    const metadata& m = f.meta;
    byte_vector old;
    if (list >= 0) {
        const file_chunk& c = l.chunks[list];
        const uint64_t header = l.form.header_bytes;
        // The declared size can exceed what the chunk really spans, so the smaller of the two is
        // read.
        const uint64_t n = std::min(c.size, c.end - c.offset - header);
        if (n > k_max_info_list)
            return fail(f, status::unsupported, "the LIST/INFO chunk at offset %llu holds %llu bytes, too many to rewrite",
                        static_cast<unsigned long long>(c.offset), static_cast<unsigned long long>(n));
        old.resize(static_cast<std::size_t>(n));
        if (!f.src->read_exact(c.offset + header, old.data(), old.size())) return fail(f, status::io_error);
    }
    byte_vector body = info_body_update(old, m, b, first_list);
    if (body == old) return status::ok;
    chunk_edit e;
    e.index = list;
    std::memcpy(e.id, list_id, 4);
    e.remove = body.size() <= 4;  // no items left
    e.body = std::move(body);
    // Without a list in the file, old is empty and differs even from a bare INFO type, so the
    // comparison above does not stop this case. An edit that would remove a chunk that does not
    // exist is dropped here.
    if (!(e.remove && e.index < 0)) edits.push_back(std::move(e));
    return status::ok;
}

}  // namespace

status info_list_edits(nb_file& f, const chunk_layout& l, const std::vector<int>& lists, const char* list_id,
                       const text_snapshot& b, std::vector<chunk_edit>& edits) {
    const metadata& m = f.meta;
    bool strings = false;
    for (int id = 1; id <= 8; ++id) strings = strings || b.changed(m, id);
    if (!strings) return status::ok;
    if (lists.empty()) return info_list_edit(f, l, -1, list_id, b, true, edits);
    // Only the first list takes new texts; otherwise a changed item would be repeated in each
    // list.
    for (std::size_t i = 0; i < lists.size(); ++i)
        if (status st = info_list_edit(f, l, lists[i], list_id, b, i == 0, edits); st != status::ok) return st;
    return status::ok;
}

namespace {

int find_chunk(const chunk_layout& l, const char* id) {
    for (std::size_t i = 0; i < l.chunks.size(); ++i)
        if (std::memcmp(l.chunks[i].id, id, 4) == 0) return static_cast<int>(i);
    return -1;
}

int find_adtl_list(source& src, const chunk_layout& l, const char* list_id) {
    for (std::size_t i = 0; i < l.chunks.size(); ++i) {
        const file_chunk& c = l.chunks[i];
        char type[4];
        if (std::memcmp(c.id, list_id, 4) == 0 && c.size >= 4 &&
            src.read_exact(c.offset + l.form.header_bytes, type, 4) && std::memcmp(type, "adtl", 4) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

void add_edit(std::vector<chunk_edit>& edits, int index, const char* id, byte_vector body) {
    chunk_edit e;
    e.index = index;
    std::memcpy(e.id, id, 4);
    // Must be read before body is moved from on the next line.
    e.remove = body.empty();
    e.body = std::move(body);
    if (e.remove && index < 0) return;  // nothing to remove
    edits.push_back(std::move(e));
}

constexpr std::size_t k_bext_fixed_part = 602;
// The coding history of a 'bext' chunk bigger than this is not carried over.
constexpr uint64_t k_max_bext = 16 * 1024 * 1024;

// What the file held when it was opened, to see at the close what changed.
struct record_base {
    bool has_broadcast = false;
    nb_broadcast broadcast{};
    bool broadcast_truncated = false;
    int bext = -1;  // the chunk the library reads the record from
    std::vector<int> lists;  // the LIST/INFO chunks, in the file's order
};

status bext_edits(nb_file& f, const chunk_layout& l, const record_base& b, std::vector<chunk_edit>& edits) {
    const metadata& m = f.meta;
    if (!m.has_broadcast) return status::ok;
    byte_vector body = bext_chunk_body(m.broadcast.get());
    // The built chunk bodies are compared, not the records, so only differences that would reach
    // the file cause an edit.
    if (b.has_broadcast && body == bext_chunk_body(b.broadcast)) return status::ok;
    const bool history_kept = b.broadcast_truncated &&
                              m.broadcast.get().coding_history_size == b.broadcast.coding_history_size &&
                              std::memcmp(m.broadcast.get().coding_history, b.broadcast.coding_history,
                                          b.broadcast.coding_history_size) == 0;
    if (history_kept && b.bext >= 0) {
        const file_chunk& c = l.chunks[b.bext];
        const uint64_t header = l.form.header_bytes;
        const uint64_t n = std::min(c.size, c.end - c.offset - header);
        if (n > k_bext_fixed_part && n <= k_max_bext) {
            // The first 602 bytes stay as built from the record and the rest comes from the file.
            // For a chunk of 5000 bytes, 4398 are read back, keeping the part of the history that
            // the record could not hold.
            body.resize(static_cast<std::size_t>(n));
            if (!f.src->read_exact(c.offset + header + k_bext_fixed_part, body.data() + k_bext_fixed_part,
                                   body.size() - k_bext_fixed_part))
                return fail(f, status::io_error);
        }
    }
    chunk_edit e;
    e.index = b.bext;
    std::memcpy(e.id, "bext", 4);
    e.body = std::move(body);
    edits.push_back(std::move(e));
    return status::ok;
}

}  // namespace

status riff_record_edits(nb_file& f, const chunk_layout& l, const char* list_id, std::vector<chunk_edit>& edits) {
    const metadata& m = f.meta;
    if (m.cart_changed && m.has_cart) add_edit(edits, find_chunk(l, "cart"), "cart", cart_chunk_body(m.cart.get()));
    if (m.cues_changed) {
        // No cue points means an empty body, which add_edit turns into a removal. The labels are
        // rebuilt along with the points they belong to.
        add_edit(edits, find_chunk(l, "cue "), "cue ", m.cues.empty() ? byte_vector{} : cue_chunk_body(m.cues));
        add_edit(edits, find_adtl_list(*f.src, l, list_id), list_id, adtl_list_body(m.cues));
    }
    if (m.checksum.embed) {
        // The digest is taken from the samples in the file whenever embedding is asked for, and
        // replaces an existing chunk without comparing the two.
        range_digest d(m.data_offset, m.data_offset + m.data_bytes);
        byte_vector md5(16);
        if (!d.finish(*f.src, md5.data())) return fail(f, status::io_error, "the data could not be read for its MD5");
        f.log.line("MD5 of the data : %s", md5_hex(md5.data()).c_str());
        add_edit(edits, find_chunk(l, "MD5 "), "MD5 ", std::move(md5));
    }
    return status::ok;
}

status riff_record_updater(nb_file& f, chunk_layout l, const char* list_id) {
    record_base b;
    b.has_broadcast = f.meta.has_broadcast;
    b.broadcast = f.meta.broadcast.get();
    b.broadcast_truncated = f.meta.broadcast_truncated;
    for (std::size_t i = 0; i < l.chunks.size(); ++i) {
        file_chunk& c = l.chunks[i];
        if (std::memcmp(c.id, "bext", 4) == 0) {
            b.bext = static_cast<int>(i);
            c.movable = c.end - c.offset <= k_max_movable;
            break;
        }
    }
    b.lists = find_info_lists(*f.src, l, list_id);
    // Catches read errors that find_info_lists passed over, before a list missed that way could be
    // taken for absent.
    if (f.src->failed()) return fail(f, f.src->failure());
    f.update_strings = k_all_text_items;
    f.update_broadcast = true;
    f.update_cart = f.update_cues = f.update_checksum = true;
    f.log.line("Open to change its metadata: %zu chunks", l.chunks.size());
    const text_snapshot texts(f.meta);
    const std::string list(list_id, 4);
    // The callback runs after this function has returned, so it captures the copies by value,
    // including the list id as a string. The indexes in b refer to the layout moved in here, so
    // its chunks must keep their order until the callback has used them.
    f.writer = make_chunk_updater(f, std::move(l), [b, texts, list](nb_file& file, const chunk_layout& layout,
                                                                     std::vector<chunk_edit>& edits) {
        if (status st = bext_edits(file, layout, b, edits); st != status::ok) return st;
        if (status st = info_list_edits(file, layout, b.lists, list.c_str(), texts, edits); st != status::ok) return st;
        return riff_record_edits(file, layout, list.c_str(), edits);
    });
    return status::ok;
}

}  // namespace nb
