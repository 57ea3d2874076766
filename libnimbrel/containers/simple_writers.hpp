// The writers of simple_writers.cpp; each sets up f.writer from f.info or
// fails the open.
#pragma once

#include "../file.hpp"

namespace nb {

status w64_open_write(nb_file& f);
status au_open_write(nb_file& f);
status caf_open_write(nb_file& f);

}  // namespace nb
