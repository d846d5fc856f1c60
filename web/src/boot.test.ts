// @vitest-environment node
// Start-up order, the four listeners and the has-tasks report, against a fake shell.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { bootPage } from '@/boot';
import { createTestPage, image, settle, until } from '@/test/page';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function boot() {
  const page = await createTestPage();
  page.shell.answers.set('get_app_options', { ...page.store.getState().appOptions, appTheme: 'dark' });
  let probed!: () => void;
  const steps: string[] = [];
  const booted = bootPage({
    shell: page.shell,
    commands: page.commands,
    store: page.store,
    storage: { getItem: () => null, removeItem: () => {} },
    applyTheme: () => steps.push('theme'),
    probeImageSupport: () => new Promise<void>((resolve) => (probed = resolve)),
    render: () => steps.push('render'),
  });
  return { page, steps, booted, finishProbe: () => probed() };
}

test('boot waits for the probe and the settings, then reports, listens, announces readiness and renders', async () => {
  const { page, steps, booted, finishProbe } = await boot();
  await settle();
  expect(steps).toEqual(['theme']);
  expect(page.shell.calls.map((call) => call.command)).toEqual(['get_app_options']);
  expect(page.store.getState().appOptions.appTheme).toBe('dark');

  finishProbe();
  const { listenersReady } = await booted;
  expect(steps).toEqual(['theme', 'render']);
  await listenersReady;
  expect(page.shell.calls.map((call) => call.command)).toEqual(['get_app_options', 'set_has_tasks', 'frontend_ready']);
  expect(page.shell.callsOf('set_has_tasks')).toEqual([{ hasTasks: false }]);
  expect([...page.shell.listeners.keys()].sort()).toEqual(['file-add', 'file-add-progress', 'file-add-start', 'save']);
});

test('add events drive the loading state and tasks; work in hand is reported from the batch start', async () => {
  const { page, booted, finishProbe } = await boot();
  finishProbe();
  await (await booted).listenersReady;
  const hasTasksReports = () => page.shell.callsOf('set_has_tasks').map((args) => args.hasTasks);

  page.shell.emit('file-add-start', { id: 'batch1', total_size: 1 });
  expect(console.log).toHaveBeenCalledWith('[event]file-add-start', {
    event: 'file-add-start',
    payload: { id: 'batch1', total_size: 1 },
  });
  page.shell.emit('file-add-progress', { id: 'batch1', file_name: '/pictures/a.png' });
  expect(page.store.getState().addLoading).toEqual({ ids: ['batch1'], latestFileName: '/pictures/a.png' });
  expect(hasTasksReports()).toEqual([false, true]);

  page.shell.emit('file-add', { id: 'batch1', images: [] });
  expect(page.store.getState().addLoading).toEqual({ ids: [], latestFileName: '' });
  expect(hasTasksReports()).toEqual([false, true, false]);

  page.shell.emit('file-add-start', { id: 'batch2', total_size: 1 });
  page.shell.emit('file-add', { id: 'batch2', images: [image('a')] });
  expect(page.store.getState().tasks.map((task) => task.id)).toEqual(['a']);
  expect(hasTasksReports()).toEqual([false, true, false, true]);
});

test('the save event saves the completed tasks in its mode', async () => {
  const { page, booted, finishProbe } = await boot();
  finishProbe();
  await (await booted).listenersReady;
  page.store.setState({
    tasks: [
      {
        id: 'a',
        input: image('a'),
        outputFormat: 'PNG',
        options: {},
        result: { status: 'completed', saved: false, result: image('out-a') },
      },
    ],
  });
  page.shell.emit('save', 'OVERRIDE');
  await until(() => page.shell.saveCalls.length === 1);
  expect(page.shell.saveCalls[0]!.args).toMatchObject({ saveType: 'OVERRIDE', images: [image('out-a')] });
});

test('a failed listener registration leaves frontend_ready uncalled', async () => {
  const { page, booted, finishProbe } = await boot();
  vi.spyOn(page.shell, 'listen').mockImplementation((event) =>
    event === 'save' ? Promise.reject(new Error('no')) : Promise.resolve(() => {}),
  );
  finishProbe();
  await (await booted).listenersReady;
  expect(page.shell.callsOf('frontend_ready')).toEqual([]);
});
