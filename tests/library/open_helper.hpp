// The names the container tests use for opening fixtures.
#pragma once

#include <string>
#include <vector>

#include "fixture.hpp"
#include "opened.hpp"
#include "nimbrel.h"

namespace test_open {

using fixture::contains;
using fixture::failed_open_log;
using fixture::opened;

}  // namespace test_open
