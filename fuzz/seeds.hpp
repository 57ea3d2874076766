// Small valid sound files built by the test fixtures (see seeds.cpp).
#pragma once

#include <string>
#include <vector>

#include "fixture.hpp"

namespace nb_seeds {

struct seed {
    std::string name;  // file name, with the container's usual extension
    fixture::bytes content;
};

// One file per container and codec; no outside encoder is needed.
std::vector<seed> all();

// Compressed files (FLAC, Ogg FLAC, Ogg Vorbis, Ogg Opus) from the Debian
// encoders that are installed, made in work_dir (an existing directory);
// a missing encoder's file is left out.
std::vector<seed> encoded(const std::string& work_dir);

}  // namespace nb_seeds
