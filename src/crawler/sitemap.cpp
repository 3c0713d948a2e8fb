// Sitemap reading with expat (namespace-aware, no document types) and the sitemap scan.
#include "crawler/sitemap.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <utility>

#include <expat.h>

#include "core/text.hpp"
#include "crawler/crawl_url.hpp"
#include "url/site.hpp"

namespace palvin::crawler {

namespace {

// Expat writes a namespaced name as "uri" + separator + "local". The separator cannot
// occur in well-formed XML 1.0 text.
constexpr XML_Char kNsSeparator = '\x01';

std::string_view local_name(const XML_Char* name) {
  std::string_view n(name);
  const auto sep = n.rfind(kNsSeparator);
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

bool is_loc(std::string_view local) {
  return ascii_iequals(local, "loc");
}

// Event state of one parse. A "loc" is being collected from its start tag until its
// first child ends the text (a child element, comment or processing instruction) or the
// element closes; only the innermost open element can be collecting.
struct Reader {
  XML_Parser parser = nullptr;
  std::size_t depth = 0;
  bool doctype = false;
  SitemapDocument doc;
  bool collecting = false;
  std::string text;

  void finish_loc() {
    if (!collecting) return;
    collecting = false;
    const std::string_view trimmed = trim_unicode_space(text);
    if (!trimmed.empty()) doc.locs.emplace_back(trimmed);
    text.clear();
  }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto& r = *static_cast<Reader*>(data);
  r.finish_loc();
  const std::string_view local = local_name(name);
  if (r.depth == 0) {
    const std::string root = ascii_lowercase(local);
    r.doc.kind = root == "urlset"         ? SitemapKind::UrlSet
                 : root == "sitemapindex" ? SitemapKind::Index
                                          : SitemapKind::Other;
  } else if (r.doc.kind != SitemapKind::Other && is_loc(local)) {
    r.collecting = true;
  }
  ++r.depth;
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto& r = *static_cast<Reader*>(data);
  r.finish_loc();
  --r.depth;
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto& r = *static_cast<Reader*>(data);
  if (r.collecting) r.text.append(s, static_cast<std::size_t>(len));
}

void XMLCALL on_child_node(void* data, const XML_Char*) {
  static_cast<Reader*>(data)->finish_loc();
}

void XMLCALL on_processing_instruction(void* data, const XML_Char*, const XML_Char*) {
  static_cast<Reader*>(data)->finish_loc();
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& r = *static_cast<Reader*>(data);
  r.doctype = true;
  XML_StopParser(r.parser, XML_FALSE);
}

struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

std::optional<SitemapDocument> parse_sitemap_xml(std::string_view xml) {
  // The encoding argument makes expat read the text as UTF-8 whatever it declares.
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS("UTF-8", kNsSeparator));
  if (!parser) return std::nullopt;
  Reader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetCommentHandler(parser.get(), on_child_node);
  XML_SetProcessingInstructionHandler(parser.get(), on_processing_instruction);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  // Feed in pieces that fit expat's int length.
  constexpr std::size_t kPiece = 1 << 20;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kPiece, xml.size() - at);
    const bool final = at + n == xml.size();
    if (XML_Parse(parser.get(), xml.data() + at, static_cast<int>(n), final ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      return std::nullopt;
    }
    at += n;
  } while (at < xml.size());
  if (reader.doctype) return std::nullopt;
  return std::move(reader.doc);
}

namespace {

// The scan's document queue: first in, first out, each URL text at most once.
struct DocumentQueue {
  std::deque<url::Url> queue;
  std::unordered_set<std::string> queued;

  void push(url::Url u) {
    std::string key(u.href());
    if (!queued.insert(std::move(key)).second) return;
    queue.push_back(std::move(u));
  }
};

}  // namespace

SitemapScan scan_sitemaps(const DocumentGet& get, const url::Url& start_url,
                          const std::vector<url::Url>& robots_sitemaps) {
  SitemapScan scan;
  scan.sitemap_robots_declared = !robots_sitemaps.empty();

  DocumentQueue docs;
  for (const auto& s : robots_sitemaps) {
    if (url::same_site(s, start_url)) docs.push(s);
  }
  if (auto fallback = url::parse(kSitemapPath, &start_url)) docs.push(std::move(*fallback));

  std::size_t read = 0;
  while (!docs.queue.empty()) {
    if (read >= kMaxSitemapDocuments || scan.page_urls.size() >= kMaxSitemapUrls) {
      scan.sitemap_limited = true;
      break;
    }
    const url::Url doc_url = std::move(docs.queue.front());
    docs.queue.pop_front();
    ++read;

    const auto body = get(doc_url, kSitemapTimeout, kSitemapMaxBytes);
    if (!body) continue;
    auto doc = parse_sitemap_xml(replace_invalid_utf8(*body));
    if (!doc || doc->kind == SitemapKind::Other) continue;
    scan.sitemap_found = true;

    for (const auto& loc : doc->locs) {
      auto target = url::parse(loc);
      if (!target) target = url::parse(loc, &start_url);
      if (!target || !url::same_site(*target, start_url)) continue;
      if (doc->kind == SitemapKind::Index) {
        // A child beyond the documents that may still be read (plus the one that shows
        // the limit was hit) could never be read: it is not queued at all.
        if (docs.queue.size() <= kMaxSitemapDocuments - read) docs.push(std::move(*target));
        continue;
      }
      auto page = normalize_crawl_url(std::move(*target), start_url);
      if (!page) continue;
      scan.page_urls.emplace(page->href());
      if (scan.page_urls.size() >= kMaxSitemapUrls) break;
    }
  }
  if (scan.page_urls.size() >= kMaxSitemapUrls) scan.sitemap_limited = true;
  return scan;
}

}  // namespace palvin::crawler
