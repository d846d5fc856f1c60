// Which formats the page offers, where lossless output is possible, how formats are labelled, which
// completed results a batch save leaves out, and which new-name suffixes a save can use.
import { text } from '@/i18n';
import type { AppOptions, ImageFormat } from '@/lib/types';
import type { Task } from '@/store/types';

/** Output formats offered by the profile form, the task form and the task card, in this order. */
export const OUTPUT_FORMATS: readonly ImageFormat[] = ['JPEG', 'PNG', 'GIF', 'WEBP', 'AVIF', 'HEIC', 'JXL'];

const LOSSLESS_FORMATS: ReadonlySet<string> = new Set(['PNG', 'WEBP', 'AVIF', 'HEIC', 'JXL']);

/** Form marker for "keep the input's format"; a stored profile holds null instead. */
export const SAME_FORMAT = '__SAME__';
/** Form marker for "every input format"; a stored profile holds the empty list instead. */
export const ALL_FORMATS = '*';

export function isLosslessFormat(format: string | null | undefined): boolean {
  return format != null && LOSSLESS_FORMATS.has(format);
}

/**
 * A profile can be lossless when its output format can, or, keeping the input's format, when it lists input
 * formats and every one of them can (a profile for every format that keeps the format cannot).
 */
export function isLosslessProfile(inputFormats: readonly string[], outputFormat: string | null | undefined): boolean {
  if (outputFormat != null && outputFormat !== SAME_FORMAT) return isLosslessFormat(outputFormat);
  return inputFormats.length > 0 && inputFormats.every(isLosslessFormat);
}

const FORMAT_LABELS: Readonly<Record<string, string>> = {
  PNM: 'PBM',
  OPENEXR: 'EXR',
  FARBFELD: 'FF',
};

/** Keys of the form markers' labels; they are words, so they are read in the page's language. */
const MARKER_LABEL_KEYS: Readonly<Record<string, string>> = {
  [SAME_FORMAT]: 'same_format',
  [ALL_FORMATS]: 'all',
};

/** The label shown for a format (the same in every language) or a form marker (in the page's language). */
export function formatLabel(format: string): string {
  const markerKey = MARKER_LABEL_KEYS[format];
  return markerKey ? text(markerKey) : (FORMAT_LABELS[format] ?? format);
}

/**
 * A completed result is left out of batch saves when skipping applies to it (every format, or only results in
 * their input's format) and it grew beyond the allowed ratio of output to input size.
 */
export function shouldSkipSave(task: Task, settings: AppOptions): boolean {
  const result = task.result;
  if (result?.status !== 'completed') return false;
  if (settings.skipSaveType === 'NONE') return false;
  if (settings.skipSaveType === 'SAME_FORMAT' && task.input.format !== task.outputFormat) return false;
  return Number(result.result.file.size) / Number(task.input.file.size) > Number(settings.skipSaveMinRatio);
}

/**
 * Whether saving under a new name can use the suffix. The backend refuses one holding "/" (it would place the
 * copy in another folder) or NUL (it would cut the name short); the page checks first, so that the user is
 * told why in their own language.
 */
export function isUsableNameSuffix(suffix: string | null | undefined): boolean {
  return !/[/\0]/.test(suffix ?? '');
}
