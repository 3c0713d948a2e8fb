// Names, lenient stored forms and the JSON form of findings.
#include "audit/page/finding.hpp"

namespace palvin::audit {

// The switch covers every enumerator, so the trailing return only answers a value outside the
// enum; it gives "Seo", the same fallback parse_finding_category uses.
std::string_view category_name(FindingCategory c) {
  switch (c) {
    case FindingCategory::Seo: return "Seo";
    case FindingCategory::Local: return "Local";
    case FindingCategory::Generative: return "Generative";
    case FindingCategory::Aeo: return "Aeo";
    case FindingCategory::SpunContent: return "SpunContent";
    case FindingCategory::Technical: return "Technical";
  }
  return "Seo";
}

// An out-of-range value gives "Warning", matching the fallback of parse_finding_severity.
std::string_view severity_name(FindingSeverity s) {
  switch (s) {
    case FindingSeverity::Critical: return "Critical";
    case FindingSeverity::Warning: return "Warning";
    case FindingSeverity::Info: return "Info";
  }
  return "Warning";
}

// "Seo" has no branch of its own and falls through to the default, as does differently cased text
// such as "seo". Each variant's name from category_name parses back to the same variant.
FindingCategory parse_finding_category(std::string_view stored) {
  if (stored == "Local" || stored == "Geo") return FindingCategory::Local;
  if (stored == "Generative") return FindingCategory::Generative;
  if (stored == "Aeo") return FindingCategory::Aeo;
  if (stored == "SpunContent") return FindingCategory::SpunContent;
  if (stored == "Technical") return FindingCategory::Technical;
  return FindingCategory::Seo;
}

FindingSeverity parse_finding_severity(std::string_view stored) {
  if (stored == "Critical") return FindingSeverity::Critical;
  if (stored == "Info") return FindingSeverity::Info;
  return FindingSeverity::Warning;
}

// Category and severity are written through the name functions, so the JSON carries exactly the
// texts the lenient parsers accept.
void write_finding_json(JsonWriter& w, const StoredFinding& f) {
  const Finding& x = f.finding;
  w.begin_object();
  w.key("id").int64(f.id);
  w.key("run_id").int64(f.run_id);
  w.key("page_url").string(f.page_url);
  w.key("category").string(category_name(x.category));
  w.key("severity").string(severity_name(x.severity));
  w.key("code").string(x.code);
  w.key("title").string(x.title);
  w.key("detail").string(x.detail);
  w.key("recommendation").string(x.recommendation);
  w.key("evidence").opt_string(x.evidence);
  w.end_object();
}

// An empty vector gives an empty JSON array.
std::string findings_json(const std::vector<StoredFinding>& findings) {
  JsonWriter w;
  w.begin_array();
  for (const auto& f : findings) write_finding_json(w, f);
  w.end_array();
  return w.take();
}

}  // namespace palvin::audit
