#pragma once

#include <vector>

#include "base/json/record.hpp"

namespace zarn {

// The record and enum types of the built modules, described for the front end's bindings: each
// record's members with their optionality and documentation, each enum's variants.
std::vector<json::TypeExport> described_types();

}  // namespace zarn
