// The one road from the page to the native core: every command, grouped by area. Each
// method forwards to invokeCommand and hands back its promise untouched; the caller decides
// what a rejection means.
import { invokeCommand } from './ipc';
import type {
  AuditMode,
  AuthSession,
  Backlink,
  Comparison,
  Discovery,
  DomainLookup,
  DomainLookupOptions,
  Finding,
  GovernorState,
  LinkInsights,
  ModelRecord,
  Run,
  RunEvidence,
  RunPages,
  Settings,
  Site,
} from './types';

export const commandApi = {
  audit: {
    start: (url: string, mode: AuditMode, localApplicable = false) =>
      invokeCommand<number>('start_audit', { url, mode, localApplicable }),
    cancel: (runId: number) => invokeCommand<null>('cancel_audit', { runId }),
    getRun: (runId: number) => invokeCommand<Run>('get_run', { runId }),
    listRuns: (targetId: number) => invokeCommand<Run[]>('list_runs', { targetId }),
    getFindings: (runId: number) => invokeCommand<Finding[]>('get_findings', { runId }),
    getPageFindings: (runId: number, pageId: number) =>
      invokeCommand<Finding[]>('get_page_findings', { runId, pageId }),
    getEvidence: (runId: number) => invokeCommand<RunEvidence | null>('get_run_evidence', { runId }),
    getComparison: (runId: number) => invokeCommand<Comparison | null>('get_run_comparison', { runId }),
    getPages: (runId: number) => invokeCommand<RunPages>('get_run_pages', { runId }),
  },
  sites: {
    list: () => invokeCommand<Site[]>('list_sites', {}),
  },
  links: {
    getInsights: (targetId: number) => invokeCommand<LinkInsights>('get_link_insights', { targetId }),
    listBacklinks: (targetId: number) => invokeCommand<Backlink[]>('list_backlinks', { targetId }),
    checkBacklink: (targetId: number, sourceUrl: string) =>
      invokeCommand<Backlink>('check_backlink', { targetId, sourceUrl }),
    startDiscovery: (targetId: number, maxPages?: number | null) =>
      invokeCommand<number>('start_backlink_discovery', { targetId, maxPages }),
    getDiscovery: (targetId: number) => invokeCommand<Discovery | null>('get_backlink_discovery', { targetId }),
    cancelDiscovery: (discoveryId: number) => invokeCommand<null>('cancel_backlink_discovery', { discoveryId }),
  },
  models: {
    list: () => invokeCommand<ModelRecord[]>('list_models', {}),
    add: (hfUrl: string) => invokeCommand<number>('add_model', { hfUrl }),
    remove: (modelId: number) => invokeCommand<null>('remove_model', { modelId }),
    select: (modelId: number) => invokeCommand<null>('select_model', { modelId }),
  },
  settings: {
    get: () => invokeCommand<Settings>('get_settings', {}),
    save: (settings: Settings) => invokeCommand<null>('save_settings', { settings }),
  },
  governor: {
    getState: () => invokeCommand<GovernorState>('get_governor_state', {}),
  },
  domain: {
    lookup: (input: string, options?: DomainLookupOptions | null) =>
      invokeCommand<DomainLookup>('lookup_domain', { input, options }),
  },
  auth: {
    getSession: () => invokeCommand<AuthSession>('get_auth_session', {}),
    startLogin: () => invokeCommand<string>('start_login', {}),
    completeLogin: () => invokeCommand<AuthSession>('complete_login', {}),
    logout: () => invokeCommand<AuthSession>('logout', {}),
  },
};

export type CommandApi = typeof commandApi;
