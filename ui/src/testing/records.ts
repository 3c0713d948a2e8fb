// Small record builders for tests; each takes the fields a test cares about.
import type { Finding, Run, Site } from '../lib/types';

export function site(id: number, fields: Partial<Site> = {}): Site {
  const hostname = fields.hostname ?? `site${id}.example`;
  return {
    id,
    root_url: `https://${hostname}/`,
    hostname,
    created_at: '2024-05-01 10:00:00',
    audit_count: 1,
    latest_run_id: id * 10,
    latest_status: 'Done',
    latest_scores: null,
    last_audited_at: '2024-05-01 10:00:00',
    ...fields,
  };
}

export function run(id: number, fields: Partial<Run> = {}): Run {
  return {
    id,
    target_id: 1,
    target_url: 'https://site1.example/',
    mode: { SiteCrawl: { max_pages: 50 } },
    local_applicable: false,
    status: 'Done',
    created_at: '2024-05-01 10:00:00',
    completed_at: '2024-05-01 10:05:00',
    scores: null,
    ...fields,
  };
}

export function finding(id: number, fields: Partial<Finding> = {}): Finding {
  return {
    id,
    run_id: 1,
    page_url: 'https://site1.example/',
    category: 'Seo',
    severity: 'Warning',
    code: 'TITLE_LENGTH',
    title: `Finding ${id}`,
    detail: 'The detail.',
    recommendation: 'Do the thing.',
    evidence: null,
    ...fields,
  };
}
