// Page records for tests: a scored, indexable page by default; each test sets what it cares about.
import type { Page, PageBreakdown, PageSummary, Scores } from '../lib/types';

export function scores(overall: number, fields: Partial<Scores> = {}): Scores {
  return { seo: overall, local: null, generative: overall, aeo: overall, overall, ...fields };
}

export function breakdown(fields: Partial<PageBreakdown> = {}): PageBreakdown {
  return {
    seo_technical: 90,
    seo_on_page: 70,
    seo_content: 50,
    local_nap: null,
    local_schema: null,
    local_relevance: null,
    generative_extractability: 81,
    generative_entity_clarity: 60,
    generative_source_quality: 59,
    aeo_schema: 40,
    aeo_answer_patterns: 85,
    aeo_entity_coverage: null,
    ...fields,
  };
}

export function page(id: number, path: string, fields: Partial<Page> = {}): Page {
  const url = `https://site1.example${path}`;
  return {
    id,
    run_id: 1,
    url,
    requested_url: url,
    status_code: 200,
    fetch_error: null,
    canonical_url: url,
    content_type: 'text/html; charset=utf-8',
    x_robots_tag: null,
    depth: 1,
    response_ms: 120,
    html_bytes: 2048,
    in_sitemap: true,
    indexable: true,
    internal_authority: 40,
    internal_links: 5,
    external_links: 1,
    unique_internal_links: 4,
    unique_external_links: 1,
    scores: scores(70),
    breakdown: breakdown(),
    finding_count: 0,
    critical_findings: 0,
    warning_findings: 0,
    ...fields,
  };
}

/** A page without a usable response and without scores. */
export function failedPage(id: number, path: string, fields: Partial<Page> = {}): Page {
  return page(id, path, {
    status_code: null,
    fetch_error: 'Disallowed by robots.txt.',
    content_type: null,
    response_ms: null,
    html_bytes: null,
    canonical_url: null,
    indexable: false,
    scores: null,
    breakdown: null,
    ...fields,
  });
}

/** The summary the core computes from a list (without the done-run rerun rule). */
export function summarize(pages: Page[], fields: Partial<PageSummary> = {}): PageSummary {
  const scored = pages.filter((p) => p.scores != null);
  const overalls = scored.map((p) => p.scores!.overall!).sort((a, b) => a - b);
  const mid = overalls.length >> 1;
  let strongest: Page | null = null;
  let weakest: Page | null = null;
  for (const p of scored) {
    if (!strongest || p.scores!.overall! >= strongest.scores!.overall!) strongest = p;
    if (!weakest || p.scores!.overall! < weakest.scores!.overall!) weakest = p;
  }
  return {
    total_pages: pages.length,
    scored_pages: scored.length,
    unavailable_pages: pages.filter((p) => p.fetch_error != null || p.status_code == null || p.status_code >= 400).length,
    pages_needing_attention: pages.filter((p) => p.critical_findings > 0 || (p.scores != null && p.scores.overall! < 60)).length,
    median_overall:
      overalls.length === 0 ? null : overalls.length % 2 ? overalls[mid] : Math.floor((overalls[mid - 1] + overalls[mid]) / 2),
    strongest_page_id: strongest?.id ?? null,
    weakest_page_id: weakest?.id ?? null,
    requires_rerun: false,
    ...fields,
  };
}
