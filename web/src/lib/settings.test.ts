// @vitest-environment node
// Settings at start: backend settings, the one-time conversion of the old local settings, and failures.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createCommands } from '@/lib/commands';
import { OLD_SETTINGS_KEY, loadSettings, readOldSettings } from '@/lib/settings';
import type { AppOptions } from '@/lib/types';
import { defaultAppOptions } from '@/store/defaults';
import { FakeShell } from '@/test/fake-shell';

class MemoryStorage {
  constructor(readonly items = new Map<string, string>()) {}
  getItem = (key: string) => this.items.get(key) ?? null;
  removeItem = (key: string) => void this.items.delete(key);
}

const oldText = (appOptions: unknown) => JSON.stringify({ state: { appOptions }, version: 0 });

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('readOldSettings', () => {
  test('converts profiles: "*" dropped, "__SAME__" or missing output becomes null, missing options become {}', () => {
    const storage = new MemoryStorage(
      new Map([
        [
          OLD_SETTINGS_KEY,
          oldText({
            skipSaveType: 'ALL',
            appTheme: 'dark',
            globalDefaultOptions: [
              { inputFormats: ['*', 'PNG'], outputFormat: 'WEBP', options: { quality: 60 } },
              { inputFormats: ['*'], outputFormat: '__SAME__' },
              { outputFormat: null, options: { lossless: true } },
            ],
          }),
        ],
      ]),
    );
    expect(readOldSettings(storage)).toEqual({
      skipSaveType: 'ALL',
      appTheme: 'dark',
      globalDefaultOptions: [
        { inputFormats: ['PNG'], outputFormat: 'WEBP', options: { quality: 60 } },
        { inputFormats: [], outputFormat: null, options: {} },
        { inputFormats: [], outputFormat: null, options: { lossless: true } },
      ],
    });
  });

  test.each([
    ['missing', undefined],
    ['empty', ''],
    ['not JSON', '{state:'],
    ['without state', JSON.stringify({ appOptions: {} })],
    ['appOptions not an object', oldText([1, 2])],
  ])('%s gives nothing', (_, text) => {
    const storage = new MemoryStorage(text === undefined ? new Map() : new Map([[OLD_SETTINGS_KEY, text]]));
    expect(readOldSettings(storage)).toBeUndefined();
  });
});

describe('loadSettings', () => {
  async function load(backend: AppOptions | null | Error, old?: string, setAnswer: unknown = null) {
    const shell = new FakeShell();
    shell.answers.set('get_app_options', backend);
    shell.answers.set('set_app_options', setAnswer);
    const storage = new MemoryStorage(old === undefined ? new Map() : new Map([[OLD_SETTINGS_KEY, old]]));
    const hydrate = vi.fn();
    await loadSettings(createCommands(shell), storage, defaultAppOptions(), hydrate);
    return { shell, storage, hydrate };
  }

  test('backend settings win; the old key is not read and stays', async () => {
    const stored = { ...defaultAppOptions(), appTheme: 'system' as const };
    const { shell, storage, hydrate } = await load(stored, oldText({ appTheme: 'dark' }));
    expect(hydrate).toHaveBeenCalledWith(stored);
    expect(shell.callsOf('set_app_options')).toEqual([]);
    expect(storage.items.has(OLD_SETTINGS_KEY)).toBe(true);
  });

  test('no backend settings: the old ones are written over the defaults, used, and the key removed', async () => {
    const { shell, storage, hydrate } = await load(null, oldText({ appTheme: 'dark', confirmOnClose: false }));
    expect(shell.callsOf('set_app_options')).toEqual([
      { options: { ...defaultAppOptions(), appTheme: 'dark', confirmOnClose: false } },
    ]);
    expect(hydrate).toHaveBeenCalledWith({ appTheme: 'dark', confirmOnClose: false });
    expect(storage.items.has(OLD_SETTINGS_KEY)).toBe(false);
  });

  test('an old record without profiles is stored with the page default profile', async () => {
    const { shell } = await load(null, oldText({ skipSaveMinRatio: 0.8 }));
    expect(shell.callsOf('set_app_options')[0]!.options).toMatchObject({
      skipSaveMinRatio: 0.8,
      globalDefaultOptions: defaultAppOptions().globalDefaultOptions,
    });
  });

  test('neither: nothing is written and the defaults stay', async () => {
    const { shell, storage, hydrate } = await load(null, 'not json');
    expect(shell.callsOf('set_app_options')).toEqual([]);
    expect(hydrate).toHaveBeenCalledWith(null);
    expect(storage.items.has(OLD_SETTINGS_KEY)).toBe(true);
  });

  test('a failed conversion keeps the defaults and the old key for the next start', async () => {
    const { storage, hydrate } = await load(null, oldText({ appTheme: 'dark' }), new Error('Read-only file system (os error 30)'));
    expect(hydrate).not.toHaveBeenCalled();
    expect(storage.items.has(OLD_SETTINGS_KEY)).toBe(true);
    expect(console.error).toHaveBeenCalledWith('Failed to initialize app options', 'Read-only file system (os error 30)');
  });

  test('a failed load keeps the defaults', async () => {
    const { hydrate } = await load(new Error('broken'));
    expect(hydrate).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith('Failed to initialize app options', 'broken');
  });
});
