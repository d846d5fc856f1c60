// The figures the main screen shows: byte sizes, quality levels, header statistics, grid columns and the
// size change of a card.
import { describe, expect, it } from 'vitest';
import { formatSize } from '@/lib/format-size';
import { gridColumns } from '@/lib/grid-layout';
import { headerStats } from '@/lib/header-stats';
import { qualityLevel, qualityOfLevel } from '@/lib/quality';
import { sizeDeltaFigures } from '@/lib/size-delta';
import type { ImageFormat } from '@/lib/types';
import type { Task, TaskResult } from '@/store/types';

describe('formatSize', () => {
  it.each([
    [0, '0B'],
    [999, '999B'],
    [1000, '0.98KB'],
    [1536, '1.5KB'],
    [1023999, '1000KB'],
    [1024000, '0.98MB'],
    [5242880, '5MB'],
    [10n ** 10n, '9536.74MB'],
  ])('%s bytes read %s', (bytes, shown) => {
    expect(formatSize(bytes)).toBe(shown);
  });
});

describe('quality levels', () => {
  it.each([
    [0, 'VERY_LOW'],
    [24, 'VERY_LOW'],
    [34, 'VERY_LOW'],
    [35, 'LOW'],
    [54.9, 'LOW'],
    [55, 'MEDIUM'],
    [74, 'MEDIUM'],
    [75, 'HIGH'],
    [85, 'HIGH'],
    [97, 'HIGH'],
    [97.5, 'HIGHEST'],
    [98, 'HIGHEST'],
    [100, 'HIGHEST'],
    [110, 'HIGHEST'],
  ])('quality %s shows %s', (quality, level) => {
    expect(qualityLevel(quality)).toBe(level);
  });

  it('stores the level qualities, HIGHEST clamped to 100', () => {
    expect(['VERY_LOW', 'LOW', 'MEDIUM', 'HIGH', 'HIGHEST'].map((level) => qualityOfLevel(level as never))).toEqual([
      25, 45, 65, 85, 100,
    ]);
  });
});

function task(inputSize: number, result?: TaskResult, format: ImageFormat = 'PNG'): Task {
  return {
    id: `id-${Math.random()}`,
    input: { file: { id: 'in', size: inputSize, name: 'a.png' }, format },
    outputFormat: 'WEBP',
    options: { quality: 70 },
    result,
  };
}

const completed = (size: number, saved = false): TaskResult => ({
  status: 'completed',
  saved,
  result: { file: { id: 'out', size, name: 'a.png' }, format: 'WEBP' },
});

describe('headerStats', () => {
  it('shows an empty list as zero everywhere, in grey', () => {
    expect(headerStats([])).toEqual({
      completed: 0,
      total: 0,
      progressPercent: 0,
      progressTone: 'empty',
      inputSum: 0,
      optimisedSum: 0,
      reductionBar: 0,
      reducedPercent: 0,
    });
  });

  it('counts saved results as completed and unfinished tasks at their input size', () => {
    const stats = headerStats([
      task(1000, completed(250)),
      task(1000, completed(250, true)),
      task(1000, { status: 'processing', processId: 'p' }),
      task(1000, { status: 'error', error: 'broken' }),
    ]);
    expect(stats).toMatchObject({ completed: 2, total: 4, progressPercent: 50, progressTone: 'partial' });
    expect(stats).toMatchObject({ inputSum: 4000, optimisedSum: 2500, reductionBar: 63, reducedPercent: 38 });
  });

  it('takes the primary tone when every task is completed', () => {
    expect(headerStats([task(10, completed(5)), task(10, completed(5, true))]).progressTone).toBe('done');
  });

  it('fills the volume bar and saves nothing when the results grew', () => {
    const stats = headerStats([task(1000, completed(3000))]);
    expect(stats.reductionBar).toBe(100);
    expect(stats.reducedPercent).toBe(0);
  });
});

describe('gridColumns', () => {
  it.each([
    [640, 1],
    [695, 1],
    [696, 2],
    [1140, 3],
  ])('a grid %s px wide has %s columns', (width, columns) => {
    expect(gridColumns(width).columns).toBe(columns);
  });

  it('shares the usable width among the columns', () => {
    expect(gridColumns(1140).columnWidth).toBeCloseTo((1140 - 16) / 3);
  });

  it('keeps one column before the width is known', () => {
    expect(gridColumns(0)).toEqual({ columns: 1, columnWidth: 0 });
  });
});

describe('sizeDeltaFigures', () => {
  it.each([
    [1000, 250, '-75%', 'smaller'],
    [1000, 1000, '-0%', 'smaller'],
    [1000, 1500, '+50%', 'larger'],
    [1000, 1004, '+0%', 'larger'],
    [1000, undefined, '-  %', 'muted'],
  ] as const)('input %s and output %s read %s (%s)', (input, output, text, tone) => {
    expect(sizeDeltaFigures(input, output)).toEqual({ percentText: text, tone });
  });
});
