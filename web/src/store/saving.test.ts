// @vitest-environment node
// Batch and single saves: the skip rule, what is marked saved, and the toasts.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { AppOptions, ImageObject } from '@/lib/types';
import type { Task } from '@/store/types';
import { createTestPage, settle, until } from '@/test/page';


const output = (id: string, size: number, format: ImageObject['format'] = 'PNG'): ImageObject => ({
  file: { id, size, name: `/pictures/${id}` },
  format,
  resolution: { width: 1, height: 1 },
});

/** A completed task: input of 100 bytes in PNG, output of `size` bytes. */
const completed = (id: string, size: number, format: ImageObject['format'] = 'PNG', saved = false): Task => ({
  id,
  input: { file: { id, size: 100, name: `/pictures/${id}` }, format: 'PNG' },
  outputFormat: format,
  options: {},
  result: { status: 'completed', result: output(`out-${id}`, size, format), saved },
});

async function pageWith(tasks: Task[], settings: Partial<AppOptions> = {}) {
  const page = await createTestPage();
  page.store.setState((state) => ({ tasks, appOptions: { ...state.appOptions, ...settings } }));
  return page;
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('saveCompleted', () => {
  test('everything skipped: a toast without title, and no backend call', async () => {
    const page = await pageWith([completed('a', 200), completed('b', 300), completed('c', 101)], {
      skipSaveType: 'ALL',
    });
    page.store.getState().saveCompleted('OVERRIDE');
    await settle();
    expect(page.shell.saveCalls).toHaveLength(0);
    expect(page.toasts).toEqual([{ title: '', description: 'Images saved: 0 \u00b7 Images skipped: 3' }]);
  });

  test('saves the kept completed results in list order, marks the saved ones and reports both counts', async () => {
    const waiting: Task = { ...completed('w', 1), result: undefined };
    const page = await pageWith(
      [completed('a', 50), waiting, completed('b', 500), completed('c', 80, 'PNG', true)],
      { skipSaveType: 'SAME_FORMAT', newFileNameSuffix: '-small' },
    );
    page.store.getState().saveCompleted('AUTO_NEW_NAME');
    await until(() => page.shell.saveCalls.length === 1);
    expect(page.shell.saveCalls[0]!.args).toEqual({
      images: [output('out-a', 50), output('out-c', 80)],
      saveType: 'AUTO_NEW_NAME',
      newFileNameSuffix: '-small',
      sourceIds: ['a', 'c'],
    });
    page.shell.saveCalls[0]!.resolve(['out-a', 'out-c']);
    await until(() => page.toasts.length === 1);
    expect(page.toasts[0]).toEqual({ title: 'Saved successfully', description: 'Images saved: 2 \u00b7 Images skipped: 1' });
    const saved = page.store.getState().tasks.map((task) => (task.result?.status === 'completed' ? task.result.saved : null));
    expect(saved).toEqual([true, null, false, true]);
    expect(console.log).toHaveBeenCalledWith('savedIds', ['out-a', 'out-c']);
  });

  test('nothing completed: nothing happens', async () => {
    const page = await pageWith([]);
    page.store.getState().saveCompleted('SAVE_TO_DIR');
    await settle();
    expect(page.shell.calls).toHaveLength(0);
    expect(page.toasts).toHaveLength(0);
  });
});

describe('saveImages', () => {
  test('a cancelled dialog (no ids) shows the failure toast', async () => {
    const page = await pageWith([completed('a', 50)], { newFileNameSuffix: null as unknown as string });
    const saving = page.store.getState().saveImages('SAVE_AS', [output('out-a', 50)], ['a']);
    await until(() => page.shell.saveCalls.length === 1);
    expect(page.shell.saveCalls[0]!.args.newFileNameSuffix).toBe('');
    page.shell.saveCalls[0]!.resolve([]);
    await saving;
    expect(page.toasts).toEqual([{ title: 'Save failed', description: 'No images were saved' }]);
  });

  test('a rejected save marks nothing and tells why', async () => {
    const page = await pageWith([completed('a', 50)]);
    const saving = page.store.getState().saveImages('SAVE_AS', [output('out-a', 50)], ['a']);
    await until(() => page.shell.saveCalls.length === 1);
    page.shell.saveCalls[0]!.reject('Permission denied (os error 13)');
    await saving;
    expect(page.toasts).toEqual([{ title: 'Save failed', description: 'Permission denied (os error 13)' }]);
    expect(page.store.getState().tasks[0]!.result).toMatchObject({ saved: false });
    expect(console.error).toHaveBeenCalledWith('[invoke] save_files error', 'Permission denied (os error 13)');
  });

  test.each(['a/b', '../x', '-a\0b'])('a new name with the suffix %j is refused before the backend, in the page\'s words', async (suffix) => {
    const page = await pageWith([completed('a', 50)], { newFileNameSuffix: suffix });
    await page.store.getState().saveImages('AUTO_NEW_NAME', [output('out-a', 50)], ['a']);
    expect(page.shell.saveCalls).toHaveLength(0);
    expect(page.toasts).toEqual([
      { title: 'Save failed', description: 'A suffix with "/" or a null character cannot be used in a file name.' },
    ]);
    expect(page.store.getState().tasks[0]!.result).toMatchObject({ saved: false });
    // The modes that do not use the suffix still save.
    const saving = page.store.getState().saveImages('OVERRIDE', [output('out-a', 50)], ['a']);
    await until(() => page.shell.saveCalls.length === 1);
    page.shell.saveCalls[0]!.resolve(['out-a']);
    await saving;
    expect(page.toasts[1]).toEqual({ title: 'Saved successfully', description: 'Images saved: 1' });
  });

  test('a single save reports the saved count alone', async () => {
    const page = await pageWith([completed('a', 500)], { skipSaveType: 'ALL' });
    const saving = page.store.getState().saveImages('SAVE_AS', [output('out-a', 500)], ['a']);
    await until(() => page.shell.saveCalls.length === 1);
    page.shell.saveCalls[0]!.resolve(['out-a']);
    await saving;
    expect(page.toasts).toEqual([{ title: 'Saved successfully', description: 'Images saved: 1' }]);
  });
});
