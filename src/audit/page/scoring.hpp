// Page scoring: twelve sub-scores from the facts of one fetched page, the four pillars
// weighted by the user's scoring weights, and the overall score.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audit/page/page_facts.hpp"
#include "core/json_write.hpp"
#include "settings/settings.hpp"
#include "html/extract.hpp"

namespace palvin::audit {

// What scoring reads of one page: a few facts of its fetch and its extract (borrowed).
struct PageSignals {
  std::optional<std::string> content_type;
  std::optional<std::string> x_robots_tag;
  std::uint64_t response_ms = 0;
  std::uint64_t html_bytes = 0;
  const html::ExtractedPage& page;
  std::uint16_t status = 0;
  bool is_https = false;
  bool redirected = false;
};

// The twelve sub-scores, each 0 to 100. The local ones are absent when Local does not apply
// to the page; the AEO ones are always filled by compute_score_breakdown.
struct PageBreakdown {
  std::uint8_t seo_technical = 0;
  std::uint8_t seo_on_page = 0;
  std::uint8_t seo_content = 0;
  std::optional<std::uint8_t> local_nap;
  std::optional<std::uint8_t> local_schema;
  std::optional<std::uint8_t> local_relevance;
  std::uint8_t generative_extractability = 0;
  std::uint8_t generative_entity_clarity = 0;
  std::uint8_t generative_source_quality = 0;
  std::optional<std::uint8_t> aeo_schema;
  std::optional<std::uint8_t> aeo_answer_patterns;
  std::optional<std::uint8_t> aeo_entity_coverage;

  bool operator==(const PageBreakdown&) const = default;
};

// Pillar scores of a page or of a run.
struct Scores {
  std::uint8_t seo = 0;
  std::optional<std::uint8_t> local;       // present exactly when Local applies
  std::optional<std::uint8_t> generative;  // present for every computed score
  std::uint8_t aeo = 0;
  std::uint8_t overall = 0;

  bool operator==(const Scores&) const = default;
};

// The content tier of a word count: below 150 → 25, 300 → 45, 600 → 65, 1,000 → 80, else 90.
std::uint8_t content_tier(std::size_t words);

PageBreakdown compute_score_breakdown(const PageSignals& signals);
// The same with the page's facts already derived (the page rules use them too).
PageBreakdown compute_score_breakdown(const PageSignals& signals, const PageFacts& facts);

// A pillar value limited to 0..100 and truncated toward zero; a NaN scores 0.
std::uint8_t clamp_pillar(float value);

Scores compute_page_scores(const PageBreakdown& breakdown, const ScoringWeights& weights,
                           bool local_applicable);

// Packs the pillars; overall = (seo + generative + aeo [+ local]) / (3 [or 4]) in integer
// division, local counting only when it applies.
Scores overall_score(std::uint8_t seo, bool local_applicable, std::uint8_t local,
                     std::uint8_t generative, std::uint8_t aeo);

// {"seo","local","generative","aeo","overall"}, absent pillars as null.
void write_scores_json(JsonWriter& w, const Scores& scores);
// The twelve sub-scores under their own names, absent ones as null.
void write_breakdown_json(JsonWriter& w, const PageBreakdown& breakdown);

}  // namespace palvin::audit
