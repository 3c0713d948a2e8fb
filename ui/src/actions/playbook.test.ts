// @vitest-environment node
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { finding } from '../testing/records';
import { ALL_ACTIONS, filterActions, playbookEntry, priority, siteOnlyCodes } from './actionRules';
import { RemediationPlaybook } from './playbook';

/**
 * The codes the core can report: asked of the dev host (`devhost finding-codes`) when a
 * build provides it, else the documented list kept with these tests.
 */
function coreFindingCodes(): { codes: string[]; source: string } {
  const given = process.env.PALVIN_DEVHOST;
  const devhost = given ?? resolve(process.cwd(), '../build/devhost');
  if (existsSync(devhost)) {
    const out = spawnSync(devhost, ['finding-codes'], { encoding: 'utf8' });
    if (out.status === 0) return { codes: JSON.parse(out.stdout) as string[], source: 'devhost finding-codes' };
    // A host named by the build must answer; only a missing default build falls back.
    if (given) throw new Error(`devhost finding-codes failed: ${out.stderr}`);
  } else if (given) {
    throw new Error(`PALVIN_DEVHOST names no file: ${given}`);
  }
  const list = resolve(process.cwd(), 'src/actions/testdata/finding-codes.json');
  return { codes: JSON.parse(readFileSync(list, 'utf8')) as string[], source: 'the documented code list' };
}

describe('RemediationPlaybook', () => {
  const core = coreFindingCodes();

  it(`has a record for every code the core reports (codes from ${core.source})`, () => {
    expect(core.codes.length).toBeGreaterThan(0);
    const known = new Set(RemediationPlaybook.map((r) => r.code));
    expect(core.codes.filter((code) => !known.has(code))).toEqual([]);
  });

  it('holds fifty records with unique codes, in the documented category mix', () => {
    expect(RemediationPlaybook).toHaveLength(50);
    expect(new Set(RemediationPlaybook.map((r) => r.code)).size).toBe(50);
    const perCategory: Record<string, number> = {};
    for (const r of RemediationPlaybook) perCategory[r.category] = (perCategory[r.category] ?? 0) + 1;
    expect(perCategory).toEqual({ Technical: 21, Seo: 15, Aeo: 6, Local: 5, Generative: 3 });
    expect(RemediationPlaybook.filter((r) => r.snippet !== undefined)).toHaveLength(11);
  });

  it('gives every record a label, three or four step sentences and a verify sentence', () => {
    for (const r of RemediationPlaybook) {
      expect(r.label.trim(), r.code).not.toBe('');
      expect(r.steps.length, r.code).toBeGreaterThanOrEqual(3);
      expect(r.steps.length, r.code).toBeLessThanOrEqual(4);
      for (const step of [...r.steps, r.verify]) expect(step, r.code).toMatch(/^[A-Z].*\.$/);
    }
  });

  it('keeps the site-only codes inside the playbook', () => {
    expect(siteOnlyCodes.size).toBe(9);
    const known = new Set(RemediationPlaybook.map((r) => r.code));
    for (const code of siteOnlyCodes) expect(known.has(code), code).toBe(true);
  });

  it('carries the viewport and answer-structure starting points', () => {
    const byCode = new Map(RemediationPlaybook.map((r) => [r.code, r]));
    expect(byCode.get('VIEWPORT_MISSING')?.snippet).toBe('<meta name="viewport" content="width=device-width, initial-scale=1">');
    expect(byCode.get('ANSWER_STRUCTURE_MISSING')?.snippet?.split('\n')).toEqual([
      '<h2>How does the process work?</h2>',
      '<p>The process begins with …</p>',
    ]);
    expect(byCode.get('TITLE_MISSING')?.impact).toBe('High');
  });
});

describe('priority', () => {
  it.each<[string, number]>([
    ['STRUCTURED_DATA_INVALID', 430],
    ['INDEXING_BLOCKED', 430],
    ['HTTP_STATUS', 420],
    ['CANONICAL_CONFLICTS', 420],
    ['CLIENT_RENDERED_SUSPECTED', 410],
    ['TITLE_MISSING', 330],
    ['CONTENT_THIN', 310],
    ['HTML_OVERSIZED', 210],
    ['FAQ_SCHEMA_OPPORTUNITY', 120],
  ])('%s ranks %i', (code, want) => {
    expect(priority(finding(1, { code }))).toBe(want);
  });

  it('ranks every record between 110 and 430, every impact level above the next lower one', () => {
    const ranks = RemediationPlaybook.map((r) => ({ r, p: priority(finding(1, { code: r.code })) }));
    for (const { r, p } of ranks) {
      expect(p).toBeGreaterThanOrEqual(110);
      expect(p).toBeLessThanOrEqual(430);
      for (const other of ranks) {
        const order = ['Low', 'Medium', 'High', 'Critical'];
        if (order.indexOf(r.impact) > order.indexOf(other.r.impact)) expect(p).toBeGreaterThan(other.p);
      }
    }
  });
});

describe('playbookEntry fallback', () => {
  it.each<['Critical' | 'Warning' | 'Info', string, number]>([
    ['Critical', 'Critical', 420],
    ['Warning', 'Medium', 220],
    ['Info', 'Medium', 220],
  ])('an unlisted code of severity %s gets impact %s and ranks %i', (severity, impact, rank) => {
    const f = finding(1, { code: 'SOMETHING_NEW', severity, title: 'Odd thing', category: 'SpunContent', recommendation: 'Fix it.' });
    expect(playbookEntry(f)).toEqual({
      code: 'SOMETHING_NEW',
      label: 'Odd thing',
      category: 'SpunContent',
      impact,
      effort: 'Medium',
      steps: ['Fix it.'],
      verify: 'Re-run the audit and confirm the finding is resolved.',
    });
    expect(priority(f)).toBe(rank);
  });
});

describe('filterActions', () => {
  const list = [
    finding(1, { code: 'TITLE_LENGTH', severity: 'Critical' }),
    finding(2, { code: 'HTTP_STATUS', severity: 'Warning', category: 'Technical' }),
    finding(3, { code: 'CONTENT_THIN', severity: 'Warning' }),
    finding(4, { code: 'STRUCTURED_DATA_INVALID', severity: 'Info', category: 'Aeo' }),
    finding(5, { code: 'TITLE_LENGTH', severity: 'Warning' }),
    finding(6, { code: 'PAGE_FETCH_FAILED', severity: 'Critical', category: 'Technical' }),
  ];

  it('orders by priority and keeps the core order among equals, without reordering the input', () => {
    const before = list.map((f) => f.id);
    expect(filterActions(list, ALL_ACTIONS).map((f) => f.id)).toEqual([4, 2, 6, 3, 1, 5]);
    expect(list.map((f) => f.id)).toEqual(before);
  });

  it.each<[Partial<typeof ALL_ACTIONS>, number[]]>([
    [{ category: 'Technical' }, [2, 6]],
    [{ severity: 'Critical' }, [6, 1]],
    [{ effort: 'Low' }, [4, 1, 5]],
    [{ effort: 'High' }, [3]],
    [{ category: 'Seo', severity: 'Warning', effort: 'Low' }, [5]],
    [{ category: 'Local' }, []],
  ])('filters %j', (filters, ids) => {
    expect(filterActions(list, { ...ALL_ACTIONS, ...filters }).map((f) => f.id)).toEqual(ids);
  });
});
