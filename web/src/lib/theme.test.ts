// The theme rule on the document's root element, following the setting and the system's preference.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { subscribeWithSelector } from 'zustand/middleware';
import { createApplyTheme, isDarkTheme } from '@/lib/theme';
import type { AppTheme } from '@/lib/types';

/** A system colour-scheme query the test can switch. */
function fakeSystemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
  };
  vi.stubGlobal('matchMedia', (text: string) => {
    expect(text).toBe('(prefers-color-scheme: dark)');
    return query;
  });
  return (nowDark: boolean) => {
    query.matches = nowDark;
    for (const listener of listeners) listener();
  };
}

const themeStore = (appTheme: AppTheme) =>
  createStore(subscribeWithSelector(() => ({ appOptions: { appTheme } })));

const isDark = () => document.documentElement.classList.contains('dark');

afterEach(() => {
  vi.unstubAllGlobals();
  document.documentElement.className = '';
});

test.each<[string, boolean, boolean]>([
  ['dark', false, true],
  ['light', true, false],
  ['system', true, true],
  ['system', false, false],
  ['anything else', true, true],
])('%s with the system dark: %s gives dark: %s', (theme, systemDark, dark) => {
  expect(isDarkTheme(theme, systemDark)).toBe(dark);
});

describe('applyTheme', () => {
  test('"system" follows the system at once, without a reload', () => {
    const switchSystem = fakeSystemScheme(true);
    createApplyTheme(themeStore('system'))();
    expect(isDark()).toBe(true);
    switchSystem(false);
    expect(isDark()).toBe(false);
  });

  test('choosing dark while the system is light applies at once; other root classes stay', () => {
    fakeSystemScheme(false);
    document.documentElement.classList.add('keep');
    const store = themeStore('light');
    createApplyTheme(store)();
    expect(isDark()).toBe(false);
    store.setState({ appOptions: { appTheme: 'dark' } });
    expect(isDark()).toBe(true);
    store.setState({ appOptions: { appTheme: 'light' } });
    expect(document.documentElement.className).toBe('keep');
  });

  test('a fixed theme is applied once and follows nothing', () => {
    const switchSystem = fakeSystemScheme(false);
    const store = themeStore('light');
    createApplyTheme(store)('dark');
    store.setState({ appOptions: { appTheme: 'light' } });
    switchSystem(false);
    expect(isDark()).toBe(true);
  });
});
