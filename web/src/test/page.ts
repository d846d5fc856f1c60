// A whole page for tests: the real store, job pool, request cache (with the real WebAssembly size rule) and
// command wrappers, over a fake shell.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { vi } from 'vitest';
import { createCommands } from '@/lib/commands';
import { RequestCache } from '@/lib/request-cache';
import { loadSharedModule, type SharedModule } from '@/lib/wasm';
import { Translation, langTextMap } from '@/i18n';
import type { ImageFormat, ImageObject, OptimizeAnswer } from '@/lib/types';
import { TaskCluster } from '@/store/cluster';
import { createPageStore } from '@/store/page-store';
import { FakeShell } from '@/test/fake-shell';

export async function sharedModuleForTests(): Promise<SharedModule> {
  const dir = process.env.TAVU_WASM_DIR ?? fileURLToPath(new URL('../../../build/wasm', import.meta.url));
  return loadSharedModule(await readFile(path.join(dir, 'tavu_shared.wasm')));
}

export async function createTestPage({ processors = 3 } = {}) {
  const shared = await sharedModuleForTests();
  const shell = new FakeShell();
  const commands = createCommands(shell);
  const requests = new RequestCache(commands, () => shared.resize);
  const cluster = new TaskCluster(processors);
  const viewBoxTasks = new Set<string>();
  const toasts: { title: string; description: string }[] = [];
  const warnings: { title: string; description: string }[] = [];
  const store = createPageStore({
    commands,
    requests,
    cluster,
    viewBoxTasks,
    translation: new Translation(langTextMap, 'en'),
    notify: (title, description) => toasts.push({ title, description }),
    warn: (title, description) => warnings.push({ title, description }),
  });
  cluster.onIdle = () => store.getState().batchPickRunTask();
  return { shell, commands, requests, cluster, viewBoxTasks, store, toasts, warnings, shared };
}

export function image(id: string, format: ImageFormat = 'PNG', size = 1000, name = `/pictures/${id}`): ImageObject {
  return { file: { id, size, name }, format, resolution: null };
}

export function answerFor(args: Record<string, unknown>, size = 500, resolution = { width: 640, height: 480 }): OptimizeAnswer {
  const file = args.file as { id: string; name: string };
  const prefix = (args.idPrefix as string | undefined) ?? '';
  return {
    inputResolution: resolution,
    image: {
      file: { id: `${prefix}out-of-${file.id}.${String(args.outputFormat).toLowerCase()}`, size, name: file.name },
      format: args.outputFormat as ImageFormat,
      resolution: { width: 100, height: 75 },
    },
  };
}

const realSetTimeout = globalThis.setTimeout;

/** Lets pending promise chains (and the off-thread SHA-256) run, in real time, without firing fake timers. */
export async function settle(ms = 5): Promise<void> {
  await new Promise((resolve) => realSetTimeout(resolve, ms));
}

/** Waits in real time until `check` holds; fails after a second. */
export async function until(check: () => boolean, what = 'condition'): Promise<void> {
  for (let waited = 0; !check(); waited += 2) {
    if (waited > 1000) throw new Error(`timed out waiting for ${what}`);
    await settle(2);
  }
}

/** Fakes only the page's timers, so promises and real waits keep running. */
export function fakePickTimer() {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
}
