// The list of every finding code, gathered from the rule catalogues.
#include "audit/finding_codes.hpp"

#include "audit/page_rules.hpp"

namespace palvin::audit {

std::vector<std::string_view> all_finding_codes() {
  std::vector<std::string_view> codes;
  for (const PageRule& rule : page_rule_catalogue()) codes.push_back(rule.code);
  // The site rules append their codes here once they exist.
  return codes;
}

}  // namespace palvin::audit
