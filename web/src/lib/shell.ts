// The page's seam to the window shell: commands with promise answers, events from the backend, and the asset
// address of a local file. The shell's bridge script installs `window.__TAVU__` before the page's script
// runs; tests hand in a fake of their own.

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

/** What the shell's bridge script provides; its `listen` registers at once. */
interface WindowBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Unlisten;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __TAVU__?: WindowBridge;
    /** The image store directory, set by the main window's initialisation script. */
    cacheImageRootPath?: string;
  }
}

const unavailable = () => new Error('the window shell bridge is not available');

/** The shell's bridge, or one whose every call fails clearly when the page runs outside the application. */
export function windowShell(): ShellBridge {
  const bridge = window.__TAVU__;
  if (!bridge) {
    return {
      invoke: () => Promise.reject(unavailable()),
      listen: () => Promise.reject(unavailable()),
      convertFileSrc: () => {
        throw unavailable();
      },
    };
  }
  return {
    invoke: (command, args) => bridge.invoke(command, args),
    listen: async (event, handler) => bridge.listen(event, handler),
    convertFileSrc: (path) => bridge.convertFileSrc(path),
  };
}
