// The four backend events the page listens to, and the report of whether work is in hand.
import type { Commands } from '@/lib/commands';
import type { ShellBridge } from '@/lib/shell';
import type { FileAddPayload, FileAddProgressPayload, FileAddStartPayload, SaveType } from '@/lib/types';
import type { PageActions, PageState } from '@/store/types';

type ListenerActions = Pick<PageActions, 'startLoading' | 'endLoading' | 'updateLoading' | 'addTasks' | 'saveCompleted'>;

/** Registers all four listeners; resolves once every registration is in place. */
export async function registerListeners(shell: ShellBridge, actions: () => ListenerActions): Promise<void> {
  const handlers: Record<string, (payload: unknown) => void> = {
    'file-add': (payload) => {
      const { id, images } = payload as FileAddPayload;
      // Tasks first: ending the batch before they exist would report "no work" for a moment.
      actions().addTasks(images);
      actions().endLoading(id);
    },
    'file-add-start': (payload) => actions().startLoading((payload as FileAddStartPayload).id),
    'file-add-progress': (payload) => {
      const { id, file_name } = payload as FileAddProgressPayload;
      actions().updateLoading(id, file_name);
    },
    save: (payload) => actions().saveCompleted(payload as SaveType),
  };
  await Promise.all(
    Object.entries(handlers).map(([name, handle]) =>
      shell.listen(name, (event) => {
        console.log(`[event]${name}`, event);
        handle(event.payload);
      }),
    ),
  );
}

interface SubscribableStore {
  getState(): PageState;
  subscribe<U>(selector: (state: PageState) => U, listener: (selected: U) => void): () => void;
}

/** Sends whether work is in hand now, and again whenever that changes; the backend asks before closing then. */
export function startHasTasksReport(
  store: SubscribableStore,
  commands: Pick<Commands, 'set_has_tasks'>,
  hasTasks: (state: PageState) => boolean,
): void {
  const report = (value: boolean) => {
    commands.set_has_tasks({ hasTasks: value }).catch(() => {});
  };
  report(hasTasks(store.getState()));
  store.subscribe(hasTasks, report);
}
