#pragma once

#include <vector>

#include "base/json/event.hpp"
#include "base/json/record.hpp"

namespace zarn {

// The record and enum types of the built modules, described for the front end's bindings: each
// record's members with their optionality and documentation, each enum's variants; the events'
// payload types among them.
std::vector<json::TypeExport> described_types();

// Every event the back end sends to the pages, and the described types their payloads name.
json::EventCatalogue described_events();

}  // namespace zarn
