/*
 * Looks up embedded assets through the generated perfect hash, and finds a document's script
 * digests by a linear scan.
 */
#include "platform/shell/assets.hpp"

#include "platform/shell/asset_hash.hpp"

namespace zarn::shell {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  if (entries.empty() || slots.empty() || displacements.empty()) return nullptr;
  std::size_t s = asset_hash::slot_of(key, displacements.data(), displacements.size(), slots.size());
  std::uint32_t at = slots[s];
  // Slots hold the entry index plus one: 3 means entries[2], and 0 means empty.
  if (at == 0 || at > entries.size()) return nullptr;
  const EmbeddedAsset& e = entries[at - 1];
  // A key outside the table can still land on an occupied slot.
  return e.key == key ? &e : nullptr;
}

std::span<const std::string_view> AssetTable::digests_of(std::string_view key) const {
  for (const auto& d : document_digests)
    if (d.key == key) return d.digests;
  return {};
}

}  // namespace zarn::shell
