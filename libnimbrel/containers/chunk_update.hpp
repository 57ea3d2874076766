// Changing metadata chunks of an existing file made of chunks with an id
// and a size: a four-character id and a 32-bit size, bodies padded to an
// even length (RIFF/WAVE, RF64, and IFF files such as AIFF in big-endian
// order), or another header form that the container describes (Wave64).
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
#include "../io/chunk.hpp"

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

// How the headers of new chunks are written. The default is RIFF's and
// IFF's: the four-character id and the 32-bit size of the body (in the
// layout's byte order), the body padded to an even length. Wave64 uses 24
// bytes (a GUID and a 64-bit size that counts the header) and multiples of 8.
struct chunk_header_form {
    chunk_form walk = chunk_form::riff;  // how collect_chunks reads the headers
    uint64_t header_bytes = 8;
    uint64_t align = 2;      // chunk spans are a multiple of this
    // Appends the header of chunk id with a body of body_bytes; null: id
    // and 32-bit size.
    void (*put)(byte_vector& out, const char id[4], uint64_t body_bytes) = nullptr;
};

constexpr uint64_t k_no_size_field = UINT64_MAX;

struct chunk_layout {
    bool big_endian = false;
    chunk_header_form form;
    // Offset of the container's 32-bit size (counting from size_field + 4),
    // or k_no_size_field.
    uint64_t size_field = 4;
    // Offset of a 64-bit little-endian container size (Wave64's own, RF64's
    // in 'ds64'), 0 for none, and where the bytes it counts start.
    uint64_t size64_field = 0;
    uint64_t size64_from = 0;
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

// Fails unless the file may be written (checked at the open, so that a
// file that cannot be changed is refused before any change is set).
status check_writable(nb_file& f);

// The writer behind an updated file: nb_close calls its finish().
std::unique_ptr<file_writer> make_chunk_updater(nb_file& f, chunk_layout layout, edit_builder build);

// Walks the chunk sequence into layout.chunks (in the header form of
// layout.form.walk), marking whole chunks; layout.big_endian, first,
// chunks_end (the walk's end) and file_size must be set. A Wave64 chunk's
// id is its GUID's four-character code where the GUID is one of the RIFF or
// WAVE family (the list as "list", whichever case its code has), and four
// zero bytes for any other GUID, so that no foreign chunk is taken for one
// of ours. real_size, if given, may replace a chunk's stated
// size (RF64 keeps 64-bit sizes in 'ds64'): it returns true and sets size.
using chunk_size_fn = std::function<bool(const char id[4], uint64_t declared, uint64_t& size)>;
void collect_chunks(source& src, chunk_layout& layout, const chunk_size_fn& real_size = {});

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
