// Changing metadata chunks of an existing file made of chunks with a
// four-character id and a 32-bit size, bodies padded to an even length
// (RIFF/WAVE, and IFF files such as AIFF in big-endian order).
//
// A container describes its file as a chunk_layout when it is opened for
// updating and hands over a function that turns f.meta into chunk edits at
// the close. The updater then
//   - writes nothing when no edit changes a byte;
//   - rewrites in place when every edit fits (see plan_in_place): only the
//     bytes of the rewritten chunks, one write per run of chunks, then a
//     sync; the file keeps its size and every other byte;
//   - otherwise rebuilds the file beside the original (a hidden
//     ".<name>.part-XXXXXXXX" in the same folder), copying the chunks it does
//     not change and the samples in large blocks, and renames it over the
//     original once it is complete and synced. A leftover part file (after
//     a crash or a kill) is never needed and can be deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../file.hpp"

namespace nb {

using byte_vector = std::vector<uint8_t>;

// A chunk of the file as it stands.
struct file_chunk {
    char id[4];
    uint64_t offset = 0;  // of the header
    uint64_t size = 0;    // the body size its header states
    uint64_t end = 0;     // where the chunk ends, pad byte included (clamped to the file)
    // The header, body and pad byte are all in the file and the next chunk
    // (or the end of the chunks) starts at end: only such chunks are
    // rewritten in place or used as room.
    bool whole = false;
    // A metadata chunk of ours that an in-place rewrite may move, byte for
    // byte, to make room beside it (bounded in size).
    bool movable = false;
};

struct chunk_layout {
    bool big_endian = false;
    uint64_t size_field = 4;   // offset of the container's 32-bit size (counting from size_field + 4)
    uint64_t first = 12;       // where the chunks begin
    uint64_t chunks_end = 0;   // where the last chunk ends; bytes after it are copied as they are
    uint64_t file_size = 0;
    uint64_t container_end = 0;  // where the container's size field says it ends
    std::vector<file_chunk> chunks;
    int sound = -1;            // the chunk of the samples: rebuilt files get the new chunks before it
    const char* filler_id = "JUNK";  // id of the padding chunk written for room left over
};

// One chunk to write: a replacement of chunk index, or a new chunk
// (index -1). remove drops the chunk (a new one is then ignored).
struct chunk_edit {
    int index = -1;
    char id[4] = {};
    bool remove = false;
    byte_vector body;
};

// Padding chunks that may be taken over for metadata ("JUNK", "junk",
// "PAD ", "FLLR").
bool is_filler_chunk(const char id[4]);

// Turns f.meta into edits when the file is closed; an empty list means
// there is nothing to change. Returns a failure (after nb::fail) when the
// edits cannot be made.
using edit_builder = std::function<status(nb_file& f, const chunk_layout& layout, std::vector<chunk_edit>& edits)>;

// The writer behind an updated file: nb_close calls its finish().
std::unique_ptr<file_writer> make_chunk_updater(nb_file& f, chunk_layout layout, edit_builder build);

// Walks a RIFF-style chunk sequence into layout.chunks, marking whole
// chunks; layout.big_endian, first, chunks_end (the walk's end) and
// file_size must be set.
void collect_chunks(source& src, chunk_layout& layout);

// The in-place plan: blocks of bytes to write, or false when the edits do
// not fit. Exposed for the tests.
//
// The file is cut into runs: chunks next to one another that are each
// edited, a padding chunk, or a movable chunk. A run with an edit is
// rewritten from its start: the edited and movable chunks in their order,
// then one padding chunk over the rest, which must be empty or hold at
// least a chunk header. A new chunk goes into the first run with room
// enough, runs before the sample data first. So a chunk fits when its
// new size is no larger than the old one (a few bytes less leave no room
// for a padding header, and do not fit), or when a padding chunk before or
// after it makes up the difference; a new chunk fits into a padding chunk
// big enough for it.
struct planned_write {
    uint64_t offset;
    byte_vector bytes;
};
bool plan_in_place(const chunk_layout& layout, const std::vector<chunk_edit>& edits,
                   const std::function<bool(uint64_t offset, uint64_t n, byte_vector& out)>& read_raw,
                   std::vector<planned_write>& out);

}  // namespace nb
