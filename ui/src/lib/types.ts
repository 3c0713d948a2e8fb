// Records the interface reads from the native core, in their JSON forms.

export type RunStatus =
  | 'Pending'
  | 'Scoring'
  | 'Done'
  | 'Cancelled'
  | { Crawling: { crawled: number; total: number } }
  | { Analyzing: { analyzed: number; total: number } }
  | { Paused: { reason: string } }
  | { Failed: { cause: string } };

export type AuditMode =
  | 'SingleUrl'
  | { SiteCrawl: { max_pages: number } }
  | { Competitor: { competitors: string[]; max_pages_each: number } };

export interface Scores {
  seo: number | null;
  local: number | null;
  generative: number | null;
  aeo: number | null;
  overall: number | null;
}

export interface Run {
  id: number;
  target_id: number;
  target_url: string;
  mode: AuditMode;
  local_applicable: boolean;
  status: RunStatus;
  created_at: string;
  completed_at: string | null;
  scores: Scores | null;
}

export interface Site {
  id: number;
  root_url: string;
  hostname: string;
  created_at: string;
  audit_count: number;
  latest_run_id: number | null;
  latest_status: RunStatus | null;
  latest_scores: Scores | null;
  last_audited_at: string | null;
}

export type FindingCategory = 'Seo' | 'Local' | 'Generative' | 'Aeo' | 'SpunContent' | 'Technical';
export type FindingSeverity = 'Critical' | 'Warning' | 'Info';

export interface Finding {
  id: number;
  run_id: number;
  page_url: string;
  category: FindingCategory;
  severity: FindingSeverity;
  code: string;
  title: string;
  detail: string;
  recommendation: string;
  evidence: string | null;
}

export interface AuthorityPage {
  url: string;
  authority: number;
  inbound_links: number;
  depth: number;
}

export interface RunEvidence {
  run_id: number;
  pages_crawled: number;
  pages_failed: number;
  indexable_pages: number;
  max_depth: number;
  average_response_ms: number;
  sitemap_found: boolean;
  sitemap_robots_declared: boolean;
  sitemap_urls: number;
  sitemap_limited: boolean;
  sitemap_coverage_percent: number;
  canonical_coverage_percent: number;
  canonical_clusters: number;
  canonical_conflicts: number;
  duplicate_title_groups: number;
  duplicate_content_groups: number;
  orphan_pages: number;
  client_render_risk_pages: number;
  crawl_budget_reached: boolean;
  top_authority_pages: AuthorityPage[];
}

export interface ScoreDelta {
  seo: number;
  local: number | null;
  generative: number | null;
  aeo: number;
  overall: number;
}

export interface Comparison {
  baseline_run_id: number;
  baseline_created_at: string;
  score_delta: ScoreDelta;
  pages_delta: number;
  new_findings: string[];
  resolved_findings: string[];
}

export interface PageBreakdown {
  seo_technical: number;
  seo_on_page: number;
  seo_content: number;
  local_nap: number | null;
  local_schema: number | null;
  local_relevance: number | null;
  generative_extractability: number;
  generative_entity_clarity: number;
  generative_source_quality: number;
  aeo_schema: number | null;
  aeo_answer_patterns: number | null;
  aeo_entity_coverage: number | null;
}

export interface Page {
  id: number;
  run_id: number;
  url: string;
  requested_url: string | null;
  status_code: number | null;
  fetch_error: string | null;
  canonical_url: string | null;
  content_type: string | null;
  x_robots_tag: string | null;
  depth: number;
  response_ms: number | null;
  html_bytes: number | null;
  in_sitemap: boolean;
  indexable: boolean;
  internal_authority: number;
  internal_links: number;
  external_links: number;
  unique_internal_links: number;
  unique_external_links: number;
  scores: Scores | null;
  breakdown: PageBreakdown | null;
  finding_count: number;
  critical_findings: number;
  warning_findings: number;
}

export interface PageSummary {
  total_pages: number;
  scored_pages: number;
  unavailable_pages: number;
  pages_needing_attention: number;
  median_overall: number | null;
  strongest_page_id: number | null;
  weakest_page_id: number | null;
  requires_rerun: boolean;
}

export interface RunPages {
  pages: Page[];
  summary: PageSummary;
}

export type BacklinkStatus = 'Live' | 'Nofollow' | 'Missing' | 'Unreachable';

export interface Backlink {
  id: number;
  target_id: number;
  source_url: string;
  status: BacklinkStatus;
  anchor_text: string | null;
  rel: string | null;
  http_status: number | null;
  detail: string | null;
  origin: 'Manual' | 'Discovered';
  checked_at: string;
}

/** A discovery job's status as the core sends it; the first two are still active. */
export const DISCOVERY_STATUSES = ['Pending', 'Running', 'Done', 'Cancelled', 'Failed'] as const;
export type DiscoveryStatus = (typeof DISCOVERY_STATUSES)[number];
export const ACTIVE_DISCOVERY_STATUSES: readonly DiscoveryStatus[] = ['Pending', 'Running'];

export interface Discovery {
  id: number;
  target_id: number;
  status: DiscoveryStatus;
  pages_scanned: number;
  sources_found: number;
  max_pages: number;
  started_at: string;
  completed_at: string | null;
  detail: string | null;
}

export interface LinkInsights {
  internal_links: number;
  external_links: number;
  unique_internal_links: number;
  unique_external_links: number;
  backlinks_total: number;
  backlinks_live: number;
  backlinks_nofollow: number;
  backlinks_missing: number;
}

export interface DomainLookupOptions {
  include_signals?: boolean;
  include_full_dns?: boolean;
  include_http?: boolean;
}

export interface DomainRegistration {
  registrar: string | null;
  created: string | null;
  updated: string | null;
  expires: string | null;
  statuses: string[];
  handle: string | null;
}

export interface DnsRecord {
  record_type: string;
  name: string;
  value: string;
  ttl: number | null;
}

export interface HttpProbe {
  url: string;
  reachable: boolean;
  status_code: number | null;
  final_url: string | null;
  server: string | null;
}

export type ClaimStatus = 'Registered' | 'LikelyAvailable' | 'Inconclusive';

export interface DomainLookup {
  input: string;
  domain: string;
  claim_status: ClaimStatus;
  claim_summary: string;
  registration: DomainRegistration | null;
  dns_records: DnsRecord[];
  nameservers: string[];
  http_probes: HttpProbe[];
  signals: string[];
  warnings: string[];
}

export interface AuthSession {
  authenticated: boolean;
  configured: boolean;
  email: string | null;
  groups: string[];
}

export interface GovernorState {
  mode: 'Polite' | 'Performance' | 'Background';
  status: 'FullSpeed' | 'Yielding' | 'PausedLowMemory';
  inference_threads: number;
  crawl_concurrency: number;
}

export interface ModelRecord {
  id: number;
  name: string;
  quant: string;
  size_bytes: number;
  source_url: string;
  is_active: boolean;
  fit: 'Comfortable' | 'Tight' | 'Exceeds';
  tokens_per_sec: number | null;
}

/** The stored settings document; the interface passes it through without reading it. */
export type Settings = Record<string, unknown>;
