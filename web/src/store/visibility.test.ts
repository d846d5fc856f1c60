import { afterEach, expect, test, vi } from 'vitest';
import { observeTaskVisibility } from '@/store/visibility';

afterEach(() => vi.unstubAllGlobals());

test('a card counts as on screen from a tenth visible until it leaves or goes away', () => {
  let report!: (entries: { isIntersecting: boolean }[]) => void;
  const observed: { options: IntersectionObserverInit | undefined; disconnected: boolean } = {
    options: undefined,
    disconnected: false,
  };
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(callback: typeof report, options?: IntersectionObserverInit) {
        report = callback;
        observed.options = options;
      }
      observe() {}
      disconnect() {
        observed.disconnected = true;
      }
    },
  );
  const viewBoxTasks = new Set<string>();
  const onVisible = vi.fn();
  const stop = observeTaskVisibility(document.createElement('div'), 'a', viewBoxTasks, onVisible);
  expect(observed.options).toEqual({ threshold: 0.1 });

  report([{ isIntersecting: true }]);
  expect(viewBoxTasks.has('a')).toBe(true);
  expect(onVisible).toHaveBeenCalledTimes(1);
  report([{ isIntersecting: false }]);
  expect(viewBoxTasks.has('a')).toBe(false);
  report([{ isIntersecting: true }]);
  stop();
  expect(viewBoxTasks.has('a')).toBe(false);
  expect(observed.disconnected).toBe(true);
});
