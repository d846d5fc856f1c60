// The page's start-up order: theme; the display probe and the settings together; then the first job pick,
// the has-tasks report, the listeners (and `frontend_ready` once all are in place) and the first render.
import type { Commands } from '@/lib/commands';
import { registerListeners, startHasTasksReport } from '@/lib/events';
import { loadSettings } from '@/lib/settings';
import type { ShellBridge } from '@/lib/shell';
import { defaultAppOptions } from '@/store/defaults';
import { hasTasks, type PageStoreHook } from '@/store/page-store';

export interface BootContext {
  shell: ShellBridge;
  commands: Commands;
  store: PageStoreHook;
  storage: Pick<Storage, 'getItem' | 'removeItem'>;
  applyTheme(): void;
  probeImageSupport(): Promise<void>;
  render(): void;
}

/** Resolves after the first render has been started; `listenersReady` settles once `frontend_ready` is sent. */
export async function bootPage(context: BootContext): Promise<{ listenersReady: Promise<void> }> {
  const { shell, commands, store } = context;
  context.applyTheme();
  await Promise.all([
    context.probeImageSupport(),
    loadSettings(commands, context.storage, defaultAppOptions(), (options) =>
      store.getState().hydrateAppOptions(options),
    ),
  ]);
  store.getState().batchPickRunTask();
  startHasTasksReport(store, commands, hasTasks);
  // Queued paths are handed over only after every listener exists, so none of their events is lost.
  const listenersReady = registerListeners(shell, () => store.getState())
    .then(() => shell.invoke('frontend_ready'))
    .then(
      () => undefined,
      (error: unknown) => console.error('Failed to connect to the backend', error),
    );
  context.render();
  return { listenersReady };
}
