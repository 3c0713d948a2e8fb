import { describe, expect, it } from 'vitest';
import { run } from '../testing/records';
import { previousOverall, scoreTone } from './scores';

describe('scoreTone', () => {
  it.each<[number | null, string]>([
    [100, 'green'],
    [80, 'green'],
    [79, 'amber'],
    [60, 'amber'],
    [59, 'red'],
    [0, 'red'],
    [null, 'neutral'],
  ])('%s → %s', (score, tone) => {
    expect(scoreTone(score)).toBe(tone);
  });
});

describe('previousOverall', () => {
  const scores = (overall: number) => ({ seo: 1, local: null, generative: null, aeo: 1, overall });
  const runs = [
    run(5, { scores: scores(90) }),
    run(4, { status: { Failed: { cause: 'x' } }, scores: null }),
    run(3, { status: 'Cancelled', scores: null }),
    run(2, { scores: scores(70) }),
    run(1, { scores: scores(50) }),
  ];
  it.each<[number, number | null]>([
    [0, 70],
    [1, 70],
    [3, 50],
    [4, null],
  ])('after index %i: %s', (index, want) => {
    expect(previousOverall(runs, index)).toBe(want);
  });

  it('skips a completed run without scores', () => {
    expect(previousOverall([run(2), run(1, { scores: null })], 0)).toBeNull();
  });
});
