// One logging wrapper per backend command the page uses. Every call is logged before it goes out and with its
// outcome when it comes back; rejections are passed on unchanged so callers decide what they mean.
import type { ShellBridge } from '@/lib/shell';
import type {
  AppOptions,
  FileObject,
  ImageFormat,
  ImageObject,
  OptimizeAnswer,
  OptimizeOptions,
  SaveType,
} from '@/lib/types';

export interface OptimizeArgs {
  file: FileObject;
  outputFormat: ImageFormat;
  options: OptimizeOptions;
  idPrefix?: string;
}

export interface SaveFilesArgs {
  images: ImageObject[];
  saveType: SaveType;
  newFileNameSuffix: string;
  /** The store id of the added image each of `images` was made from, in the same order: a save in place
   *  replaces a source only while it still holds that image. */
  sourceIds: string[];
}

/** A result saved under a free name beside the file it was to replace, which was kept as it was: a save in
 *  place keeps a source that changed since it was added, or that another added image came from. A later save
 *  of the same image uses the same free name again. */
export interface MovedResult {
  id: string;
  kept: string;
  savedAs: string;
}

export interface SaveAnswer {
  /** The store ids of the results written, in the order of `images`. */
  saved: string[];
  moved: MovedResult[];
}

export interface Commands {
  optimize(args: OptimizeArgs): Promise<OptimizeAnswer>;
  pick_files(): Promise<null>;
  pick_folders(): Promise<null>;
  save_files(args: SaveFilesArgs): Promise<SaveAnswer>;
  clear_files(args: { ids: string[] }): Promise<null>;
  get_app_options(): Promise<AppOptions | null>;
  set_app_options(args: { options: AppOptions }): Promise<null>;
  set_has_tasks(args: { hasTasks: boolean }): Promise<null>;
}

function wrapCommand<A, R>(shell: ShellBridge, command: string): (args: A) => Promise<R> {
  return async (args: A): Promise<R> => {
    console.log(`[invoke] ${command} request`, args);
    try {
      const answer = (await shell.invoke(command, (args ?? {}) as Record<string, unknown>)) as R;
      console.log(`[invoke] ${command} response`, answer);
      return answer;
    } catch (error) {
      console.error(`[invoke] ${command} error`, error);
      throw error;
    }
  };
}

export function createCommands(shell: ShellBridge): Commands {
  return {
    optimize: wrapCommand<OptimizeArgs, OptimizeAnswer>(shell, 'optimize'),
    pick_files: wrapCommand<void, null>(shell, 'pick_files'),
    pick_folders: wrapCommand<void, null>(shell, 'pick_folders'),
    save_files: wrapCommand<SaveFilesArgs, SaveAnswer>(shell, 'save_files'),
    clear_files: wrapCommand<{ ids: string[] }, null>(shell, 'clear_files'),
    get_app_options: wrapCommand<void, AppOptions | null>(shell, 'get_app_options'),
    set_app_options: wrapCommand<{ options: AppOptions }, null>(shell, 'set_app_options'),
    set_has_tasks: wrapCommand<{ hasTasks: boolean }, null>(shell, 'set_has_tasks'),
  };
}
