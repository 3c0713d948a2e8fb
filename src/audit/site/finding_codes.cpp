// The list of every finding code, gathered from the rule catalogues.
#include "audit/site/finding_codes.hpp"

#include "audit/page/page_rules.hpp"
#include "audit/site/site_rules.hpp"

namespace palvin::audit {

std::vector<std::string_view> all_finding_codes() {
  std::vector<std::string_view> codes;
  for (const PageRule& rule : page_rule_catalogue()) codes.push_back(rule.code);
  for (const SiteRule& rule : site_rule_catalogue()) codes.push_back(rule.code);
  return codes;
}

}  // namespace palvin::audit
