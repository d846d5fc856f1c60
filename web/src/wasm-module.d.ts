declare module '@tavu/shared-wasm/tavu_shared.mjs' {
  import type { SharedModule } from '@/lib/wasm';

  interface CreateOptions {
    wasmBinary?: ArrayBuffer | Uint8Array;
    locateFile?: (path: string, scriptDirectory: string) => string;
  }
  const createTavuShared: (options?: CreateOptions) => Promise<SharedModule>;
  export default createTavuShared;
}
