// @vitest-environment node
import { afterEach, expect, test, vi } from 'vitest';
import { createCommands } from '@/lib/commands';
import { FakeShell } from '@/test/fake-shell';

afterEach(() => vi.restoreAllMocks());

test('every wrapper logs its request and its answer or error, and passes the rejection on unchanged', async () => {
  const log = vi.spyOn(console, 'log').mockImplementation(() => {});
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  const shell = new FakeShell();
  shell.answers.set('get_app_options', null);
  shell.answers.set('set_has_tasks', new Error('invalid args `hasTasks` for command `set_has_tasks`'));
  const commands = createCommands(shell);

  await expect(commands.get_app_options()).resolves.toBeNull();
  await expect(commands.set_has_tasks({ hasTasks: true })).rejects.toBe(
    'invalid args `hasTasks` for command `set_has_tasks`',
  );
  expect(log.mock.calls).toEqual([
    ['[invoke] get_app_options request', undefined],
    ['[invoke] get_app_options response', null],
    ['[invoke] set_has_tasks request', { hasTasks: true }],
  ]);
  expect(error.mock.calls).toEqual([
    ['[invoke] set_has_tasks error', 'invalid args `hasTasks` for command `set_has_tasks`'],
  ]);
  expect(shell.calls).toEqual([
    { command: 'get_app_options', args: {} },
    { command: 'set_has_tasks', args: { hasTasks: true } },
  ]);
});

test('the store address of a thumbnail is the asset URL of the file in the store\'s thumb folder', async () => {
  const { storeAddress } = await import('@/lib/store-address');
  const shell = new FakeShell();
  expect(storeAddress(shell, '/home/u/.cache/tavu/oss', 'thumb/0a1b.webp')).toBe(
    shell.convertFileSrc('/home/u/.cache/tavu/oss/thumb/0a1b.webp'),
  );
  expect(storeAddress(shell, '/home/u/.cache/tavu/oss', undefined)).toBeUndefined();
});
