// A window shell the tests drive: it records every command, answers the simple ones at once, and holds each
// `optimize` and `save_files` call open until the test settles it.
import type { ShellBridge, ShellEvent } from '@/lib/shell';

export interface OpenCall<T = unknown> {
  args: Record<string, unknown>;
  resolve(answer: T): void;
  reject(error: unknown): void;
}

export class FakeShell implements ShellBridge {
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  readonly optimizeCalls: OpenCall[] = [];
  readonly saveCalls: OpenCall[] = [];
  readonly listeners = new Map<string, (event: ShellEvent) => void>();
  /** Answers of the commands that are not held open; a function gets the arguments. */
  readonly answers = new Map<string, unknown>();

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ command, args });
    if (command === 'optimize' || command === 'save_files') {
      return new Promise((resolve, reject) => {
        (command === 'optimize' ? this.optimizeCalls : this.saveCalls).push({ args, resolve, reject });
      });
    }
    const answer = this.answers.get(command);
    if (answer instanceof Error) return Promise.reject(answer.message);
    return Promise.resolve(typeof answer === 'function' ? answer(args) : (answer ?? null));
  }

  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => void> {
    this.listeners.set(event, handler);
    return Promise.resolve(() => this.listeners.delete(event));
  }

  convertFileSrc(path: string): string {
    return `asset://localhost/${encodeURIComponent(path)}`;
  }

  emit(event: string, payload: unknown): void {
    this.listeners.get(event)?.({ event, payload });
  }

  callsOf(command: string) {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }
}
