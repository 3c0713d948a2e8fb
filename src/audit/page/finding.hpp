// Findings: what a rule observed on a page, with its category and severity, and the form
// in which the read commands return a stored finding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.hpp"

namespace palvin::audit {

enum class FindingCategory { Seo, Local, Generative, Aeo, SpunContent, Technical };
enum class FindingSeverity { Critical, Warning, Info };

// Variant names, as stored and sent ("Seo", "Critical", ...).
std::string_view category_name(FindingCategory c);
std::string_view severity_name(FindingSeverity s);

// Lenient readers of stored texts (exact, case-sensitive): "Local" and the older "Geo"
// give Local, any unknown text gives Seo; for severities any unknown text gives Warning.
FindingCategory parse_finding_category(std::string_view stored);
FindingSeverity parse_finding_severity(std::string_view stored);

// One finding as a rule produces it, before it is stored against a run and a page.
struct Finding {
  FindingCategory category = FindingCategory::Seo;
  FindingSeverity severity = FindingSeverity::Warning;
  std::string code;
  std::string title;
  std::string detail;
  std::string recommendation;
  std::optional<std::string> evidence;

  bool operator==(const Finding&) const = default;
};

// A finding read back from table `findings`, with its row id, run and page URL.
struct StoredFinding {
  std::int64_t id = 0;
  std::int64_t run_id = 0;
  std::string page_url;
  Finding finding;
};

// {"id","run_id","page_url","category","severity","code","title","detail",
//  "recommendation","evidence"} in this order; a missing evidence is null.
void write_finding_json(JsonWriter& w, const StoredFinding& f);
// A JSON array of findings in the given order.
std::string findings_json(const std::vector<StoredFinding>& findings);

}  // namespace palvin::audit
