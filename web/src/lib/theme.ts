// The colour theme: the page is dark exactly while the root element carries the class `dark`.
import type { StoreApi } from 'zustand';
import type { AppTheme } from '@/lib/types';

const DARK_QUERY = '(prefers-color-scheme: dark)';

/** "dark" and "light" are fixed; anything else ("system" included) follows the system's preference. */
export function isDarkTheme(theme: AppTheme | string, systemIsDark: boolean): boolean {
  if (theme === 'dark') return true;
  if (theme === 'light') return false;
  return systemIsDark;
}

interface ThemeSource {
  appOptions: { appTheme: AppTheme };
}

type SelectorStore<S> = StoreApi<S> & {
  subscribe: {
    <U>(selector: (state: S) => U, listener: (selected: U, previous: U) => void): () => void;
  };
};

/**
 * The theme applier for a store. Without an argument it applies the store's theme now and follows later
 * changes of the setting and of the system's preference; with a fixed theme it applies that once.
 */
export function createApplyTheme<S extends ThemeSource>(store: SelectorStore<S>) {
  return function applyTheme(fixed?: AppTheme | string): void {
    const media = window.matchMedia(DARK_QUERY);
    const apply = (theme: AppTheme | string) => {
      const root = document.documentElement;
      root.classList.remove('dark');
      if (isDarkTheme(theme, media.matches)) root.classList.add('dark');
    };
    if (fixed !== undefined) {
      apply(fixed);
      return;
    }
    apply(store.getState().appOptions.appTheme);
    store.subscribe((state) => state.appOptions.appTheme, apply);
    media.addEventListener('change', () => apply(store.getState().appOptions.appTheme));
  };
}
