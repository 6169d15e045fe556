#pragma once

// The perfect hash shared by the build-time asset generator and the run-time lookup: one
// FNV-1a pass over the key picks a bucket, and the bucket's displacement remixes the same
// 64-bit value into a slot, so a lookup hashes the key once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zarn::shell::asset_hash {

constexpr std::uint64_t fnv1a(std::string_view key) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

constexpr std::uint64_t remix(std::uint64_t h, std::uint32_t displacement) {
  std::uint64_t x = h ^ (0x9e3779b97f4a7c15ull * (static_cast<std::uint64_t>(displacement) + 1));
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

struct Layout {
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::uint32_t> slots;          // entry index + 1, or 0 for an empty slot
};

// Hash and displace: buckets are placed largest first, each with the smallest displacement
// that sends all its keys to free slots. Keys must be distinct.
inline std::optional<Layout> build(const std::vector<std::string_view>& keys) {
  const std::size_t n = keys.size();
  const std::size_t bucket_count = n == 0 ? 1 : (n + 3) / 4;
  std::size_t slot_count = 1;
  while (slot_count < n + n / 4 + 1) slot_count <<= 1;

  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  std::vector<std::uint64_t> hashes(n);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = fnv1a(keys[i]);
    buckets[hashes[i] % bucket_count].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() != buckets[b].size() ? buckets[a].size() > buckets[b].size() : a < b;
  });

  Layout layout{std::vector<std::uint32_t>(bucket_count, 0), std::vector<std::uint32_t>(slot_count, 0)};
  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t d = 0; d < 1'000'000 && !placed; ++d) {
      std::vector<std::size_t> taken;
      bool ok = true;
      for (std::uint32_t i : members) {
        std::size_t s = remix(hashes[i], d) & (slot_count - 1);
        if (layout.slots[s] != 0 || std::find(taken.begin(), taken.end(), s) != taken.end()) {
          ok = false;
          break;
        }
        taken.push_back(s);
      }
      if (!ok) continue;
      for (std::size_t k = 0; k < members.size(); ++k) layout.slots[taken[k]] = members[k] + 1;
      layout.displacements[b] = d;
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

// The slot a key would occupy; the caller compares the stored key to confirm a hit.
constexpr std::size_t slot_of(std::string_view key, const std::uint32_t* displacements,
                              std::size_t bucket_count, std::size_t slot_count) {
  std::uint64_t h = fnv1a(key);
  return remix(h, displacements[h % bucket_count]) & (slot_count - 1);
}

}  // namespace zarn::shell::asset_hash
