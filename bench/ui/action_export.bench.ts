// Action export of a big run stored by the real core: a generated 350-page site audited
// through the dev host gives 5,250 findings and an export of about 4.6 M characters. Headless
// Chromium opens the export dialog and measures, inside the page, from the user's action to
// the frame after it is painted:
//   - "Copy actions" → the dialog and its controls (goal 300 ms),
//   - "Copy actions" → the first lines of the text visible (goal 1 s),
//   - a format box ("Audit context", whose block is in view) or a filter change → the
//     rebuilt text visible (goal 1 s),
//   - each key typed in the header and in the editor → its frame, and the longest animation
//     frame while typing (goal: none over 100 ms),
//   - "Copy all" → "Copied" (goal 1 s).
// Run from tests/e2e: `PALVIN_DEVHOST=../../build/devhost npm run bench -- action_export`.
// PALVIN_BENCH_BESIDE="command" runs that command over and over beside the measurements (for
// example the project's ctest), to measure on a loaded machine. Only sanity bounds are asserted.
import { spawn, type ChildProcess } from 'node:child_process';
import { loadavg } from 'node:os';
import { openApp, type Browser } from '../../tests/e2e/support/browser';
import { startDevHost, type DevHost } from '../../tests/e2e/support/devhost';
import { startGeneratedSite, type GeneratedSite } from '../../tests/e2e/support/generatedSite';
import { auditToDone, fastCrawl } from '../../tests/e2e/support/storedRun';

type Locator = ReturnType<Browser['page']['getByRole']>;

const PAGES = 350;
const REPEATS = Number(process.env.PALVIN_BENCH_REPEATS ?? 5);
const TYPED = 'repository palvin, branch main';

// In-page timing. Each step acts from inside the page and resolves with the time from the
// action to a task queued from the frame after the awaited state, that is after its paint.
const BENCH = `(() => {
  const b = (window.__bench = { loafs: [], keys: [] });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      // The main thread's own work in the frame: its scripts and its rendering steps.
      const scripts = e.scripts.reduce((sum, s) => sum + s.duration, 0);
      const rendering = e.renderStart ? e.startTime + e.duration - e.renderStart : 0;
      b.loafs.push({ start: e.startTime, duration: e.duration, work: scripts + rendering });
    }
  }).observe({ type: 'long-animation-frame', buffered: true });
  const afterPaint = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));
  const dialog = () => document.querySelector('[role=dialog]');
  const editor = () => document.querySelector('[aria-label="Editable agent instructions"]');
  const shown = () => (editor() ? editor().textContent : '');
  const until = (test, t0, describe = () => '') => new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      observer.disconnect();
      reject(new Error('the awaited state did not come within 60 s: ' + test + ' ' + describe()));
    }, 60000);
    const check = () => {
      if (!test()) return false;
      observer.disconnect();
      clearTimeout(timer);
      afterPaint(() => resolve(performance.now() - t0));
      return true;
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    check();
  });
  const button = (text) => [...document.querySelectorAll('button')].find((el) => el.textContent === text);
  // A rebuild has landed when the editor went busy and is idle again, showing the wanted text.
  const rebuilt = (t0, test) => {
    let busy = false;
    return until(() => {
      const state = editor() && editor().getAttribute('aria-busy');
      if (state === 'true') busy = true;
      return busy && state === 'false' && test();
    }, t0, () => 'busy seen: ' + busy + ', shown: ' + JSON.stringify(shown().slice(0, 3000)));
  };
  b.open = async () => {
    const t0 = performance.now();
    button('Copy actions').click();
    const controls = until(() => dialog() && dialog().querySelectorAll('select').length === 3 && dialog().querySelectorAll('input[type=checkbox]').length === 7, t0);
    const text = until(() => editor() && editor().getAttribute('aria-busy') === 'false' && shown().includes('AUDIT CONTEXT'), t0);
    return { controls: await controls, text: await text };
  };
  b.format = (label, word, on) => {
    const box = [...dialog().querySelectorAll('label')].find((el) => el.textContent === label).querySelector('input');
    const t0 = performance.now();
    box.click();
    return rebuilt(t0, () => shown().includes(word) === on);
  };
  b.filter = (name, value, visible) => {
    const select = dialog().querySelector('select[aria-label="' + name + '"]');
    const t0 = performance.now();
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return rebuilt(t0, () => shown().includes(visible));
  };
  b.copy = () => {
    const t0 = performance.now();
    button('Copy all').click();
    return until(() => button('Copied') !== undefined, t0);
  };
  document.addEventListener('keydown', (e) => {
    const start = e.timeStamp;
    afterPaint(() => b.keys.push(performance.now() - start));
  }, true);
})();`;

interface Bench {
  loafs: Array<{ start: number; duration: number; work: number }>;
  keys: number[];
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, c) => a - c);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs: number[]) =>
  `median ${median(xs).toFixed(0)} ms, min ${Math.min(...xs).toFixed(0)} ms, max ${Math.max(...xs).toFixed(0)} ms (n=${xs.length})`;

let site: GeneratedSite;
let host: DevHost;
let app: Browser;
let findings = 0;
let beside: ChildProcess | null = null;
let besideRuns = 0;
let stopBeside = false;

function runBeside(command: string) {
  if (stopBeside) return;
  beside = spawn('sh', ['-c', command], { stdio: 'ignore', detached: true });
  beside.once('exit', () => {
    besideRuns += 1;
    runBeside(command);
  });
}

beforeAll(async () => {
  site = await startGeneratedSite(PAGES);
  host = await startDevHost();
  await fastCrawl(host);
  const started = Date.now();
  ({ findings } = await auditToDone(host, site.url, 500, 540_000));
  console.log(`audit of ${PAGES} pages: ${findings} findings in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  app = await openApp(host, { width: 1440, height: 900 }, [BENCH]);
  await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(host.url).origin });
  await app.page.getByRole('main').getByRole('button', { name: 'Copy actions' }).waitFor({ timeout: 120_000 });
  if (process.env.PALVIN_BENCH_BESIDE) runBeside(process.env.PALVIN_BENCH_BESIDE);
});

afterAll(async () => {
  stopBeside = true;
  if (beside?.pid) process.kill(-beside.pid, 'SIGTERM');
  await app?.close();
  await host?.stop();
  await site?.close();
});

test('action export of a 5,250-finding run: open, rebuild, type, copy', async () => {
  const { page } = app;
  const step = <T>(fn: string, ...args: unknown[]) =>
    page.evaluate(
      ([name, rest]) => (window as unknown as Record<string, Record<string, (...a: unknown[]) => Promise<unknown>>>).__bench[name as string](...(rest as unknown[])),
      [fn, args] as const,
    ) as Promise<T>;
  const bench = () => page.evaluate(() => (window as unknown as { __bench: Bench }).__bench);

  /**
   * Types into the field `target` with a pause between keys; returns each key's time to its
   * frame, the longest animation frame meanwhile (Chromium reports frames over 50 ms) and the
   * most main-thread work (scripts and rendering) in one of those frames.
   */
  const typeInto = async (target: Locator) => {
    await target.focus();
    await page.waitForTimeout(300);
    const before = await bench();
    const from = await page.evaluate(() => performance.now());
    await page.keyboard.type(TYPED, { delay: 60 });
    await page.waitForTimeout(300);
    const after = await bench();
    const loafs = after.loafs.filter((l) => l.start + l.duration >= from);
    return {
      keys: after.keys.slice(before.keys.length),
      longest: Math.max(0, ...loafs.map((l) => l.duration)),
      work: Math.max(0, ...loafs.map((l) => l.work)),
    };
  };
  interface Typing {
    keys: number[];
    frames: number[];
    work: number[];
  }
  const typing = (): Typing => ({ keys: [], frames: [], work: [] });
  const record = (into: Typing, got: { keys: number[]; longest: number; work: number }) => {
    into.keys.push(...got.keys);
    into.frames.push(got.longest);
    into.work.push(got.work);
  };
  const report = (name: string, t: Typing) =>
    console.log(`  ${name} key → its frame: ${fmt(t.keys)}\n    longest frame while typing: ${fmt(t.frames)}\n    most main-thread work in a frame: ${fmt(t.work)}`);

  const controls: number[] = [];
  const text: number[] = [];
  const formatOff: number[] = [];
  const formatOn: number[] = [];
  const filter: number[] = [];
  const copy: number[] = [];
  const baseline = typing();
  const header = typing();
  const editor = typing();
  let length = '';
  for (let i = 0; i < REPEATS; i += 1) {
    // The same typing in the address field of the small new-audit dialog, as a yardstick of
    // what a frame costs in this browser on this machine.
    await page.getByRole('button', { name: 'New audit', exact: true }).click();
    record(baseline, await typeInto(page.getByRole('dialog').getByPlaceholder('https://example.com')));
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    const opened = await step<{ controls: number; text: number }>('open');
    controls.push(opened.controls);
    text.push(opened.text);
    length = (await page.getByRole('dialog').getByText(/ characters$/).textContent()) ?? '';
    formatOff.push(await step<number>('format', 'Audit context', 'AUDIT CONTEXT', false));
    formatOn.push(await step<number>('format', 'Audit context', 'AUDIT CONTEXT', true));
    filter.push(await step<number>('filter', 'Filter by severity', 'Warning', 'Filter: Warning'));
    filter.push(await step<number>('filter', 'Filter by severity', 'All', 'Filter: All'));
    record(header, await typeInto(page.getByRole('dialog').getByLabel('Optional header')));
    record(editor, await typeInto(page.getByRole('dialog').getByRole('textbox', { name: 'Editable agent instructions' })));
    await page.keyboard.press('Control+End');
    copy.push(await step<number>('copy'));
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.waitForTimeout(500);
  }

  const load = loadavg().map((l) => l.toFixed(1)).join(' ');
  console.log(`export of ${findings} findings, ${length}; load average ${load}${beside ? `, beside: ${process.env.PALVIN_BENCH_BESIDE} (${besideRuns} runs ended)` : ''}`);
  console.log(`  "Copy actions" → controls painted: ${fmt(controls)}`);
  console.log(`  "Copy actions" → text visible: ${fmt(text)}`);
  console.log(`  format box off → text visible: ${fmt(formatOff)}`);
  console.log(`  format box on → text visible: ${fmt(formatOn)}`);
  console.log(`  severity filter → text visible: ${fmt(filter)}`);
  report('header', header);
  report('editor', editor);
  report('yardstick: new-audit address field', baseline);
  console.log(`  "Copy all" → "Copied": ${fmt(copy)}`);
  expect(Math.max(...controls)).toBeLessThan(10_000);
  expect(Math.max(...text, ...formatOff, ...formatOn, ...filter, ...copy)).toBeLessThan(60_000);
});
