// Changing the LIST/INFO text items of RIFF-family files opened for
// updating (RIFF/WAVE, RF64/BW64, Wave64): the chunk bodies are the same
// in all three, only the chunk headers around them differ.
#pragma once

#include <string>
#include <vector>

#include "chunk_update.hpp"

namespace nb {

// The text items a file held when it was opened, to see at the close which
// ones changed.
struct text_snapshot {
    std::string strings[9];
    bool has_string[9] = {};

    explicit text_snapshot(const metadata& m);
    bool changed(const metadata& m, int id) const;
};

// The indexes of the LIST chunks of type INFO with header id list_id
// ("LIST", or "list" in Wave64), in the file's order, each marked movable
// when it is small enough.
std::vector<int> find_info_lists(source& src, chunk_layout& l, const char* list_id);

// The new LIST/INFO body from the old one (empty: none) and the changes.
// In the first list of a file the items of the changed text ids are
// replaced (an empty text removes its item) and new ones are appended; a
// later list (first_list false: files may hold several, and readers take
// the last of an item) only loses its items of the changed ids. Every
// other item is kept byte for byte.
byte_vector info_body_update(const byte_vector& old, const metadata& m, const text_snapshot& b, bool first_list);

// Adds the edits of the LIST/INFO chunks (lists, the file's order; none
// yet: a new one; header id list_id) when a text item changed; a list left
// with no items is removed.
status info_list_edits(nb_file& f, const chunk_layout& l, const std::vector<int>& lists, const char* list_id,
                       const text_snapshot& b, std::vector<chunk_edit>& edits);

// The edits of the records beside 'bext' and LIST/INFO that changed since
// the open: 'cart', 'cue ' with its LIST/adtl labels, and the 'MD5 ' chunk
// (its digest taken of the 'data' bytes) when asked to embed one.
status riff_record_edits(nb_file& f, const chunk_layout& l, const char* list_id, std::vector<chunk_edit>& edits);
// Finishes the open of a RIFF-family file for updating, once the
// container has described it in l (chunks collected, l.sound set): the
// 'bext' chunk and the LIST/INFO chunk (header id list_id) are rewritten at
// the close when their records changed, and every other chunk keeps its
// bytes. A coding history longer than the record holds is kept whole when
// the history itself was not changed.
status riff_record_updater(nb_file& f, chunk_layout l, const char* list_id);

}  // namespace nb
