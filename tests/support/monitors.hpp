#pragma once

#include <string>

#include "platform/shell/shell.hpp"

namespace zarn::testing {

// A display as the shell reports it, its work area the whole of it; physical pixels.
inline shell::Monitor monitor(int x, int y, int width, int height, double scale, std::string name = "") {
  return shell::Monitor{.name = std::move(name),
                        .position = {x, y},
                        .size = {width, height},
                        .work_area_position = {x, y},
                        .work_area_size = {width, height},
                        .scale_factor = scale};
}

}  // namespace zarn::testing
