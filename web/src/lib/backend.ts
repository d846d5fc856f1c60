// The page's one backend layer: the shell bridge, the command wrappers, the request cache and store addresses.
import { createCommands } from '@/lib/commands';
import { RequestCache, type OptimizeRequest } from '@/lib/request-cache';
import { windowShell } from '@/lib/shell';
import { storeAddress } from '@/lib/store-address';
import { sharedModule } from '@/lib/wasm';
import type { OptimizeAnswer } from '@/lib/types';

export const shell = windowShell();
export const commands = createCommands(shell);
export const requests = new RequestCache(commands, () => sharedModule().resize);
/** Input store id → store ids the backend made for it. */
export const idRelations = requests.idRelations;

export function cachedOptimize(request: OptimizeRequest): Promise<OptimizeAnswer> {
  return requests.cachedOptimize(request);
}

/** The URL the page shows a stored image through; undefined without an id. */
export function imageAddress(id: string | null | undefined): string | undefined {
  return storeAddress(shell, window.cacheImageRootPath ?? '', id);
}

/** Announces that the page's listeners are in place; the backend then hands over queued paths. */
export function frontendReady(): Promise<unknown> {
  return shell.invoke('frontend_ready');
}
