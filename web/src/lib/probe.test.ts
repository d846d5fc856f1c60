import { afterEach, expect, test, vi } from 'vitest';
import { canShow, imageSupport, probeImageSupport, showsAsMeant } from '@/lib/probe';
import type { ImageFormat } from '@/lib/types';

afterEach(() => vi.unstubAllGlobals());

test('canShow: the common formats always, the probed ones by their answer, everything else never', async () => {
  expect(canShow('WEBP')).toBe(false); // not answered yet
  // A webview that shows WebP and AVIF but neither JPEG XL nor HEIC.
  class ProbeImage {
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    set src(url: string) {
      const shown = /^data:image\/(webp|avif);base64,/.test(url);
      queueMicrotask(() => (shown ? this.onload : this.onerror)?.());
    }
  }
  vi.stubGlobal('Image', ProbeImage);
  await probeImageSupport();
  expect(['JPEG', 'PNG', 'GIF', 'ICO', 'BMP', 'WEBP', 'AVIF'].every(canShow)).toBe(true);
  expect(['JXL', 'HEIC', 'TIFF', 'QOI'].some(canShow)).toBe(false);
});

test('showsAsMeant: a turned picture needs a copy unless the webview turns it itself (JPEG) or needs one anyway', () => {
  imageSupport.clear();
  imageSupport.set('WEBP', true).set('AVIF', true).set('HEIC', false);
  const cases: [ImageFormat, boolean | undefined, boolean][] = [
    ['PNG', undefined, true],
    ['PNG', false, true],
    ['PNG', true, false],
    ['WEBP', false, true],
    ['WEBP', true, false],
    ['AVIF', true, false],
    ['JPEG', true, true], // turned by the webview: a copy would turn it twice
    ['HEIC', false, false],
    ['TIFF', true, false],
  ];
  for (const [format, turned, expected] of cases) {
    expect(showsAsMeant({ format, turned }), `${format} turned=${turned}`).toBe(expected);
  }
});
