// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { formatLabel, isLosslessFormat, isLosslessProfile, shouldSkipSave } from '@/lib/formats';
import type { AppOptions, ImageFormat, SkipSaveType } from '@/lib/types';
import { defaultAppOptions } from '@/store/defaults';
import type { Task } from '@/store/types';

describe('lossless capability', () => {
  test('of formats', () => {
    expect(['PNG', 'WEBP', 'AVIF', 'HEIC', 'JXL'].every(isLosslessFormat)).toBe(true);
    expect(['JPEG', 'GIF', 'TIFF', 'QOI', '__SAME__'].some(isLosslessFormat)).toBe(false);
    expect(isLosslessFormat(null)).toBe(false);
  });

  test.each<[string[], string | null, boolean]>([
    [[], 'WEBP', true],
    [['JPEG'], 'PNG', true],
    [['PNG'], 'JPEG', false],
    // Keeping the input's format: every listed input must be capable, and "every format" is not.
    [['PNG', 'WEBP'], null, true],
    [['PNG', 'WEBP', 'JPEG'], null, false],
    [['PNG', 'WEBP'], '__SAME__', true],
    [[], null, false],
  ])('of a profile for %j to %s: %s', (inputFormats, outputFormat, capable) => {
    expect(isLosslessProfile(inputFormats, outputFormat)).toBe(capable);
  });
});

test('formats have fixed short labels; the markers read in the page\'s language', () => {
  expect(['PNM', 'OPENEXR', 'FARBFELD', 'JPEG', '__SAME__', '*'].map(formatLabel)).toEqual([
    'PBM', 'EXR', 'FF', 'JPEG', 'Same format', 'All',
  ]);
});

describe('shouldSkipSave', () => {
  const task = (input: ImageFormat, output: ImageFormat, inputSize: number, outputSize: number, saved = false): Task => ({
    id: 'a',
    input: { file: { id: 'a', size: inputSize, name: '/a' }, format: input },
    outputFormat: output,
    options: {},
    result: { status: 'completed', saved, result: { file: { id: 'b', size: outputSize, name: '/a' }, format: output } },
  });
  const settings = (skipSaveType: SkipSaveType, skipSaveMinRatio = 1): AppOptions => ({
    ...defaultAppOptions(),
    skipSaveType,
    skipSaveMinRatio,
  });

  test.each<[string, Task, AppOptions, boolean]>([
    ['grown, skipping off', task('PNG', 'PNG', 100, 200), settings('NONE'), false],
    ['grown, all formats', task('PNG', 'WEBP', 100, 101), settings('ALL'), true],
    ['exactly at the ratio', task('PNG', 'PNG', 100, 100), settings('ALL'), false],
    ['just below the ratio', task('PNG', 'PNG', 100, 99), settings('ALL'), false],
    ['above a ratio of 0.5', task('PNG', 'PNG', 100, 51), settings('ALL', 0.5), true],
    ['at a ratio of 0.5', task('PNG', 'PNG', 100, 50), settings('ALL', 0.5), false],
    ['grown into another format, same-format rule', task('PNG', 'WEBP', 100, 300), settings('SAME_FORMAT'), false],
    ['grown in its own format, same-format rule', task('PNG', 'PNG', 100, 300), settings('SAME_FORMAT'), true],
    ['saved results count too', task('PNG', 'PNG', 100, 300, true), settings('ALL'), true],
  ])('%s', (_, candidate, options, skipped) => {
    expect(shouldSkipSave(candidate, options)).toBe(skipped);
  });

  test('only completed results are skipped', () => {
    const waiting: Task = { ...task('PNG', 'PNG', 1, 9), result: { status: 'error', error: 'x' } };
    expect(shouldSkipSave(waiting, settings('ALL'))).toBe(false);
    expect(shouldSkipSave({ ...waiting, result: undefined }, settings('ALL'))).toBe(false);
  });
});
