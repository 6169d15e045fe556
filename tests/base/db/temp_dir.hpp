#pragma once

// The shared temporary folder of the tests; kept under this name for the SQL access tests.
#include "support/temp_dir.hpp"  // IWYU pragma: export
