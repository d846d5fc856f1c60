// The page's seam to the window shell: commands with promise answers, events from the backend, and the asset
// address of a local file. The real shell injects its bridge into the window before the page's script runs;
// tests hand in a fake of their own.

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface ShellBridge {
  /** Calls a backend command; the promise rejects with the command's error value. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers a listener for an event from any source; resolves once the registration is in place. */
  listen(event: string, handler: (event: ShellEvent) => void): Promise<Unlisten>;
  /** The asset-scheme URL of a local file path. */
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    /** Set by the shell's bridge script. */
    __TAVU_SHELL__?: ShellBridge;
    /** The image store directory, set by the main window's initialisation script. */
    cacheImageRootPath?: string;
  }
}

/** The bridge the shell installed; a clear error when the page runs outside the application. */
export function windowShell(): ShellBridge {
  const bridge = window.__TAVU_SHELL__;
  if (bridge) return bridge;
  const missing = (): never => {
    throw new Error('the window shell bridge is not available');
  };
  return {
    invoke: () => Promise.reject(new Error('the window shell bridge is not available')),
    listen: () => Promise.reject(new Error('the window shell bridge is not available')),
    convertFileSrc: missing,
  };
}
