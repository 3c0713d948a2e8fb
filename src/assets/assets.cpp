// Lookup and decompression of the embedded interface files.
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace palvin::assets {

namespace {

// Linear scan comparing paths exactly; the first equal entry wins, and null means no entry has
// that path.
const Entry* find(std::span<const Entry> table, std::string_view path) {
  for (const Entry& e : table) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

// Cuts at the first '?' or '#', so "/app.js?v=3#top" becomes "/app.js".
std::string_view strip_query(std::string_view path) {
  auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  return path;
}

}  // namespace

// Looks only at the last segment. A name equal to a bare extension, such as ".css", matches
// nothing and falls through to application/octet-stream.
std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [ext, type] : kTypes) {
    if (name.size() > ext.size() && name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

// Adds a leading slash, then tries exact, ".html" and "/index.html" forms. For example, "about?x"
// tries "/about", "/about.html", then "/about/index.html". Any path still unmatched gets
// "/index.html", so null comes back only when the table lacks it.
const Entry* resolve(std::span<const Entry> table, std::string_view request_path) {
  std::string path(strip_query(request_path));
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const Entry* e = find(table, candidate)) return e;
  }
  return find(table, "/index.html");
}

// The buffer is sized to the recorded size, and `decoded` carries its capacity in and the written
// length out. A decode error or a different length both count as damage.
std::optional<std::string> decompress(const Entry& entry) {
  std::string out(entry.original_size, '\0');
  std::size_t decoded = out.size();
  auto* dest = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(entry.size, entry.data, &decoded, dest) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.original_size) {
    return std::nullopt;
  }
  return out;
}

Served serve(std::span<const Entry> table, std::string_view request_path) {
  Served served;
  const Entry* entry = resolve(table, request_path);
  if (entry == nullptr) {
    served.error = "asset not found: " + std::string(request_path);
    return served;
  }
  auto body = decompress(*entry);
  if (!body) {
    served.error = "asset not found: " + std::string(request_path) + " (damaged entry " +
                   std::string(entry->path) + ")";
    return served;
  }
  // The content type comes from the matched entry's path, so a request for "/about" served by
  // "/about.html" is sent as text/html.
  served.asset = Asset{std::string(entry->path), content_type_for(entry->path), std::move(*body)};
  return served;
}

}  // namespace palvin::assets
