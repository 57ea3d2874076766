// The writers of simple_writers.cpp; each sets up f.writer from f.info or
// fails the open.
#pragma once

#include "../file.hpp"
#include "../io/builder.hpp"

namespace nb {

status w64_open_write(nb_file& f);
status au_open_write(nb_file& f);
status caf_open_write(nb_file& f);
// CAF holding Apple Lossless (caf_alac_write.cpp).
status caf_alac_open_write(nb_file& f);

// A CAF chunk of body appended to b; the 'info' chunk of f's text items
// (the library's name as the encoding application when none is set).
void caf_chunk(builder& b, const char* type, const std::vector<uint8_t>& body);
void caf_info_chunk(const nb_file& f, builder& out);

}  // namespace nb
