// Where the page shows a stored image from: the asset URL of the store directory's file.
import type { ShellBridge } from '@/lib/shell';

/** The asset URL of a store id, or undefined when there is no id. */
export function storeAddress(shell: ShellBridge, storeRoot: string, id: string | null | undefined): string | undefined {
  if (!id) return undefined;
  return shell.convertFileSrc(`${storeRoot}/${id}`);
}
