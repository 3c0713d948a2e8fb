// The asset table: lookup order, byte-exact decompression, damaged entries, and the
// table embedded in this build against the files it was made from.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "assets/assets.hpp"

namespace fs = std::filesystem;
using palvin::assets::Entry;

namespace {

// Compresses at quality 9 with the default window. The buffer gets the encoder's worst-case size
// plus 16 bytes of slack, and `size` is both input and output: the call overwrites it with the
// real stream length, which the resize then keeps. A failed compression is only flagged, and the
// buffer is still returned.
std::vector<unsigned char> brotli(const std::string& in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Every byte value from 0 to 255, repeated three times, so the 768-byte body holds NUL and high
// bytes that any text-based handling would alter.
std::string all_bytes() {
  std::string s;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// A table built in the test from known contents.
struct Table {
  // The empty file checks that a zero-length body survives the round trip. "/index.html" must stay
  // first, because one test drops the document by erasing the first entry.
  std::vector<std::pair<std::string, std::string>> files{
      {"/index.html", "<!doctype html><p>home</p>"},
      {"/about.html", "<p>about</p>"},
      {"/guide/index.html", "<p>guide</p>"},
      {"/assets/app.js", "console.log('\\u00e9', \"x\");\n"},
      {"/assets/data.bin", all_bytes()},
      {"/empty.txt", ""},
  };
  // Owns the compressed streams. Each `Entry` only points into these vectors.
  std::vector<std::vector<unsigned char>> packed;
  std::vector<Entry> entries;

  // All streams are packed before any `data()` pointer is taken. Taking pointers inside the first
  // loop would leave earlier entries dangling whenever `packed` reallocated.
  Table() {
    for (const auto& [path, body] : files) packed.push_back(brotli(body));
    for (std::size_t i = 0; i < files.size(); ++i)
      entries.push_back({files[i].first, packed[i].data(), packed[i].size(), files[i].second.size()});
  }
  // A linear search by key. An unknown path throws, so the function never returns a reference to
  // nothing.
  const std::string& body(std::string_view path) const {
    for (const auto& f : files)
      if (f.first == path) return f.second;
    throw std::runtime_error("no such file");
  }
};

// Binary mode keeps the bytes exact. A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The cases trace the lookup order: exact key, then key plus ".html", then key plus "/index.html",
// and otherwise the document. The request is stripped of query and fragment, and a missing leading
// slash is supplied.
TEST(AssetLookup, FollowsThePathHtmlIndexFallbackOrder) {
  Table t;
  struct Case {
    const char* request;
    const char* key;
    const char* why;
  };
  const Case cases[] = {
      {"/assets/app.js", "/assets/app.js", "exact path"},
      {"/about.html", "/about.html", "exact path of a page"},
      {"/about", "/about.html", "path + .html"},
      {"/guide", "/guide/index.html", "path + /index.html"},
      {"/missing", "/index.html", "unknown path falls back to the document"},
      {"/assets/missing.js", "/index.html", "unknown asset falls back to the document"},
      {"/", "/index.html", "root"},
      {"", "/index.html", "empty path"},
      {"about", "/about.html", "relative path is taken from the root"},
      {"/about?tab=1#top", "/about.html", "query and fragment are ignored"},
      {"/assets/app.js?v=2", "/assets/app.js", "query on an asset"},
      {"/ABOUT", "/index.html", "keys are case-sensitive"},
  };
  // `ASSERT_NE` stops at the first request that resolves to nothing, so a later case never
  // dereferences a null pointer.
  for (const Case& c : cases) {
    const Entry* e = palvin::assets::resolve(t.entries, c.request);
    ASSERT_NE(e, nullptr) << c.why;
    EXPECT_EQ(e->path, c.key) << c.why << " (request " << c.request << ")";
  }
}

// Covers every entry, including the empty file and the all-bytes binary.
TEST(AssetLookup, ServesEveryEntryByteForByte) {
  Table t;
  for (const auto& [path, body] : t.files) {
    auto served = palvin::assets::serve(t.entries, path);
    ASSERT_TRUE(served.asset) << path << ": " << served.error;
    EXPECT_EQ(served.asset->path, path);
    EXPECT_EQ(served.asset->body, body) << path;
  }
  // The fallback answer is the document's bytes, under its own key and type.
  auto fallback = palvin::assets::serve(t.entries, "/nowhere");
  ASSERT_TRUE(fallback.asset);
  EXPECT_EQ(fallback.asset->path, "/index.html");
  EXPECT_EQ(fallback.asset->content_type, "text/html");
  EXPECT_EQ(fallback.asset->body, t.body("/index.html"));
}

TEST(AssetLookup, WithoutTheDocumentAnUnknownPathIsNotFound) {
  Table t;
  // "/about" still succeeds without the document, because its ".html" form resolves on its own.
  t.entries.erase(t.entries.begin());  // drop "/index.html"
  auto served = palvin::assets::serve(t.entries, "/nowhere");
  EXPECT_FALSE(served.asset);
  EXPECT_EQ(served.error, "asset not found: /nowhere");
  EXPECT_TRUE(palvin::assets::serve(t.entries, "/about").asset);
}

TEST(AssetLookup, RefusesDamagedEntries) {
  Table t;
  // Takes the app.js stream, flips one middle byte and drops the last byte, then records the true
  // app.js length as the expected size.
  std::vector<unsigned char> garbage(t.packed[3]);
  garbage[garbage.size() / 2] ^= 0x5a;
  garbage.resize(garbage.size() - 1);
  const Entry damaged{"/index.html", garbage.data(), garbage.size(), t.files[3].second.size()};
  EXPECT_FALSE(palvin::assets::decompress(damaged));

  // A stream that decodes to more or fewer bytes than the table records.
  Entry longer = t.entries[0];
  longer.original_size -= 1;
  Entry shorter = t.entries[0];
  shorter.original_size += 1;
  EXPECT_FALSE(palvin::assets::decompress(longer));
  EXPECT_FALSE(palvin::assets::decompress(shorter));

  // "/" resolves to this lone entry, but its stream fails the size check. `serve` then reports
  // "asset not found" with the request path instead of returning a body.
  std::vector<Entry> table{longer};
  auto served = palvin::assets::serve(table, "/");
  EXPECT_FALSE(served.asset);
  EXPECT_TRUE(served.error.starts_with("asset not found: /")) << served.error;
}

// The cases show that only the last path segment's extension counts: "/a.js/b" has none, and a
// bare "/.html" is not treated as HTML.
TEST(AssetLookup, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-ghEVl-VB.js", "text/javascript"},
      {"/assets/index-8PIi9GIH.css", "text/css"},
      {"/assets/app-icon-Cgmkv48l.png", "image/png"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/data", "application/octet-stream"},
      {"/.html", "application/octet-stream"},
      {"/a.js/b", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(palvin::assets::content_type_for(path), type) << path;
}

// The table compiled into this build holds exactly the files of the folder it was made
// from, and every entry decodes to that file's bytes.
TEST(EmbeddedTable, MatchesTheBuiltInterfaceByteForByte) {
  // Table keys are "/" followed by the relative path with forward slashes. The on-disk names are
  // built the same way so the two sets compare directly.
  const fs::path dir = PALVIN_EMBEDDED_UI_DIR;
  std::set<std::string> on_disk;
  for (const auto& f : fs::recursive_directory_iterator(dir))
    if (f.is_regular_file()) on_disk.insert("/" + fs::relative(f.path(), dir).generic_string());

  std::set<std::string> in_table;
  for (const Entry& e : palvin::assets::embedded()) {
    in_table.insert(std::string(e.path));
    auto served = palvin::assets::serve(e.path);
    ASSERT_TRUE(served.asset) << e.path << ": " << served.error;
    EXPECT_EQ(served.asset->path, e.path);
    EXPECT_EQ(served.asset->body, read_file(dir / std::string(e.path).substr(1))) << e.path;
    // The stream may be at most 63 bytes larger than the file, which bounds the overhead on files
    // that do not compress.
    EXPECT_LT(e.size, e.original_size + 64) << e.path;
  }
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(in_table.count("/index.html"));

  // An unknown route is answered with the document, just as in the built test table.
  auto fallback = palvin::assets::serve("/runs/42");
  ASSERT_TRUE(fallback.asset);
  EXPECT_EQ(fallback.asset->body, read_file(dir / "index.html"));
}

#if PALVIN_EMBEDDED_UI_FULL
// Built only for the full interface. Each role pattern must match exactly one of the four entries.
// Every script or stylesheet must also be named inside the document, so a renamed bundle fails the
// test.
TEST(EmbeddedTable, HoldsTheFourInterfaceFilesNamedByTheDocument) {
  const std::pair<std::regex, std::string_view> roles[] = {
      {std::regex("^/index\\.html$"), "text/html"},
      {std::regex("^/assets/index-[A-Za-z0-9_-]+\\.js$"), "text/javascript"},
      {std::regex("^/assets/index-[A-Za-z0-9_-]+\\.css$"), "text/css"},
      {std::regex("^/assets/app-icon-[A-Za-z0-9_-]+\\.png$"), "image/png"},
  };
  auto table = palvin::assets::embedded();
  ASSERT_EQ(table.size(), 4u);
  // Dereferenced without a check: the size assertion above guarantees there is a table, and "/"
  // resolves to the document.
  const std::string document = *palvin::assets::decompress(*palvin::assets::resolve(table, "/"));
  for (const auto& [pattern, type] : roles) {
    int matches = 0;
    for (const Entry& e : table) {
      if (!std::regex_match(std::string(e.path), pattern)) continue;
      ++matches;
      EXPECT_EQ(palvin::assets::content_type_for(e.path), type);
      if (type == "text/javascript" || type == "text/css") {
        EXPECT_NE(document.find(std::string(e.path)), std::string::npos) << "document does not load " << e.path;
      }
    }
    EXPECT_EQ(matches, 1);
  }
}
#endif
