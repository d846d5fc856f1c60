// @vitest-environment node
// Batch and single saves: the skip rule, what is marked saved, and the toasts.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { AppOptions, ImageObject } from '@/lib/types';
import type { Task } from '@/store/types';
import { Translation, langTextMap } from '@/i18n';
import { movedResultsText } from '@/store/page-store';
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
    page.shell.saveCalls[0]!.resolve({ saved: ['out-a', 'out-c'], moved: [] });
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
    page.shell.saveCalls[0]!.resolve({ saved: [], moved: [] });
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
    page.shell.saveCalls[0]!.resolve({ saved: ['out-a'], moved: [] });
    await saving;
    expect(page.toasts[1]).toEqual({ title: 'Saved successfully', description: 'Images saved: 1' });
  });

  test('a single save reports the saved count alone', async () => {
    const page = await pageWith([completed('a', 500)], { skipSaveType: 'ALL' });
    const saving = page.store.getState().saveImages('SAVE_AS', [output('out-a', 500)], ['a']);
    await until(() => page.shell.saveCalls.length === 1);
    page.shell.saveCalls[0]!.resolve({ saved: ['out-a'], moved: [] });
    await saving;
    expect(page.toasts).toEqual([{ title: 'Saved successfully', description: 'Images saved: 1' }]);
  });
});

describe('results saved beside a file that was kept', () => {
  const moved = (name: string) => ({ id: `out-${name}`, kept: `/pictures/${name}.png`, savedAs: `/pictures/${name}(1).png` });

  test('a warning of its own names the kept file and the result\'s name; the saved count is unchanged', async () => {
    const page = await pageWith([completed('a', 50), completed('b', 60)]);
    const saving = page.store.getState().saveImages('OVERRIDE', [output('out-a', 50), output('out-b', 60)], ['a', 'b']);
    await until(() => page.shell.saveCalls.length === 1);
    page.shell.saveCalls[0]!.resolve({ saved: ['out-a', 'out-b'], moved: [moved('b')] });
    await saving;
    expect(page.toasts).toEqual([{ title: 'Saved successfully', description: 'Images saved: 2' }]);
    expect(page.warnings).toEqual([
      { title: 'Saved under a new name', description: 'b.png was not replaced; the result was saved as b(1).png.' },
    ]);
    const saved = page.store.getState().tasks.map((task) => (task.result?.status === 'completed' ? task.result.saved : null));
    expect(saved).toEqual([true, true]);
  });

  test.each([
    ['en', [moved('a')], 'Saved under a new name', 'a.png was not replaced; the result was saved as a(1).png.'],
    ['de', [moved('a')], 'Unter neuem Namen gespeichert', 'a.png wurde nicht ersetzt; das Ergebnis wurde als a(1).png gespeichert.'],
    [
      'en',
      [moved('a'), moved('b')],
      'Saved under new names',
      '2 files were not replaced; the results were saved beside them: a.png \u2192 a(1).png, b.png \u2192 b(1).png',
    ],
    [
      'de',
      ['a', 'b', 'c', 'd', 'e'].map(moved),
      'Unter neuen Namen gespeichert',
      '5 Dateien wurden nicht ersetzt; die Ergebnisse wurden daneben gespeichert: ' +
        'a.png \u2192 a(1).png, b.png \u2192 b(1).png, c.png \u2192 c(1).png, \u2026',
    ],
    // A name that looks like a placeholder is shown as it is.
    [
      'en',
      [{ id: 'x', kept: '/p/{1}.png', savedAs: '/p/{1}(1).png' }],
      'Saved under a new name',
      '{1}.png was not replaced; the result was saved as {1}(1).png.',
    ],
  ])('in %s: %j', (language, entries, title, description) => {
    expect(movedResultsText(new Translation(langTextMap, language), entries)).toEqual({ title, description });
  });

  test('nothing moved: no warning', async () => {
    const page = await pageWith([completed('a', 50)]);
    const saving = page.store.getState().saveImages('OVERRIDE', [output('out-a', 50)], ['a']);
    await until(() => page.shell.saveCalls.length === 1);
    page.shell.saveCalls[0]!.resolve({ saved: ['out-a'], moved: [] });
    await saving;
    expect(page.warnings).toEqual([]);
  });
});
