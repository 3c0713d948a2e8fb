// The page rules: fixed checks of one fetched page, each producing a finding when it fires,
// kept as one catalogue in the order they run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audit/page/finding.hpp"
#include "audit/page/page_facts.hpp"
#include "html/extract.hpp"
#include "url/url.hpp"

namespace palvin::audit {

// Everything a rule may look at.
struct RuleInput {
  const html::ExtractedPage& page;
  const PageFacts& facts;
  std::uint16_t status;
  const url::Url& final_url;
  const url::Url& requested_url;
  std::uint64_t html_bytes;
  std::uint64_t response_ms;
  const std::optional<std::string>& content_type;
  const std::optional<std::string>& link;
  const std::optional<std::string>& x_robots_tag;
  // Precomputed once: the Link header's canonical and a contradicting HTTP charset.
  const std::optional<std::string>& link_canonical;
  const std::optional<std::string>& http_charset_conflict;
};

// The values a firing rule puts into its texts: one per "{}" of the detail and of the
// recommendation, in order, and its evidence line.
struct RuleFill {
  std::vector<std::string> detail;
  std::vector<std::string> recommendation;
  std::optional<std::string> evidence;
};

// One row of the catalogue.
struct PageRule {
  std::string_view code;
  FindingCategory category;
  FindingSeverity severity;
  bool local_only;  // tested only when the page's local rules apply
  std::string_view title;
  std::string_view detail;
  std::string_view recommendation;
  bool (*fires)(const RuleInput&);
  RuleFill (*fill)(const RuleInput&);  // null for rules with fixed texts and no evidence
};

// The rules in the order they run.
std::span<const PageRule> page_rule_catalogue();

// The findings of one page, in catalogue order. Evidence texts are bounded
// (kMaxEvidenceChars). Local rules are skipped entirely unless `local_rules` is set.
std::vector<Finding> analyze_page(const html::ExtractedPage& page, std::uint16_t status,
                                  const url::Url& final_url, const url::Url& requested_url,
                                  std::uint64_t html_bytes, std::uint64_t response_ms,
                                  const std::optional<std::string>& content_type,
                                  const std::optional<std::string>& link,
                                  const std::optional<std::string>& x_robots_tag, bool local_rules);
// The same with the page's facts already derived.
std::vector<Finding> analyze_page(const html::ExtractedPage& page, const PageFacts& facts,
                                  std::uint16_t status, const url::Url& final_url,
                                  const url::Url& requested_url, std::uint64_t html_bytes,
                                  std::uint64_t response_ms,
                                  const std::optional<std::string>& content_type,
                                  const std::optional<std::string>& link,
                                  const std::optional<std::string>& x_robots_tag, bool local_rules);

}  // namespace palvin::audit
