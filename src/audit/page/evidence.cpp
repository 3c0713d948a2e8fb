// RunEvidence JSON writer and strict reader.
#include "audit/page/evidence.hpp"

namespace palvin::audit {

// Writes the fields under the same keys and in the same order that deserialize_run_evidence reads,
// and that reader requires every key. A field added here but not there, or the reverse, makes
// stored text unreadable or drops the field. Narrower members such as the u8 percents and u32
// counts are widened to uint64 on write and read back with the reader of their own width.
void serialize_run_evidence(JsonWriter& w, const RunEvidence& e) {
  w.begin_object();
  w.key("run_id").int64(e.run_id);
  w.key("pages_crawled").uint64(e.pages_crawled);
  w.key("pages_failed").uint64(e.pages_failed);
  w.key("indexable_pages").uint64(e.indexable_pages);
  w.key("max_depth").uint64(e.max_depth);
  w.key("average_response_ms").uint64(e.average_response_ms);
  w.key("sitemap_found").boolean(e.sitemap_found);
  w.key("sitemap_robots_declared").boolean(e.sitemap_robots_declared);
  w.key("sitemap_urls").uint64(e.sitemap_urls);
  w.key("sitemap_limited").boolean(e.sitemap_limited);
  w.key("sitemap_coverage_percent").uint64(e.sitemap_coverage_percent);
  w.key("canonical_coverage_percent").uint64(e.canonical_coverage_percent);
  w.key("canonical_clusters").uint64(e.canonical_clusters);
  w.key("canonical_conflicts").uint64(e.canonical_conflicts);
  w.key("duplicate_title_groups").uint64(e.duplicate_title_groups);
  w.key("duplicate_content_groups").uint64(e.duplicate_content_groups);
  w.key("orphan_pages").uint64(e.orphan_pages);
  w.key("client_render_risk_pages").uint64(e.client_render_risk_pages);
  w.key("crawl_budget_reached").boolean(e.crawl_budget_reached);
  // Authority pages are written as nested objects in vector order, so a round trip keeps their
  // order; an empty vector gives [].
  w.key("top_authority_pages").begin_array();
  for (const auto& p : e.top_authority_pages) {
    w.begin_object();
    w.key("url").string(p.url);
    w.key("authority").uint64(p.authority);
    w.key("inbound_links").uint64(p.inbound_links);
    w.key("depth").uint64(p.depth);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// A fresh writer per call; take() hands over the finished text, and the body itself has no error
// branch.
Result<std::string> run_evidence_json(const RunEvidence& e) {
  JsonWriter w;
  serialize_run_evidence(w, e);
  return w.take();
}

// Each field must be present and is read at the member's own width; for example authority is read
// with read_u8 to match its uint8_t member.
AuthorityPage deserialize_authority_page(const json::Json& v) {
  json::expect_object(v, "struct AuthorityPage");
  AuthorityPage p;
  p.url = json::read_string(json::field(v, "url"));
  p.authority = json::read_u8(json::field(v, "authority"));
  p.inbound_links = json::read_u32(json::field(v, "inbound_links"));
  p.depth = json::read_u32(json::field(v, "depth"));
  return p;
}

RunEvidence deserialize_run_evidence(const json::Json& v) {
  using json::field;
  // The object check runs before any field lookup, so a non-object fails with the struct name in
  // its message.
  json::expect_object(v, "struct RunEvidence");
  RunEvidence e;
  e.run_id = json::read_i64(field(v, "run_id"));
  e.pages_crawled = json::read_u32(field(v, "pages_crawled"));
  e.pages_failed = json::read_u32(field(v, "pages_failed"));
  e.indexable_pages = json::read_u32(field(v, "indexable_pages"));
  e.max_depth = json::read_u32(field(v, "max_depth"));
  // average_response_ms is the only 64-bit unsigned member, so it alone uses read_u64.
  e.average_response_ms = json::read_u64(field(v, "average_response_ms"));
  e.sitemap_found = json::read_bool(field(v, "sitemap_found"));
  e.sitemap_robots_declared = json::read_bool(field(v, "sitemap_robots_declared"));
  e.sitemap_urls = json::read_u32(field(v, "sitemap_urls"));
  e.sitemap_limited = json::read_bool(field(v, "sitemap_limited"));
  e.sitemap_coverage_percent = json::read_u8(field(v, "sitemap_coverage_percent"));
  e.canonical_coverage_percent = json::read_u8(field(v, "canonical_coverage_percent"));
  e.canonical_clusters = json::read_u32(field(v, "canonical_clusters"));
  e.canonical_conflicts = json::read_u32(field(v, "canonical_conflicts"));
  e.duplicate_title_groups = json::read_u32(field(v, "duplicate_title_groups"));
  e.duplicate_content_groups = json::read_u32(field(v, "duplicate_content_groups"));
  e.orphan_pages = json::read_u32(field(v, "orphan_pages"));
  e.client_render_risk_pages = json::read_u32(field(v, "client_render_risk_pages"));
  e.crawl_budget_reached = json::read_bool(field(v, "crawl_budget_reached"));
  // The array type is checked here by hand. An empty array yields an empty vector, and one bad
  // element rejects the whole record.
  const json::Json& top = field(v, "top_authority_pages");
  if (!top.is_array()) json::invalid_type(top, "a sequence");
  for (const auto& item : top) e.top_authority_pages.push_back(deserialize_authority_page(item));
  return e;
}

Result<std::optional<RunEvidence>> parse_run_evidence(const std::optional<std::string>& summary) {
  // An absent summary is a success holding nothing, not an error.
  if (!summary) return std::optional<RunEvidence>();
  try {
    return std::optional<RunEvidence>(deserialize_run_evidence(json::parse_or_throw(*summary)));
  } catch (const json::ReadError& e) {
    return AppError::database(e.what());
  }
}

}  // namespace palvin::audit
