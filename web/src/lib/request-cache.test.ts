// @vitest-environment node
// The request key and the request cache, with the real WebAssembly size rule.
import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { requestKey, type OptimizeRequest } from '@/lib/request-cache';
import { answerFor, createTestPage, image, sharedModuleForTests, until } from '@/test/page';

const sha256 = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

const photo = { ...image('a', 'JPEG'), resolution: { width: 4000, height: 3000 } };

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('requestKey', () => {
  test('is the SHA-256 of the compact JSON text: file id, format, options in their own order, prefix', async () => {
    const { resize } = await sharedModuleForTests();
    const thumb: OptimizeRequest = {
      input: image('a'),
      outputFormat: 'WEBP',
      options: { quality: 85, fastest: true },
      idPrefix: 'thumb/',
    };
    expect(await requestKey(thumb, resize)).toBe(
      sha256('{"file":"a","outputFormat":"WEBP","options":{"quality":85,"fastest":true},"idPrefix":"thumb/"}'),
    );
    // No prefix, no key; no resolution, the resize stays as asked.
    const result: OptimizeRequest = {
      input: image('é'),
      outputFormat: 'PNG',
      options: { lossless: true, resize: { width: 10, height: 0, type: 'DOWNSIZE_CONTAIN' } },
    };
    expect(await requestKey(result, resize)).toBe(
      sha256('{"file":"é","outputFormat":"PNG","options":{"lossless":true,"resize":{"width":10,"height":0,"type":"DOWNSIZE_CONTAIN"}}}'),
    );
  });

  test('a resize is replaced by the exact size it comes to for the input, in its place among the options', async () => {
    const { resize } = await sharedModuleForTests();
    const request: OptimizeRequest = {
      input: photo,
      outputFormat: 'WEBP',
      options: { quality: 80, resize: { width: 1920, height: 1080, type: 'DOWNSIZE_CONTAIN' }, fastest: false },
    };
    expect(await requestKey(request, resize)).toBe(
      sha256('{"file":"a","outputFormat":"WEBP","options":{"quality":80,"resize":{"width":1440,"height":1080,"type":"EXACT"},"fastest":false}}'),
    );
    // The caller's request is left as it was.
    expect(request.options.resize).toEqual({ width: 1920, height: 1080, type: 'DOWNSIZE_CONTAIN' });
  });

  test('a resize the size rule refuses fails the request with its error', async () => {
    const { resize } = await sharedModuleForTests();
    const request = {
      input: photo,
      outputFormat: 'WEBP',
      options: { resize: { width: -5, height: 0, type: 'EXACT' } },
    } as OptimizeRequest;
    await expect(requestKey(request, resize)).rejects.toThrow(/tavu_shared::types::Size/);
  });
});

describe('cachedOptimize', () => {
  test('the same request is answered once; key order or an added key makes another request', async () => {
    const page = await createTestPage();
    const ask = (options: OptimizeRequest['options']) =>
      page.requests.cachedOptimize({ input: image('a'), outputFormat: 'WEBP', options });
    const first = ask({ quality: 70, lossless: false });
    const again = ask({ quality: 70, lossless: false });
    const reordered = ask({ lossless: false, quality: 70 });
    const added = ask({ quality: 70, lossless: false, fastest: null });
    await until(() => page.shell.optimizeCalls.length === 3, 'three backend calls');
    for (const call of page.shell.optimizeCalls) call.resolve(answerFor(call.args));
    const answers = await Promise.all([first, again, reordered, added]);
    expect(answers[1]).toBe(answers[0]);
    // Keys are hashed off the main thread, so the calls leave in the order their hashes finish.
    expect(page.shell.optimizeCalls.map((call) => JSON.stringify(call.args.options)).sort()).toEqual([
      '{"lossless":false,"quality":70}',
      '{"quality":70,"lossless":false}',
      '{"quality":70,"lossless":false,"fastest":null}',
    ].sort());
    // Only the callers that went to the backend record the answer's file.
    expect(page.requests.idRelations.get('a')).toEqual(['out-of-a.webp', 'out-of-a.webp', 'out-of-a.webp']);
    // Settled answers are served without a call.
    await ask({ quality: 70, lossless: false });
    expect(page.shell.optimizeCalls).toHaveLength(3);
  });

  test('requests that come to the same output size share one call, which carries the caller\'s own resize', async () => {
    const page = await createTestPage();
    const ask = (width: number, height: number) =>
      page.requests.cachedOptimize({
        input: photo,
        outputFormat: 'WEBP',
        options: { resize: { width, height, type: 'DOWNSIZE_CONTAIN' } },
      });
    const first = ask(1920, 1080);
    const same = ask(1440, 5000);
    const other = ask(1000, 1000);
    await until(() => page.shell.optimizeCalls.length === 2);
    const resizes = page.shell.optimizeCalls.map((call) => (call.args.options as { resize: { width: number } }).resize);
    expect(resizes).toEqual(
      expect.arrayContaining([
        { width: 1920, height: 1080, type: 'DOWNSIZE_CONTAIN' },
        { width: 1000, height: 1000, type: 'DOWNSIZE_CONTAIN' },
      ]),
    );
    for (const call of page.shell.optimizeCalls) call.resolve(answerFor(call.args));
    expect(await same).toBe(await first);
    await other;
  });

  test('a rejection is passed on to every waiting caller but not kept', async () => {
    const page = await createTestPage();
    const ask = () => page.requests.cachedOptimize({ input: image('a'), outputFormat: 'JXL', options: {} });
    // Both callers must have looked their (off-thread hashed) key up before the call fails, or the later one
    // would rightly make a call of its own.
    const lookups = vi.spyOn(page.requests.requestCache, 'get');
    const first = ask();
    const shared = ask();
    await until(() => lookups.mock.calls.length === 2, 'both callers at the cache');
    expect(page.shell.optimizeCalls).toHaveLength(1);
    page.shell.optimizeCalls[0]!.reject('JxlEncoder is not available in this build');
    await expect(first).rejects.toBe('JxlEncoder is not available in this build');
    await expect(shared).rejects.toBe('JxlEncoder is not available in this build');
    expect(console.error).toHaveBeenCalledWith('[invoke] optimize error', 'JxlEncoder is not available in this build');
    expect(page.requests.idRelations.has('a')).toBe(false);

    const retry = ask();
    await until(() => page.shell.optimizeCalls.length === 2, 'a second backend call');
    page.shell.optimizeCalls[1]!.resolve(answerFor(page.shell.optimizeCalls[1]!.args));
    await expect(retry).resolves.toMatchObject({ image: { format: 'JXL' } });
  });
});
