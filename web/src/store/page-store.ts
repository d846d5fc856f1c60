// The page owns the task list and decides what the backend computes and when: this store holds the tasks and
// settings, and its actions add and remove tasks, pick the next job within the pool's limit, and save.
import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';
import type { Commands, MovedResult, SaveAnswer } from '@/lib/commands';
import { isUsableNameSuffix, shouldSkipSave } from '@/lib/formats';
import { randomId } from '@/lib/id';
import type { RequestCache } from '@/lib/request-cache';
import type { Translation } from '@/i18n';
import type { ImageObject } from '@/lib/types';
import { TaskCluster } from '@/store/cluster';
import { defaultAppOptions } from '@/store/defaults';
import { chooseProfile } from '@/store/profile';
import type { PageState, PageStore, Task } from '@/store/types';

export const DEFAULT_PICK_DELAY_MS = 500;

export interface PageStoreDeps {
  commands: Commands;
  requests: RequestCache;
  cluster: TaskCluster;
  /** Ids of tasks whose cards are on screen. */
  viewBoxTasks: Set<string>;
  translation: Translation;
  /** Shows a toast; an empty title shows the description alone. */
  notify(title: string, description: string): void;
  /** Shows a warning toast, which stays long enough to read file names. */
  warn(title: string, description: string): void;
}

export function initialPageState(): PageState {
  return {
    addLoading: { ids: [], latestFileName: '' },
    tasks: [],
    appOptions: defaultAppOptions(),
    appOptionsVisible: false,
    activeTaskId: null,
  };
}

/** "Images saved: n", followed by " · Images skipped: k" when some were skipped. */
export function savedAndSkippedText(translation: Translation, saved: number, skipped: number): string {
  const savedText = translation.textTpl('images_saved', [String(saved)]);
  if (skipped <= 0) return savedText;
  return `${savedText} \u00b7 ${translation.textTpl('images_skipped', [String(skipped)])}`;
}

/** How many of several moved results are named. */
const MOVED_NAMES_SHOWN = 3;

/** Tells that results went under free names beside files that were kept: one by both names, several by their
 *  count and the first few pairs. File names only: each result lies in its kept file's folder. */
export function movedResultsText(translation: Translation, moved: MovedResult[]): { title: string; description: string } {
  const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
  // One pass over the template, so that a file name holding "{1}" is shown as it is.
  const fill = (key: string, values: string[]) =>
    translation.text(key).replace(/\{(\d)\}/g, (placeholder, index: string) => values[Number(index)] ?? placeholder);
  if (moved.length === 1) {
    const [only] = moved as [MovedResult];
    return {
      title: translation.text('saved_under_new_name'),
      description: fill('save_kept_one', [fileName(only.kept), fileName(only.savedAs)]),
    };
  }
  const pairs = moved.slice(0, MOVED_NAMES_SHOWN).map((entry) => `${fileName(entry.kept)} \u2192 ${fileName(entry.savedAs)}`);
  if (moved.length > MOVED_NAMES_SHOWN) pairs.push('\u2026');
  return {
    title: translation.text('saved_under_new_names'),
    description: fill('save_kept_many', [String(moved.length), pairs.join(', ')]),
  };
}

type TaskFields = Partial<Task> | ((task: Task) => Partial<Task>);

export function createPageStore(deps: PageStoreDeps) {
  const { commands, requests, cluster, viewBoxTasks, translation, notify, warn } = deps;
  let pickTimerPending = false;

  return create<PageStore>()(
    subscribeWithSelector((set, get) => {
      /** Merges fields over every task with the id; an id that is gone changes nothing. */
      const updateTask = (id: string, fields: TaskFields) =>
        set((state) => ({
          tasks: state.tasks.map((task) =>
            task.id === id ? { ...task, ...(typeof fields === 'function' ? fields(task) : fields) } : task,
          ),
        }));

      const clearStoredFiles = (ids: string[]) => {
        if (ids.length === 0) return;
        const storeIds = requests.storeIdsOf(ids);
        requests.forget(ids);
        commands.clear_files({ ids: storeIds }).catch(() => {});
      };

      const runThumbnailJob = (task: Task) => {
        const pickedInput = task.input;
        const job = requests.cachedOptimize({
          input: pickedInput,
          outputFormat: 'WEBP',
          idPrefix: 'thumb/',
          options: { quality: 85, fastest: true, resize: { width: 180, height: 180, type: 'DOWNSIZE_COVER' } },
        });
        cluster.addTask(job);
        updateTask(task.id, { input: { ...pickedInput, thumb: 'ING' } });
        job.then(
          (answer) =>
            updateTask(task.id, (current) => ({
              input: { ...current.input, resolution: answer.inputResolution, thumb: answer.image },
            })),
          // The input as picked: a resolution another job learned meanwhile is not carried over.
          () => updateTask(task.id, { input: { ...pickedInput, thumb: 'ERR' } }),
        );
      };

      const runResultJob = (task: Task) => {
        const processId = randomId();
        const job = requests.cachedOptimize({
          input: task.input,
          outputFormat: task.outputFormat,
          options: task.options,
        });
        cluster.addTask(job);
        updateTask(task.id, { result: { status: 'processing', processId } });
        const stillOurs = (current: Task) =>
          current.result?.status === 'processing' && current.result.processId === processId;
        const acceptIfOurs = (fields: (current: Task) => Partial<Task>) =>
          set((state) => ({
            tasks: state.tasks.map((current) =>
              current.id === task.id && stillOurs(current) ? { ...current, ...fields(current) } : current,
            ),
          }));
        job.then(
          (answer) =>
            acceptIfOurs((current) => ({
              input: { ...current.input, resolution: answer.inputResolution },
              result: { status: 'completed', result: answer.image, saved: false },
            })),
          (error: unknown) => acceptIfOurs(() => ({ result: { status: 'error', error: String(error) } })),
        );
      };

      return {
        ...initialPageState(),

        startLoading: (batchId) =>
          set((state) => ({ addLoading: { ids: [...state.addLoading.ids, batchId], latestFileName: '' } })),

        endLoading: (batchId) =>
          set((state) => ({
            addLoading: { ids: state.addLoading.ids.filter((id) => id !== batchId), latestFileName: '' },
          })),

        updateLoading: (_batchId, fileName) =>
          set((state) => ({ addLoading: { ...state.addLoading, latestFileName: fileName } })),

        addTasks: (images: ImageObject[]) => {
          const { tasks, appOptions } = get();
          // Also keeps the first of an image that occurs twice in one batch: tasks are addressed by id.
          const taken = new Set(tasks.map((task) => task.id));
          const added: Task[] = [];
          for (const image of images) {
            if (taken.has(image.file.id)) continue;
            taken.add(image.file.id);
            added.push({ id: image.file.id, input: image, ...chooseProfile(image.format, appOptions) });
          }
          if (added.length > 0) set((state) => ({ tasks: [...state.tasks, ...added] }));
          get().batchPickRunTask();
        },

        removeTasks: (ids) => {
          const removing = new Set(ids);
          const removed = get()
            .tasks.filter((task) => removing.has(task.id))
            .map((task) => task.id);
          set((state) => ({ tasks: state.tasks.filter((task) => !removing.has(task.id)) }));
          clearStoredFiles(removed);
        },

        removeAllTasks: () => {
          const removed = get().tasks.map((task) => task.id);
          set({ tasks: [] });
          clearStoredFiles(removed);
        },

        setActiveTaskId: (id) => set({ activeTaskId: id }),

        setAppOptionsVisible: (visible) => set({ appOptionsVisible: visible }),

        hydrateAppOptions: (options) =>
          set((state) => ({ appOptions: { ...defaultAppOptions(), ...state.appOptions, ...(options ?? {}) } })),

        updateAppOptions: (partial, reapply = false) => {
          const appOptions = { ...get().appOptions, ...partial };
          set((state) => ({
            appOptions,
            tasks: reapply
              ? state.tasks.map(({ result: _dropped, ...task }) => ({
                  ...task,
                  ...chooseProfile(task.input.format, appOptions),
                }))
              : state.tasks,
          }));
          commands
            .set_app_options({ options: get().appOptions })
            .catch((error: unknown) => console.error('Failed to persist app options', error));
          get().batchPickRunTask(0);
        },

        updateTaskOptions: (id, { outputFormat, options }) => {
          set((state) => ({
            tasks: state.tasks.map((task) => {
              if (task.id !== id) return task;
              const { result: _dropped, ...waiting } = task;
              return { ...waiting, outputFormat, options };
            }),
          }));
          get().batchPickRunTask(0);
        },

        pickRunTask: () => {
          if (!cluster.available) return;
          const { tasks } = get();
          const needsThumbnail = tasks.find((task) => viewBoxTasks.has(task.id) && task.input.thumb === undefined);
          if (needsThumbnail) {
            runThumbnailJob(needsThumbnail);
          } else {
            const waiting = tasks.find((task) => task.result === undefined);
            if (!waiting) return;
            runResultJob(waiting);
          }
          get().batchPickRunTask(0);
        },

        batchPickRunTask: (delay = DEFAULT_PICK_DELAY_MS) => {
          // One timer for the whole pool: a burst of triggers runs one pick, and a pending timer keeps its delay.
          if (pickTimerPending) return;
          pickTimerPending = true;
          setTimeout(() => {
            pickTimerPending = false;
            get().pickRunTask();
          }, delay);
        },

        saveImages: async (mode, images, sourceIds, skipped = 0) => {
          if (images.length === 0) return;
          const suffix = get().appOptions.newFileNameSuffix ?? '';
          if (mode === 'AUTO_NEW_NAME' && !isUsableNameSuffix(suffix)) {
            notify(translation.text('save_failed'), translation.text('new_file_name_suffix_invalid'));
            return;
          }
          let answer: SaveAnswer;
          try {
            answer = await commands.save_files({ images, saveType: mode, newFileNameSuffix: suffix, sourceIds });
          } catch (error: unknown) {
            // Logged by the command wrapper; nothing is marked. The refusal's text says why, since nothing else
            // would tell the user.
            notify(translation.text('save_failed'), String(error));
            return;
          }
          const ids = answer.saved;
          const savedIds = new Set(ids);
          set((state) => ({
            tasks: state.tasks.map((task) =>
              task.result?.status === 'completed' && savedIds.has(task.result.result.file.id)
                ? { ...task, result: { ...task.result, saved: true } }
                : task,
            ),
          }));
          console.log('savedIds', ids);
          if (ids.length === 0) {
            notify(translation.text('save_failed'), translation.text('save_failed_description'));
          } else {
            notify(translation.text('save_success'), savedAndSkippedText(translation, ids.length, skipped));
          }
          // Saved all the same, but not where the user expects: the window says where.
          if (answer.moved.length > 0) {
            const { title, description } = movedResultsText(translation, answer.moved);
            warn(title, description);
          }
        },

        saveCompleted: (mode) => {
          const { tasks, appOptions } = get();
          const completed = tasks.filter((task) => task.result?.status === 'completed');
          const kept = completed.filter((task) => !shouldSkipSave(task, appOptions));
          const skipped = completed.length - kept.length;
          if (skipped > 0 && kept.length === 0) {
            notify('', savedAndSkippedText(translation, 0, skipped));
            return;
          }
          const results = kept.map((task) => (task.result as Extract<Task['result'], { status: 'completed' }>).result);
          void get().saveImages(mode, results, kept.map((task) => task.id), skipped);
        },
      };
    }),
  );
}

export type PageStoreHook = ReturnType<typeof createPageStore>;

/** Work is in hand while there are tasks or an add batch is running. */
export function hasTasks(state: PageState): boolean {
  return state.tasks.length > 0 || state.addLoading.ids.length > 0;
}
