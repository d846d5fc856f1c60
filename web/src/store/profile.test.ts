// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { chooseProfile } from '@/store/profile';
import { defaultAppOptions } from '@/store/defaults';
import type { AppOptions, GlobalDefaultOptions } from '@/lib/types';

const withProfiles = (globalDefaultOptions: GlobalDefaultOptions[]): AppOptions => ({
  ...defaultAppOptions(),
  globalDefaultOptions,
});

describe('chooseProfile', () => {
  test('the page default sends every format to WEBP at quality 70', () => {
    expect(chooseProfile('PNG', defaultAppOptions())).toEqual({
      outputFormat: 'WEBP',
      options: { indexed: false, quality: 70 },
    });
  });

  test('no matching profile keeps the format at quality 75, not indexed', () => {
    const settings = withProfiles([{ inputFormats: ['JPEG'], outputFormat: 'AVIF', options: { quality: 50 } }]);
    expect(chooseProfile('PNG', settings)).toEqual({ outputFormat: 'PNG', options: { indexed: false, quality: 75 } });
    expect(chooseProfile('PNG', withProfiles([]))).toEqual({
      outputFormat: 'PNG',
      options: { indexed: false, quality: 75 },
    });
  });

  test('the first matching profile wins, and a null output keeps the input format', () => {
    const settings = withProfiles([
      { inputFormats: [], outputFormat: null, options: { quality: 90 } },
      { inputFormats: ['JPEG'], outputFormat: 'WEBP', options: { quality: 10 } },
    ]);
    expect(chooseProfile('JPEG', settings)).toEqual({ outputFormat: 'JPEG', options: { quality: 90 } });
  });

  test('a profile listing the format matches; a missing output format keeps it', () => {
    const settings = withProfiles([
      { inputFormats: ['GIF'], outputFormat: 'PNG', options: { quality: 1 } },
      { inputFormats: ['TIFF', 'BMP'], options: { lossless: true } },
    ]);
    expect(chooseProfile('BMP', settings)).toEqual({ outputFormat: 'BMP', options: { lossless: true } });
    expect(chooseProfile('GIF', settings)).toEqual({ outputFormat: 'PNG', options: { quality: 1 } });
  });
});
