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

}  // namespace nb_seeds
