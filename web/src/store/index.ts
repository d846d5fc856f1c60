// The page's global store and the objects that live beside it for the page's whole life.
import { toast } from 'sonner';
import { commands, requests } from '@/lib/backend';
import { i18n } from '@/i18n';
import { TaskCluster } from '@/store/cluster';
import { createPageStore } from '@/store/page-store';
import { observeTaskVisibility } from '@/store/visibility';
import { createApplyTheme } from '@/lib/theme';

export type { PageState, PageActions, PageStore, Task, TaskInput, TaskResult, Thumb, AddLoading } from '@/store/types';
export { hasTasks, savedAndSkippedText } from '@/store/page-store';

/** A warning names files: it stays three times as long as the other toasts (4 s). */
const WARNING_TOAST_MS = 12_000;

/** Ids of tasks whose cards are on screen. */
export const viewBoxTasks = new Set<string>();

export const taskCluster = new TaskCluster(navigator.hardwareConcurrency || 1);

export const useStore = createPageStore({
  commands,
  requests,
  cluster: taskCluster,
  viewBoxTasks,
  translation: i18n,
  notify: (title, description) => toast(title, { description }),
  warn: (title, description) => toast.warning(title, { description, duration: WARNING_TOAST_MS }),
});

taskCluster.onIdle = () => useStore.getState().batchPickRunTask();

/** For task cards: keeps `viewBoxTasks` in step with the card's visibility. */
export function observeTaskCard(element: Element, taskId: string): () => void {
  return observeTaskVisibility(element, taskId, viewBoxTasks, () => useStore.getState().batchPickRunTask());
}

/** Applies the theme setting (or a fixed theme) to the page; see `createApplyTheme`. */
export const applyTheme = createApplyTheme(useStore);
