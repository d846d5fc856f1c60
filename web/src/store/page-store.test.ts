// @vitest-environment node
// The task store and job picker against a fake backend: pool limit, thumbnails first, answers that arrive
// too late, removal and the pick timer.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { TaskCluster } from '@/store/cluster';
import { answerFor, createTestPage, fakePickTimer, image, settle, until } from '@/test/page';
import type { Task } from '@/store/types';

type Page = Awaited<ReturnType<typeof createTestPage>>;

const taskOf = (page: Page, id: string): Task | undefined => page.store.getState().tasks.find((task) => task.id === id);

/** Runs the pick timer until it rests, and waits until at least `expectedCalls` optimize calls have arrived. */
async function runPicks(page: Page, expectedCalls: number) {
  for (let round = 0; round < 200; round++) {
    if (vi.getTimerCount() > 0) await vi.runOnlyPendingTimersAsync();
    await settle();
    if (page.shell.optimizeCalls.length >= expectedCalls && vi.getTimerCount() === 0) return;
  }
  throw new Error(`expected ${expectedCalls} optimize calls, got ${page.shell.optimizeCalls.length}`);
}

beforeEach(() => {
  fakePickTimer();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('taskCluster', () => {
  test.each([
    [1, 2],
    [2, 2],
    [3, 2],
    [8, 7],
  ])('%i logical processors allow %i jobs', (processors, maxSize) => {
    expect(new TaskCluster(processors).maxSize).toBe(maxSize);
  });

  test('a settled job frees its place and calls onIdle, rejected or not', async () => {
    const cluster = new TaskCluster(3);
    const onIdle = vi.fn();
    cluster.onIdle = onIdle;
    let fail!: (reason: unknown) => void;
    cluster.addTask(new Promise((_, reject) => (fail = reject)));
    cluster.addTask(new Promise(() => {}));
    expect(cluster.available).toBe(false);
    fail('broken');
    await settle();
    expect(cluster.pendingCount).toBe(1);
    expect(cluster.available).toBe(true);
    expect(onIdle).toHaveBeenCalledTimes(1);
  });
});

describe('job picking', () => {
  test('the pool never holds more than maxSize jobs; a finished job lets the next one start after 500 ms', async () => {
    const page = await createTestPage({ processors: 3 });
    page.store.getState().addTasks(['a', 'b', 'c', 'd'].map((id) => image(id)));
    await runPicks(page, 2);
    expect(page.shell.optimizeCalls.map((call) => (call.args.file as { id: string }).id)).toEqual(['a', 'b']);
    expect(page.cluster.pendingCount).toBe(2);

    page.shell.optimizeCalls[0]!.resolve(answerFor(page.shell.optimizeCalls[0]!.args));
    await until(() => taskOf(page, 'a')?.result?.status === 'completed', 'a completed');
    await vi.advanceTimersByTimeAsync(499);
    await settle();
    expect(page.shell.optimizeCalls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => page.shell.optimizeCalls.length === 3, 'the third job');
    expect((page.shell.optimizeCalls[2]!.args.file as { id: string }).id).toBe('c');
  });

  test('a result job sends the task choice and completes with the answer', async () => {
    const page = await createTestPage();
    page.store.getState().addTasks([image('a', 'JPEG')]);
    await runPicks(page, 1);
    const call = page.shell.optimizeCalls[0]!;
    expect(call.args).toEqual({
      file: { id: 'a', size: 1000, name: '/pictures/a' },
      outputFormat: 'WEBP',
      options: { indexed: false, quality: 70 },
      idPrefix: undefined,
    });
    expect(taskOf(page, 'a')?.result).toMatchObject({ status: 'processing' });
    const answer = answerFor(call.args, 321, { width: 30, height: 20 });
    call.resolve(answer);
    await until(() => taskOf(page, 'a')?.result?.status === 'completed');
    expect(taskOf(page, 'a')).toMatchObject({
      input: { resolution: { width: 30, height: 20 } },
      result: { status: 'completed', result: answer.image, saved: false },
    });
  });

  test('a failed job leaves its error text, and asking again after a change calls the backend again', async () => {
    const page = await createTestPage();
    page.store.getState().addTasks([image('a')]);
    await runPicks(page, 1);
    page.shell.optimizeCalls[0]!.reject('Encoding of color planes failed');
    await until(() => taskOf(page, 'a')?.result?.status === 'error');
    expect(taskOf(page, 'a')?.result).toEqual({ status: 'error', error: 'Encoding of color planes failed' });

    // Switching away and back asks for the very same request: a failure is not answered from the cache.
    const task = taskOf(page, 'a')!;
    page.store.getState().updateTaskOptions('a', { outputFormat: task.outputFormat, options: task.options });
    await runPicks(page, 2);
    expect(page.shell.optimizeCalls).toHaveLength(2);
  });

  test('thumbnails of visible cards come before any result', async () => {
    const page = await createTestPage({ processors: 3 });
    page.viewBoxTasks.add('c');
    page.store.getState().addTasks(['a', 'b', 'c'].map((id) => image(id)));
    await runPicks(page, 2);
    const [thumb, result] = page.shell.optimizeCalls;
    expect(thumb!.args).toEqual({
      file: { id: 'c', size: 1000, name: '/pictures/c' },
      outputFormat: 'WEBP',
      options: { quality: 85, fastest: true, resize: { width: 180, height: 180, type: 'DOWNSIZE_COVER' } },
      idPrefix: 'thumb/',
    });
    expect(taskOf(page, 'c')?.input.thumb).toBe('ING');
    expect((result!.args.file as { id: string }).id).toBe('a');

    // A card scrolled into view while the pool is busy gets its thumbnail as the next job.
    page.viewBoxTasks.add('b');
    thumb!.resolve(answerFor(thumb!.args, 50, { width: 800, height: 600 }));
    await until(() => typeof taskOf(page, 'c')?.input.thumb === 'object');
    expect(taskOf(page, 'c')?.input).toMatchObject({
      resolution: { width: 800, height: 600 },
      thumb: { file: { id: 'thumb/out-of-c.webp' } },
    });
    await runPicks(page, 3);
    expect(page.shell.optimizeCalls[2]!.args).toMatchObject({ file: { id: 'b' }, idPrefix: 'thumb/' });
  });

  test('a failed thumbnail is marked ERR on the input as it was picked, and never retried', async () => {
    const page = await createTestPage({ processors: 3 });
    page.viewBoxTasks.add('a');
    page.store.getState().addTasks([image('a')]);
    await runPicks(page, 2);
    const [thumb, result] = page.shell.optimizeCalls;
    result!.resolve(answerFor(result!.args, 10, { width: 7, height: 9 }));
    await until(() => taskOf(page, 'a')?.input.resolution != null);
    thumb!.reject('no thumbnail');
    await until(() => taskOf(page, 'a')?.input.thumb === 'ERR');
    // The resolution learned by the result job meanwhile is not carried over.
    expect(taskOf(page, 'a')?.input.resolution).toBeNull();
    await runPicks(page, 2);
    expect(page.shell.optimizeCalls).toHaveLength(2);
  });

  test('with nothing visible lacking a thumbnail and no waiting task, a pick starts nothing', async () => {
    const page = await createTestPage();
    page.store.getState().pickRunTask();
    await settle();
    expect(page.shell.optimizeCalls).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('changing a task while its job runs drops the late answer and runs a new job', async () => {
    const page = await createTestPage();
    page.store.getState().addTasks([image('a')]);
    await runPicks(page, 1);
    const first = page.shell.optimizeCalls[0]!;
    const firstProcess = taskOf(page, 'a')!.result as { processId: string };

    page.store.getState().updateTaskOptions('a', { outputFormat: 'AVIF', options: { quality: 40 } });
    expect(taskOf(page, 'a')?.result).toBeUndefined();
    await runPicks(page, 2);
    const second = page.shell.optimizeCalls[1]!;
    expect(second.args).toMatchObject({ outputFormat: 'AVIF', options: { quality: 40 } });
    const secondProcess = taskOf(page, 'a')!.result as { processId: string };
    expect(secondProcess.processId).toHaveLength(21);
    expect(secondProcess.processId).not.toBe(firstProcess.processId);

    first.resolve(answerFor(first.args));
    await settle();
    expect(taskOf(page, 'a')?.result).toEqual({ status: 'processing', processId: secondProcess.processId });
    second.reject('AvifEncoder is not available in this build');
    await until(() => taskOf(page, 'a')?.result?.status === 'error');
  });

  test('one timer for the pool: later calls neither restart nor shorten a pending timer', async () => {
    const page = await createTestPage();
    const pick = vi.fn();
    page.store.setState({ pickRunTask: pick });
    page.store.getState().batchPickRunTask();
    await vi.advanceTimersByTimeAsync(300);
    page.store.getState().batchPickRunTask(0);
    page.store.getState().batchPickRunTask();
    await vi.advanceTimersByTimeAsync(199);
    expect(pick).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(pick).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
    page.store.getState().batchPickRunTask(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(pick).toHaveBeenCalledTimes(2);
  });
});

describe('adding and removing tasks', () => {
  test('an image already in the list, or twice in one batch, becomes one task', async () => {
    const page = await createTestPage();
    page.store.getState().addTasks([image('a'), image('b')]);
    page.store.getState().addTasks([image('b'), image('c'), image('c')]);
    expect(page.store.getState().tasks.map((task) => task.id)).toEqual(['a', 'b', 'c']);
  });

  test('removing clears the thumbnail, results and display copies made for the task, then the task itself', async () => {
    const page = await createTestPage({ processors: 3 });
    page.viewBoxTasks.add('a');
    page.store.getState().addTasks([image('a'), image('b')]);
    await runPicks(page, 2);
    for (const call of page.shell.optimizeCalls) call.resolve(answerFor(call.args));
    await until(() => taskOf(page, 'a')?.result?.status === 'completed');
    // A display copy of the input is recorded under the input; one of the result under the result's id.
    const result = (taskOf(page, 'a')!.result as { result: { file: { id: string } } }).result;
    void page.requests.cachedOptimize({ input: taskOf(page, 'a')!.input, outputFormat: 'PNG', options: {} });
    void page.requests.cachedOptimize({ input: result as never, outputFormat: 'PNG', options: {} });
    await until(() => page.shell.optimizeCalls.length === 4);
    page.shell.optimizeCalls[2]!.resolve(answerFor(page.shell.optimizeCalls[2]!.args));
    page.shell.optimizeCalls[3]!.resolve(answerFor(page.shell.optimizeCalls[3]!.args));
    await until(() => page.requests.idRelations.has(result.file.id));

    page.store.getState().removeTasks(['a', 'missing']);
    expect(page.store.getState().tasks.map((task) => task.id)).toEqual(['b']);
    expect(page.shell.callsOf('clear_files')).toEqual([
      { ids: ['thumb/out-of-a.webp', 'out-of-a.webp', 'out-of-a.png', 'a'] },
    ]);
    expect(page.requests.idRelations.has('a')).toBe(false);

    page.store.getState().removeAllTasks();
    expect(page.store.getState().tasks).toEqual([]);
    expect(page.shell.callsOf('clear_files')[1]).toEqual({ ids: ['b'] });
  });

  test("a removed task's late answer is dropped and its file cleared; the image added again is computed afresh", async () => {
    const page = await createTestPage();
    page.store.getState().addTasks([image('a')]);
    await runPicks(page, 1);
    page.store.getState().removeTasks(['a']);
    expect(page.shell.callsOf('clear_files')).toEqual([{ ids: ['a'] }]);

    const late = page.shell.optimizeCalls[0]!;
    late.resolve(answerFor(late.args));
    await until(() => page.shell.callsOf('clear_files').length === 2, 'the late output cleared');
    expect(page.shell.callsOf('clear_files')[1]).toEqual({ ids: ['out-of-a.webp'] });
    expect(page.store.getState().tasks).toEqual([]);
    expect(page.requests.idRelations.has('a')).toBe(false);

    page.store.getState().addTasks([image('a')]);
    await runPicks(page, 2);
    expect(page.shell.optimizeCalls).toHaveLength(2);
  });
});

describe('settings in the store', () => {
  test('hydrating puts the answer over the current settings over the defaults; null changes nothing', async () => {
    const page = await createTestPage();
    page.store.setState({ appOptions: { ...page.store.getState().appOptions, newFileNameSuffix: '-x' } });
    page.store.getState().hydrateAppOptions({ appTheme: 'dark', skipSaveMinRatio: 2 });
    expect(page.store.getState().appOptions).toMatchObject({
      appTheme: 'dark',
      skipSaveMinRatio: 2,
      newFileNameSuffix: '-x',
      skipSaveType: 'NONE',
      confirmOnClose: true,
    });
    const before = page.store.getState().appOptions;
    page.store.getState().hydrateAppOptions(null);
    expect(page.store.getState().appOptions).toEqual(before);
  });

  test('updating with reapply chooses every task anew, drops results, persists the whole record', async () => {
    const page = await createTestPage();
    page.store.getState().addTasks([image('a', 'PNG'), image('b', 'JPEG')]);
    await runPicks(page, 2);
    page.shell.answers.set('set_app_options', new Error('disk full'));
    const profiles = [{ inputFormats: ['JPEG' as const], outputFormat: 'AVIF' as const, options: { quality: 50 } }];
    page.store.getState().updateAppOptions({ globalDefaultOptions: profiles }, true);

    const [a, b] = page.store.getState().tasks;
    expect(a).toMatchObject({ outputFormat: 'PNG', options: { indexed: false, quality: 75 } });
    expect(b).toMatchObject({ outputFormat: 'AVIF', options: { quality: 50 } });
    expect(a!.result).toBeUndefined();
    expect(b!.result).toBeUndefined();
    expect(page.shell.callsOf('set_app_options')).toEqual([{ options: page.store.getState().appOptions }]);
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to persist app options', 'disk full');
    // The store keeps the new settings although they were not written.
    expect(page.store.getState().appOptions.globalDefaultOptions).toEqual(profiles);

    page.store.getState().updateAppOptions({ appTheme: 'system' });
    expect(page.store.getState().tasks[0]!.outputFormat).toBe('PNG');
  });

  test('add batches: ids come and go, the latest file name is shown until a batch starts or ends', async () => {
    const page = await createTestPage();
    const { startLoading, updateLoading, endLoading } = page.store.getState();
    startLoading('one');
    startLoading('two');
    updateLoading('some-other-id', '/pictures/x.png');
    expect(page.store.getState().addLoading).toEqual({ ids: ['one', 'two'], latestFileName: '/pictures/x.png' });
    endLoading('one');
    expect(page.store.getState().addLoading).toEqual({ ids: ['two'], latestFileName: '' });
  });
});
