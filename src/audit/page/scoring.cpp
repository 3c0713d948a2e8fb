// Sub-score rule tables and the single-precision pillar formulas.
#include "audit/page/scoring.hpp"

#include <algorithm>
#include <cmath>

#include "core/text.hpp"

namespace palvin::audit {
namespace {

// Clamps while still an int and only then narrows, so a total pushed below zero becomes 0 instead
// of wrapping to a large byte value.
std::uint8_t capped(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 100)); }

std::uint8_t seo_technical(const PageSignals& s) {
  const auto& page = s.page;
  // A status of 400 or above starts from 0, and every rule below only subtracts, so such a page
  // ends at 0.
  int score = s.status < 400 ? 100 : 0;
  if (!s.is_https) score -= 20;
  if (s.redirected) score -= 5;
  if (s.response_ms > 3000) score -= 10;
  if (s.html_bytes > 1500000) score -= 10;
  if (!s.content_type) score -= 5;
  if (!page.title) {
    score -= 25;
  } else {
    // The length is counted in characters, not bytes, so a non-Latin title is not penalised for
    // its multi-byte encoding; 10 to 70 characters inclusive pass.
    std::size_t len = char_count(*page.title);
    if (len < 10 || len > 70) score -= 10;
  }
  if (!page.description) score -= 20;
  if (!page.canonical) score -= 15;
  if (!page.viewport) score -= 20;
  // Either noindex source removes 100, and the score is at most 100 before it, so any noindexed
  // page ends at 0.
  if (says_noindex(page.robots)) score -= 100;
  if (says_noindex(s.x_robots_tag)) score -= 100;
  if (!page.lang) score -= 5;
  if (!page.charset) score -= 5;
  return capped(score);
}

std::uint8_t seo_on_page(const html::ExtractedPage& page) {
  // No h1 gives 70, exactly one gives 100 and several give 90.
  int score = page.h1.empty() ? 70 : page.h1.size() == 1 ? 100 : 90;
  if (page.internal_links.empty()) score -= 15;
  if (page.h2.empty() && !page.h3.empty()) score -= 10;
  if (page.links_without_text > 0) score -= 10;
  if (page.images > 0) {
    // The images > 0 guard keeps this share from dividing by zero.
    float share = static_cast<float>(page.images_missing_alt) / static_cast<float>(page.images);
    // Up to 20 points come off in proportion and are truncated: 3 of 10 missing gives 6, and 1 of
    // 7 gives 2.857 and so 2. The min bounds the float before it is converted to int.
    score -= static_cast<int>(std::min(share * 20.0f, 1000.0f));
  }
  return capped(score);
}

std::uint8_t answer_patterns(const html::ExtractedPage& page, std::size_t questions) {
  // 0 questions give 25, 1 gives 60, 2 or 3 give 80 and 4 or more give 100; a list or table bonus
  // on top of 100 is cut back by capped.
  int score = questions == 0 ? 25 : questions == 1 ? 60 : questions <= 3 ? 80 : 100;
  if (page.lists > 0 || page.tables > 0) score += 10;
  return capped(score);
}

std::uint8_t aeo_schema(const PageFacts& f) {
  // This is checked first, so a page without blocks scores 20 instead of passing the all-valid
  // test with 0 of 0.
  if (f.blocks == 0) return 20;
  if (f.valid_blocks == f.blocks) return f.has_key("@id") ? 100 : 80;
  return 45;
}

std::uint8_t local_nap(const PageFacts& f) {
  if (!f.local_business) return 20;
  int keys = (f.has_key("address") ? 1 : 0) + (f.has_key("telephone") ? 1 : 0);
  // Both address and telephone give 100, one of them gives 60 and neither gives 30; pages that are
  // not a local business already returned 20 above.
  return keys == 2 ? 100 : keys == 1 ? 60 : 30;
}

std::uint8_t local_schema(const PageFacts& f) {
  if (f.local_business) return 100;
  return f.valid_blocks > 0 ? 50 : 20;
}

std::uint8_t local_relevance(const PageFacts& f) {
  // An area served plus both sameas and geo earns 100, and an area alone earns 80; without an
  // area, a local business gets 60 and any other page 25.
  if (f.has_key("areaserved") || f.has_key("servicearea"))
    return f.has_key("sameas") && f.has_key("geo") ? 100 : 80;
  return f.local_business ? 60 : 25;
}

std::uint8_t source_quality(const html::ExtractedPage& page, const PageFacts& f) {
  // The word base plus the bonuses reach at most 50 + 20 + 10 + 10 + 10 = 100. Example: 450 words
  // with external links and an author, but no citations or date, gives 40 + 20 + 10 = 70.
  int score = f.words < 300 ? 20 : f.words < 600 ? 40 : 50;
  if (!page.external_links.empty()) score += 20;
  if (page.citations > 0) score += 10;
  if (page.author || f.has_key("author") || f.has_key("publisher") || f.has_key("organization"))
    score += 10;
  if (page.dated || f.has_key("datepublished") || f.has_key("datemodified")) score += 10;
  return capped(score);
}

// An absent sub-score enters the pillar formulas as 50; the uint8_t overload takes the fields that
// are always set.
float sub(std::optional<std::uint8_t> v) { return static_cast<float>(v.value_or(50)); }
float sub(std::uint8_t v) { return static_cast<float>(v); }

}  // namespace

// Example: 450 words is below 600 and gets 65.
std::uint8_t content_tier(std::size_t words) {
  if (words < 150) return 25;
  if (words < 300) return 45;
  if (words < 600) return 65;
  if (words < 1000) return 80;
  return 90;
}

PageBreakdown compute_score_breakdown(const PageSignals& signals) {
  // Derives the facts from the extracted page and delegates, for callers that have not derived
  // them yet.
  return compute_score_breakdown(signals, derive_page_facts(signals.page));
}

PageBreakdown compute_score_breakdown(const PageSignals& signals, const PageFacts& facts) {
  const auto& page = signals.page;
  PageBreakdown b;
  b.seo_technical = seo_technical(signals);
  b.seo_on_page = seo_on_page(page);
  b.seo_content = content_tier(facts.words);
  b.local_nap = local_nap(facts);
  b.local_schema = local_schema(facts);
  b.local_relevance = local_relevance(facts);
  std::uint8_t schema = aeo_schema(facts);
  std::uint8_t patterns = answer_patterns(page, facts.questions);
  b.aeo_schema = schema;
  b.aeo_answer_patterns = patterns;
  // The content tier plus 10 for any external link: 1,000 words with links gives 90 + 10 = 100.
  b.aeo_entity_coverage = capped(content_tier(facts.words) + (page.external_links.empty() ? 0 : 10));
  // Answer patterns plus 10 from 300 words on; these compound sub-scores reuse the schema and
  // pattern values computed just above.
  b.generative_extractability = capped(patterns + (facts.words >= 300 ? 10 : 0));
  b.generative_entity_clarity = capped(schema + (facts.has_key("sameas") ? 10 : 0));
  b.generative_source_quality = source_quality(page, facts);
  return b;
}

std::uint8_t clamp_pillar(float value) {
  // This is checked before clamping because std::clamp returns a NaN unchanged, and converting a
  // NaN to an integer is undefined.
  if (std::isnan(value)) return 0;
  value = std::clamp(value, 0.0f, 100.0f);
  // The cast truncates: 78.9 becomes 78.
  return static_cast<std::uint8_t>(value);
}

Scores compute_page_scores(const PageBreakdown& b, const ScoringWeights& w, bool local_applicable) {
  // A weighted sum using the user's weights. Example: sub-scores 80, 90 and 65 with weights 0.4,
  // 0.3 and 0.3 give 32 + 27 + 19.5 = 78.5, stored as 78.
  float seo = sub(b.seo_technical) * w.seo_technical + sub(b.seo_on_page) * w.seo_on_page +
              sub(b.seo_content) * w.seo_content;
  // Stays 0 when Local does not apply; overall_score then neither stores it nor counts it.
  std::uint8_t local = 0;
  if (local_applicable) {
    float l = sub(b.local_nap) * w.local_nap + sub(b.local_schema) * w.local_schema +
              sub(b.local_relevance) * w.local_relevance;
    local = clamp_pillar(l);
  }
  // Generative is a plain mean that ignores the weights: 70, 80 and 90 give 80.
  float generative = (sub(b.generative_extractability) + sub(b.generative_entity_clarity) +
                      sub(b.generative_source_quality)) /
                     3.0f;
  float aeo = sub(b.aeo_schema) * w.aeo_schema + sub(b.aeo_answer_patterns) * w.aeo_answer_patterns +
              sub(b.aeo_entity_coverage) * w.aeo_entity_coverage;
  return overall_score(clamp_pillar(seo), local_applicable, local, clamp_pillar(generative),
                       clamp_pillar(aeo));
}

Scores overall_score(std::uint8_t seo, bool local_applicable, std::uint8_t local,
                     std::uint8_t generative, std::uint8_t aeo) {
  Scores s;
  s.seo = seo;
  s.generative = generative;
  s.aeo = aeo;
  // The sum is kept as unsigned so that four values of up to 100 each cannot overflow a byte.
  unsigned sum = unsigned{seo} + generative + aeo;
  unsigned count = 3;
  if (local_applicable) {
    s.local = local;
    sum += local;
    count = 4;
  }
  // Integer division drops the remainder: 78 + 80 + 65 = 223 gives 74, and adding a local score of
  // 90 gives 313 / 4 = 78.
  s.overall = static_cast<std::uint8_t>(sum / count);
  return s;
}

void write_scores_json(JsonWriter& w, const Scores& s) {
  auto opt = [&](std::optional<std::uint8_t> v) -> JsonWriter& {
    // An absent pillar is written as null.
    return v ? w.uint64(*v) : w.null();
  };
  w.begin_object();
  w.key("seo").uint64(s.seo);
  w.key("local");
  opt(s.local);
  w.key("generative");
  opt(s.generative);
  w.key("aeo").uint64(s.aeo);
  w.key("overall").uint64(s.overall);
  w.end_object();
}

void write_breakdown_json(JsonWriter& w, const PageBreakdown& b) {
  auto opt = [&](std::string_view key, std::optional<std::uint8_t> v) {
    w.key(key);
    if (v) {
      w.uint64(*v);
    } else {
      w.null();
    }
  };
  w.begin_object();
  // The plain uint8_t fields convert to optional here, so they are never written as null.
  opt("seo_technical", b.seo_technical);
  opt("seo_on_page", b.seo_on_page);
  opt("seo_content", b.seo_content);
  opt("local_nap", b.local_nap);
  opt("local_schema", b.local_schema);
  opt("local_relevance", b.local_relevance);
  opt("generative_extractability", b.generative_extractability);
  opt("generative_entity_clarity", b.generative_entity_clarity);
  opt("generative_source_quality", b.generative_source_quality);
  opt("aeo_schema", b.aeo_schema);
  opt("aeo_answer_patterns", b.aeo_answer_patterns);
  opt("aeo_entity_coverage", b.aeo_entity_coverage);
  w.end_object();
}

}  // namespace palvin::audit
