import type { AppOptions } from '@/lib/types';

/** The settings the page works with until (and beneath) the stored ones. */
export function defaultAppOptions(): AppOptions {
  return {
    skipSaveType: 'NONE',
    skipSaveMinRatio: 1,
    newFileNameSuffix: '',
    globalDefaultOptions: [{ inputFormats: [], outputFormat: 'WEBP', options: { indexed: false, quality: 70 } }],
    appTheme: 'light',
    confirmOnClose: true,
  };
}
