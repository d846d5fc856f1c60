// What a task card shows about its task's progress: the display state, its badge, and the error text.
import type { Task } from '@/store/types';

/** "" while the task waits for its job. */
export type DisplayState = '' | 'processing' | 'completed' | 'saved' | 'error';

export function displayState(task: Task): DisplayState {
  const result = task.result;
  if (!result) return '';
  if (result.status === 'completed' && result.saved) return 'saved';
  return result.status;
}

/** Badge text keys; looked up when the card renders. */
export const STATUS_TEXT_KEYS: Readonly<Record<DisplayState, string>> = {
  '': 'waiting',
  processing: 'processing',
  error: 'error',
  completed: 'save',
  saved: 'saved',
};

/** Backend errors whose raw text says nothing useful to the user; the card shows a hint instead. */
const ENCODING_FAILURE_MARKERS = ['Encoding of color planes failed'];

/** The error text the card shows: the raw error, or the translated hint when the raw text is one of those. */
export function shownError(error: string, text: (key: string) => string): string {
  return ENCODING_FAILURE_MARKERS.some((marker) => error.includes(marker)) ? text('image_encoding_failed') : error;
}

/** The last component of a path, whichever separator it uses. */
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}
