// Which of the formats a webview may lack it can display: each is tried once with a tiny embedded image.
// Formats every webview shows need no probe.
import type { ImageFormat, ImageObject } from '@/lib/types';

export type ProbedFormat = 'AVIF' | 'JXL' | 'WEBP' | 'HEIC';

// 2 × 2 (AVIF, HEIC) and 1 × 1 (JXL, WebP) red pixels, made with avifenc, cjxl -d 0, cwebp -lossless and
// heif-enc from a PNG.
const PROBE_IMAGES: Readonly<Record<ProbedFormat, string>> = {
  AVIF: 'data:image/avif;base64,AAAAIGZ0eXBhdmlmAAAAAGF2aWZtaWYxbWlhZk1BMUEAAADybWV0YQAAAAAAAAAoaGRscgAAAAAAAAAAcGljdAAAAAAAAAAAAAAAAGxpYmF2aWYAAAAADnBpdG0AAAAAAAEAAAAeaWxvYwAAAABEAAABAAEAAAABAAABGgAAACAAAAAoaWluZgAAAAAAAQAAABppbmZlAgAAAAABAABhdjAxQ29sb3IAAAAAamlwcnAAAABLaXBjbwAAABRpc3BlAAAAAAAAAAIAAAACAAAAEHBpeGkAAAAAAwgICAAAAAxhdjFDgSAAAAAAABNjb2xybmNseAABAA0ABoAAAAAXaXBtYQAAAAAAAAABAAEEAQKDBAAAAChtZGF0EgAKBzgANhAQ0GkyExZABhhhhABGae3vUnxmRdVC8oA=',
  JXL: 'data:image/jxl;base64,/woAEBBQubeKIAgCAQAsAEsYixXCSUEeQKQ/',
  WEBP: 'data:image/webp;base64,UklGRhwAAABXRUJQVlA4TA8AAAAvAAAAAAcQ/Y/+ByKi/wEA',
  HEIC: 'data:image/heif;base64,AAAAHGZ0eXBoZWljAAAAAG1pZjFoZWljbWlhZgAAAa1tZXRhAAAAAAAAACFoZGxyAAAAAAAAAABwaWN0AAAAAAAAAAAAAAAAAAAAAA5waXRtAAAAAAACAAAAEGlkYXQAAAAAAAIAAgAAADhpbG9jAQAAAERAAAIAAQAAAAAAAAHRAAEAAAAAAAAANAACAAEAAAAAAAAAAQAAAAAAAAAIAAAAOGlpbmYAAAAAAAIAAAAVaW5mZQIAAAEAAQAAaHZjMQAAAAAVaW5mZQIAAAAAAgAAZ3JpZAAAAADYaXBycAAAALZpcGNvAAAAdmh2Y0MBA3AAAAAAAAAAAAAe8AD8/fj4AAAPAyAAAQAYQAEMAf//A3AAAAMAkAAAAwAAAwAeugJAIQABACpCAQEDcAAAAwCQAAADAAADAB6gIIEFluqumubgQEDAgAAAAwCAAAADAIQiAAEABkQBwXPBiQAAABRpc3BlAAAAAAAAAEAAAABAAAAAFGlzcGUAAAAAAAAAAgAAAAIAAAAQcGl4aQAAAAADCAgIAAAAGmlwbWEAAAAAAAAAAgABAoECAAICA4QAAAAaaXJlZgAAAAAAAAAOZGltZwACAAEAAQAAADxtZGF0AAAAMCgBrxMhZmNA+BD3Z//rvBX/lWs/8zex6c7IR0DA0iCAm0BIk11QCxYQgId2pVbc+A==',
};

const ALWAYS_SHOWN: ReadonlySet<string> = new Set(['JPEG', 'PNG', 'GIF', 'ICO', 'BMP']);
// The webview turns a picture as its file asks only for JPEG; a PNG, WebP or AVIF shows as stored.
const TURNED_BY_WEBVIEW: ReadonlySet<string> = new Set(['JPEG']);

/** Probe answers; a format missing here has not answered yet. */
export const imageSupport = new Map<ProbedFormat, boolean>();

function probeOne(format: ProbedFormat): Promise<void> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => {
      imageSupport.set(format, true);
      resolve();
    };
    image.onerror = () => {
      imageSupport.set(format, false);
      resolve();
    };
    image.src = PROBE_IMAGES[format];
  });
}

/** Tries all four at once; never fails. */
export async function probeImageSupport(): Promise<void> {
  await Promise.all((Object.keys(PROBE_IMAGES) as ProbedFormat[]).map(probeOne));
}

/** Whether the webview can show an image of the format directly (false for a probe that has not answered). */
export function canShow(format: ImageFormat | string): boolean {
  if (ALWAYS_SHOWN.has(format)) return true;
  return imageSupport.get(format as ProbedFormat) ?? false;
}

/**
 * Whether the webview shows the image's own file as the backend sees the picture: a format it can display,
 * not asking to be turned, or turned by the webview itself. Otherwise the page shows a display copy.
 */
export function showsAsMeant(image: Pick<ImageObject, 'format' | 'turned'>): boolean {
  return canShow(image.format) && (!image.turned || TURNED_BY_WEBVIEW.has(image.format));
}
