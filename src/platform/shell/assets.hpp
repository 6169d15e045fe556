#pragma once

// The front end's build output, compressed and compiled into the executable.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zarn::shell {

struct EmbeddedAsset {
  std::string_view key;       // "/app.html", "/assets/app-AbCdEfGh.js"
  const unsigned char* data;  // brotli stream
  std::size_t size;           // compressed bytes
  std::size_t raw_size;       // bytes after decompression
};

struct DocumentDigests {
  std::string_view key;
  std::span<const std::string_view> digests;  // "'sha256-…'" of the document's inline scripts
};

struct AssetTable {
  std::span<const EmbeddedAsset> entries;
  std::span<const std::uint32_t> displacements;
  std::span<const std::uint32_t> slots;
  std::span<const std::string_view> script_digests;  // every script chunk, sorted
  std::span<const DocumentDigests> document_digests;

  // Exact key, one hash computation.
  const EmbeddedAsset* find(std::string_view key) const;
  // The inline-script digests of one document; empty for documents without inline scripts.
  std::span<const std::string_view> digests_of(std::string_view key) const;
};

// The table generated from the front end at build time.
const AssetTable& embedded_assets();

}  // namespace zarn::shell
