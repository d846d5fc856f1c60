import { afterEach, expect, test, vi } from 'vitest';
import { canShow, probeImageSupport } from '@/lib/probe';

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
