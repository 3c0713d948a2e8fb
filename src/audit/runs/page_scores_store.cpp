// The page_scores row of a scored page.
#include "audit/runs/page_scores_store.hpp"

namespace palvin::audit {
namespace {

// Used for the nullable score columns. An absent value stays std::nullopt and is bound as NULL. A
// present one is widened to the 64-bit integer that the statement binds.
std::optional<std::int64_t> widen(std::optional<std::uint8_t> v) {
  if (!v) return std::nullopt;
  return std::int64_t{*v};
}

}  // namespace

const std::string_view kInsertPageScoresSql =
    "INSERT INTO page_scores (page_id, score_seo, score_local, score_generative, "
    "score_aeo, score_overall, seo_technical, seo_on_page, seo_content, local_nap, "
    "local_schema, local_relevance, generative_extractability, "
    "generative_entity_clarity, generative_source_quality, aeo_schema, "
    "aeo_answer_patterns, aeo_entity_coverage) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
    "?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";

// The parameters follow the column order of kInsertPageScoresSql: ?1 is the page id, ?2 to ?6 are
// the five pillar scores, and ?7 to ?18 are the twelve sub-scores. Only the local and generative
// pillars and the local and aeo sub-scores can be NULL. The rest are always written as numbers.
Status insert_page_scores(db::Stmt& stmt, std::int64_t page_id, const Scores& s, const PageBreakdown& b) {
  stmt.bind(1, page_id)
      .bind(2, std::int64_t{s.seo})
      .bind(3, widen(s.local))
      .bind(4, widen(s.generative))
      .bind(5, std::int64_t{s.aeo})
      .bind(6, std::int64_t{s.overall})
      .bind(7, std::int64_t{b.seo_technical})
      .bind(8, std::int64_t{b.seo_on_page})
      .bind(9, std::int64_t{b.seo_content})
      .bind(10, widen(b.local_nap))
      .bind(11, widen(b.local_schema))
      .bind(12, widen(b.local_relevance))
      .bind(13, std::int64_t{b.generative_extractability})
      .bind(14, std::int64_t{b.generative_entity_clarity})
      .bind(15, std::int64_t{b.generative_source_quality})
      .bind(16, widen(b.aeo_schema))
      .bind(17, widen(b.aeo_answer_patterns))
      .bind(18, widen(b.aeo_entity_coverage));
  // The statement is reset whether or not it ran, so a statement prepared once starts clean for
  // the next page. The status from run() is what the caller gets.
  Status st = stmt.run();
  stmt.reset();
  return st;
}

Status insert_page_scores(db::WriteGuard& guard, std::int64_t page_id, const Scores& s,
                          const PageBreakdown& b) {
  db::Connection& connection = guard.conn();
  // The statement lives only for this call, so each page pays for one prepare. A failed prepare
  // returns before anything is bound.
  PALVIN_TRY(db::Stmt stmt, connection.prepare(kInsertPageScoresSql));
  return insert_page_scores(stmt, page_id, s, b);
}

}  // namespace palvin::audit
