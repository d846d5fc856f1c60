// The page's one state store: its state, the task record and the named actions that change them.
import type {
  AppOptions,
  ImageFormat,
  ImageObject,
  OptimizeOptions,
  SaveType,
} from '@/lib/types';

/** Thumbnail state of a task's input: running, failed, or the stored thumbnail's record. */
export type Thumb = 'ING' | 'ERR' | ImageObject;

export interface TaskInput extends ImageObject {
  thumb?: Thumb;
}

export type TaskResult =
  | { status: 'processing'; processId: string }
  | { status: 'completed'; result: ImageObject; saved: boolean }
  | { status: 'error'; error: string };

export interface Task {
  /** The input's store id. */
  id: string;
  input: TaskInput;
  outputFormat: ImageFormat;
  options: OptimizeOptions;
  /** Absent while the task waits for its job. */
  result?: TaskResult;
}

export interface AddLoading {
  ids: string[];
  latestFileName: string;
}

export interface PageState {
  addLoading: AddLoading;
  tasks: Task[];
  appOptions: AppOptions;
  appOptionsVisible: boolean;
  activeTaskId: string | null;
}

export interface TaskChoice {
  outputFormat: ImageFormat;
  options: OptimizeOptions;
}

export interface PageActions {
  startLoading(batchId: string): void;
  endLoading(batchId: string): void;
  updateLoading(batchId: string, fileName: string): void;
  addTasks(images: ImageObject[]): void;
  removeTasks(ids: string[]): void;
  removeAllTasks(): void;
  setActiveTaskId(id: string | null): void;
  setAppOptionsVisible(visible: boolean): void;
  hydrateAppOptions(options: Partial<AppOptions> | null): void;
  updateAppOptions(partial: Partial<AppOptions>, reapply?: boolean): void;
  updateTaskOptions(id: string, choice: TaskChoice): void;
  pickRunTask(): void;
  batchPickRunTask(delay?: number): void;
  /** `sourceIds`: the id of the task (its input) each image is the result of, in the same order. */
  saveImages(mode: SaveType, images: ImageObject[], sourceIds: string[], skipped?: number): Promise<void>;
  saveCompleted(mode: SaveType): void;
}

export type PageStore = PageState & PageActions;
