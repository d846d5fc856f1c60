// The settings form's input-format rule, the ratio normalisation and the resize picker's rules.
import { describe, expect, it } from 'vitest';
import { nextInputFormats, normaliseRatio, parseSizeField, resizeWithSide, resizeWithType, shownInputFormats } from '@/lib/profile-form';

describe('nextInputFormats', () => {
  it.each([
    // previous, selection from the list, stored
    [[], ['*', 'PNG'], ['PNG']],
    [['PNG'], ['PNG', '*'], []],
    [['PNG'], ['PNG', 'JPEG'], ['PNG', 'JPEG']],
    [['PNG', 'JPEG'], ['JPEG'], ['JPEG']],
    [['PNG'], [], []],
    [[], ['*'], []],
    [[], [], []],
    [['PNG'], ['PNG', '__SAME__'], ['PNG']],
  ])('from %o, choosing %o stores %o', (previous, selection, stored) => {
    expect(nextInputFormats(previous, selection)).toEqual(stored);
  });

  it('shows the empty list as All', () => {
    expect(shownInputFormats([])).toEqual(['*']);
    expect(shownInputFormats(['PNG'])).toEqual(['PNG']);
  });
});

describe('normaliseRatio', () => {
  it.each([
    ['', 1],
    ['  ', 1],
    [null, 1],
    [undefined, 1],
    ['abc', 1],
    ['1.5', 1.5],
    ['0', 0],
    [2.25, 2.25],
  ])('%o becomes %s', (value, ratio) => {
    expect(normaliseRatio(value)).toBe(ratio);
  });
});

describe('parseSizeField', () => {
  it.each([
    ['640', 640],
    ['640px', 640],
    ['', null],
    ['abc', null],
    ['0', null],
    ['-5', null],
    ['12.9', 12],
  ])('%o gives %s', (text, size) => {
    expect(parseSizeField(text)).toBe(size);
  });
});

describe('resize picker choices', () => {
  it('starts a new resize at 360 × 360 and keeps the size when the mode changes', () => {
    expect(resizeWithType(null, 'DOWNSIZE_COVER')).toEqual({ type: 'DOWNSIZE_COVER', width: 360, height: 360 });
    expect(resizeWithType({ type: 'EXACT', width: 10, height: 20 }, 'DOWNSIZE_CONTAIN')).toEqual({
      type: 'DOWNSIZE_CONTAIN',
      width: 10,
      height: 20,
    });
    expect(resizeWithType({ type: 'EXACT', width: 10, height: 20 }, 'NONE')).toBeNull();
  });

  it('changes one side and ignores text that is not a positive number', () => {
    const current = { type: 'EXACT', width: 640, height: 480 } as const;
    expect(resizeWithSide(current, 'width', '800x')).toEqual({ type: 'EXACT', width: 800, height: 480 });
    expect(resizeWithSide(current, 'height', '')).toBeUndefined();
    expect(resizeWithSide(null, 'height', '90')).toEqual({ type: 'DOWNSIZE_CONTAIN', width: 360, height: 90 });
  });
});
