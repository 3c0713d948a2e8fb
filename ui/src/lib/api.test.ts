import { afterEach, describe, expect, it, vi } from 'vitest';
import { removeFakeCore } from '../testing/fakeCore';
import { commandApi } from './api';

afterEach(removeFakeCore);

// Every command of the core, as the page calls it.
const CASES: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ['audit.start', () => commandApi.audit.start('https://a.example/', 'SingleUrl', true), 'start_audit', { url: 'https://a.example/', mode: 'SingleUrl', localApplicable: true }],
  ['audit.start without Local', () => commandApi.audit.start('https://a.example/', { SiteCrawl: { max_pages: 50 } }), 'start_audit', { url: 'https://a.example/', mode: { SiteCrawl: { max_pages: 50 } }, localApplicable: false }],
  ['audit.cancel', () => commandApi.audit.cancel(4), 'cancel_audit', { runId: 4 }],
  ['audit.getRun', () => commandApi.audit.getRun(4), 'get_run', { runId: 4 }],
  ['audit.listRuns', () => commandApi.audit.listRuns(2), 'list_runs', { targetId: 2 }],
  ['audit.getFindings', () => commandApi.audit.getFindings(4), 'get_findings', { runId: 4 }],
  ['audit.getPageFindings', () => commandApi.audit.getPageFindings(4, 9), 'get_page_findings', { runId: 4, pageId: 9 }],
  ['audit.getEvidence', () => commandApi.audit.getEvidence(4), 'get_run_evidence', { runId: 4 }],
  ['audit.getComparison', () => commandApi.audit.getComparison(4), 'get_run_comparison', { runId: 4 }],
  ['audit.getPages', () => commandApi.audit.getPages(4), 'get_run_pages', { runId: 4 }],
  ['sites.list', () => commandApi.sites.list(), 'list_sites', {}],
  ['links.getInsights', () => commandApi.links.getInsights(2), 'get_link_insights', { targetId: 2 }],
  ['links.listBacklinks', () => commandApi.links.listBacklinks(2), 'list_backlinks', { targetId: 2 }],
  ['links.checkBacklink', () => commandApi.links.checkBacklink(2, 'https://r.example/p'), 'check_backlink', { targetId: 2, sourceUrl: 'https://r.example/p' }],
  ['links.startDiscovery', () => commandApi.links.startDiscovery(2, 40), 'start_backlink_discovery', { targetId: 2, maxPages: 40 }],
  ['links.getDiscovery', () => commandApi.links.getDiscovery(2), 'get_backlink_discovery', { targetId: 2 }],
  ['links.cancelDiscovery', () => commandApi.links.cancelDiscovery(7), 'cancel_backlink_discovery', { discoveryId: 7 }],
  ['models.list', () => commandApi.models.list(), 'list_models', {}],
  ['models.add', () => commandApi.models.add('https://hub.example/m.gguf'), 'add_model', { hfUrl: 'https://hub.example/m.gguf' }],
  ['models.remove', () => commandApi.models.remove(3), 'remove_model', { modelId: 3 }],
  ['models.select', () => commandApi.models.select(3), 'select_model', { modelId: 3 }],
  ['settings.get', () => commandApi.settings.get(), 'get_settings', {}],
  ['settings.save', () => commandApi.settings.save({ crawl: {} }), 'save_settings', { settings: { crawl: {} } }],
  ['governor.getState', () => commandApi.governor.getState(), 'get_governor_state', {}],
  ['domain.lookup', () => commandApi.domain.lookup('a.example', { include_http: true }), 'lookup_domain', { input: 'a.example', options: { include_http: true } }],
  ['auth.getSession', () => commandApi.auth.getSession(), 'get_auth_session', {}],
  ['auth.startLogin', () => commandApi.auth.startLogin(), 'start_login', {}],
  ['auth.completeLogin', () => commandApi.auth.completeLogin(), 'complete_login', {}],
  ['auth.logout', () => commandApi.auth.logout(), 'logout', {}],
];

describe('commandApi', () => {
  it.each(CASES)('%s calls its command with its argument object', async (_name, call, cmd, args) => {
    const invoke = vi.fn().mockResolvedValue('value');
    window.__PALVIN_IPC__ = { invoke };
    await expect(call()).resolves.toBe('value');
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0][0]).toBe(cmd);
    // Compared as the bridge sends it: as JSON text.
    expect(JSON.parse(JSON.stringify(invoke.mock.calls[0][1]))).toEqual(args);
  });

  it('covers all 28 commands of the core', () => {
    expect(new Set(CASES.map((c) => c[2])).size).toBe(28);
  });

  it('leaves a discovery budget out when none is given', async () => {
    const invoke = vi.fn().mockResolvedValue(1);
    window.__PALVIN_IPC__ = { invoke };
    await commandApi.links.startDiscovery(2);
    expect(JSON.stringify(invoke.mock.calls[0][1])).toBe('{"targetId":2}');
  });

  it('passes a rejection through untouched', async () => {
    const rejection = { type: 'Crawl', message: 'An audit is already running for this site.' };
    window.__PALVIN_IPC__ = { invoke: () => Promise.reject(rejection) };
    await expect(commandApi.audit.start('https://a.example/', 'SingleUrl')).rejects.toBe(rejection);
  });
});
