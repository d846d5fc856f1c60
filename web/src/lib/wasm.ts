// The WebAssembly build of the shared types: the size rule (`resize`) and the extension lookup. The page
// instantiates it once, at the top level of its script, before anything else runs.
import createTavuShared from '@tavu/shared-wasm/tavu_shared.mjs';
import wasmUrl from '@tavu/shared-wasm/tavu_shared.wasm?url';
import type { ImageFormat, ResizeType, Size } from '@/lib/types';

export interface SharedModule {
  /** The target size of an image of size `source` asked to become `requested` by `type`; throws on bad input. */
  resize(source: Size, requested: Size, type: ResizeType): Size;
  getExtension(format: ImageFormat): string;
}

let loaded: SharedModule | undefined;

/** Instantiates the module. `wasmBinary` lets tests hand over the bytes where fetch cannot reach a file. */
export async function loadSharedModule(wasmBinary?: ArrayBuffer | Uint8Array): Promise<SharedModule> {
  loaded ??= await createTavuShared(
    wasmBinary
      ? { wasmBinary }
      // Resolved against the script's own URL, so it works from whatever folder the page is served.
      : { locateFile: () => new URL(wasmUrl, import.meta.url).href },
  );
  return loaded;
}

export function sharedModule(): SharedModule {
  if (!loaded) throw new Error('the shared WebAssembly module is not loaded yet');
  return loaded;
}
