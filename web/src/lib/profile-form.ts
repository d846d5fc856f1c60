// Rules of the settings form that are easy to get wrong: the input-format selection with its "All" entry,
// the skip ratio's normalisation, and the resize picker's choices with its positive-integer rule.
import { ALL_FORMATS, SAME_FORMAT } from '@/lib/formats';
import type { ImageFormat, ResizeOptions, ResizeType, Size } from '@/lib/types';

/**
 * The stored input formats after the user changed the selection to `selection`. Picking a format while "All"
 * is in effect selects only that format; picking "All" clears the list (which means every format).
 */
export function nextInputFormats(previous: readonly string[], selection: readonly string[]): ImageFormat[] {
  const formats = selection.filter((value) => value !== ALL_FORMATS && value !== SAME_FORMAT) as ImageFormat[];
  if (previous.length === 0 && formats.length > 0) return formats;
  if (selection.includes(ALL_FORMATS)) return [];
  return formats;
}

/** What the multi-select shows for a stored list: "All" for the empty list. */
export function shownInputFormats(stored: readonly string[]): string[] {
  return stored.length === 0 ? [ALL_FORMATS] : [...stored];
}

/** Blank, null or not a number gives 1. */
export function normaliseRatio(value: unknown): number {
  if (value === null || value === undefined) return 1;
  if (typeof value === 'string' && value.trim() === '') return 1;
  const number = Number(value);
  return Number.isNaN(number) ? 1 : number;
}

/** A resize field's text as a size: its leading decimal digits, or null when that is not a positive number. */
export function parseSizeField(text: string): number | null {
  const number = Number.parseInt(text, 10);
  return Number.isNaN(number) || number <= 0 ? null : number;
}

export const DEFAULT_RESIZE_SIZE: Size = { width: 360, height: 360 };

/** The resize request after choosing a mode ("NONE" for no resizing); the size carries over. */
export function resizeWithType(
  current: ResizeOptions | null | undefined,
  choice: ResizeType | 'NONE',
  defaultSize: Size = DEFAULT_RESIZE_SIZE,
): ResizeOptions | null {
  if (choice === 'NONE') return null;
  return { type: choice, width: current?.width ?? defaultSize.width, height: current?.height ?? defaultSize.height };
}

/** The resize request after typing into a size field, or undefined when the text is to be ignored. */
export function resizeWithSide(
  current: ResizeOptions | null | undefined,
  side: 'width' | 'height',
  fieldText: string,
  defaultSize: Size = DEFAULT_RESIZE_SIZE,
): ResizeOptions | undefined {
  const size = parseSizeField(fieldText);
  if (size === null) return undefined;
  return {
    type: current?.type ?? 'DOWNSIZE_CONTAIN',
    width: current?.width ?? defaultSize.width,
    height: current?.height ?? defaultSize.height,
    [side]: size,
  };
}
