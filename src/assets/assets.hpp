// The embedded interface: a read-only table of Brotli-compressed files keyed by path,
// and the lookup that answers a request path from it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace palvin::assets {

// One file of the table. `data` holds `size` bytes of a Brotli stream that decodes to
// exactly `original_size` bytes.
struct Entry {
  std::string_view path;  // absolute, beginning with "/"
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// The table compiled into this program (generated at build time, sorted by path).
std::span<const Entry> embedded();

// A decompressed file ready to be served.
struct Asset {
  std::string path;               // the table key that answered
  std::string_view content_type;  // e.g. "text/html"
  std::string body;
};

// The outcome of one request: the asset, or an error text beginning "asset not found: ".
struct Served {
  std::optional<Asset> asset;
  std::string error;
};

// The content type for a file name, by its extension.
std::string_view content_type_for(std::string_view path);

// The entry that answers `request_path`: the path itself, else the path + ".html", else
// the path + "/index.html", else "/index.html". A query or fragment is ignored.
const Entry* resolve(std::span<const Entry> table, std::string_view request_path);

// The whole decoded file, or nothing when the stream is damaged or has the wrong length.
std::optional<std::string> decompress(const Entry& entry);

// Resolves and decompresses (a fresh copy for every call).
Served serve(std::span<const Entry> table, std::string_view request_path);
inline Served serve(std::string_view request_path) { return serve(embedded(), request_path); }

}  // namespace palvin::assets
