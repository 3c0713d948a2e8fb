// Text from the core (host names, URLs, messages, causes) reaches the page as text only.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { act, cleanup, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppShell } from './shell/AppShell';
import { installFakeCore, removeFakeCore } from './testing/fakeCore';
import { run, site } from './testing/records';

const PAYLOAD = '<img src=x onerror="window.__pwned = true">';

afterEach(() => {
  cleanup();
  removeFakeCore();
  delete (window as { __pwned?: boolean }).__pwned;
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe('core texts are shown as text', () => {
  it('renders a markup payload in host names, URLs, failure causes and account errors as its literal text', async () => {
    installFakeCore({
      list_sites: () => [site(1, { hostname: PAYLOAD, root_url: PAYLOAD, latest_run_id: 5 })],
      list_runs: () => [run(5, { status: { Failed: { cause: PAYLOAD } } })],
      get_run: () => run(5, { status: { Failed: { cause: PAYLOAD } } }),
      get_auth_session: () => {
        throw { type: 'Io', message: PAYLOAD };
      },
      get_governor_state: () => ({ mode: 'Polite', status: 'FullSpeed', inference_threads: 2, crawl_concurrency: 2 }),
    });
    render(<AppShell />);
    await flush();
    await flush();
    expect(screen.getAllByText(PAYLOAD).length).toBeGreaterThanOrEqual(3);
    expect(screen.getByText(`Failed: ${PAYLOAD}`)).toBeTruthy();
    expect(document.querySelector('img[onerror]')).toBeNull();
    expect([...document.querySelectorAll('img')].every((img) => !img.getAttribute('src')?.includes('x'))).toBe(true);
    await vi.waitFor(() => expect((window as { __pwned?: boolean }).__pwned).toBeUndefined());
  });

  it('renders a refusal of the core in the new-audit dialog as text', async () => {
    installFakeCore({
      list_sites: () => [],
      start_audit: () => {
        throw { type: 'InvalidUrl', message: PAYLOAD };
      },
    });
    render(<AppShell />);
    await flush();
    act(() => screen.getByRole('button', { name: 'Audit your first site' }).click());
    const field = screen.getByPlaceholderText('https://example.com') as HTMLInputElement;
    field.value = 'a.example';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await flush();
    act(() => screen.getByRole('button', { name: 'Run site audit' }).click());
    await flush();
    expect(within(screen.getByRole('dialog')).getByRole('alert').textContent).toBe(PAYLOAD);
    expect(document.querySelector('img[onerror]')).toBeNull();
  });
});

describe('interface sources', () => {
  // Vitest runs from the interface project's folder.
  const root = resolve(process.cwd(), 'src');
  const sources: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) sources.push(path);
    }
  };
  walk(root);

  it.each([
    ['innerHTML', /\binnerHTML\b|\bouterHTML\b|insertAdjacentHTML/],
    ['dangerouslySetInnerHTML', /dangerouslySetInnerHTML/],
    ['document.write', /document\.write/],
    ['links built from data (href)', /\bhref=\{|\.href\s*=[^=]|setAttribute\(\s*['"]href|<a[\s>]/],
  ])('never use %s', (_name, pattern) => {
    expect(sources.length).toBeGreaterThan(10);
    const offenders = sources.filter((file) => pattern.test(readFileSync(file, 'utf8')));
    expect(offenders).toEqual([]);
  });
});
