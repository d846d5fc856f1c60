// The page's one module script.
import './styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from '@/App';
import { bootPage } from '@/boot';
import { commands, idRelations, shell } from '@/lib/backend';
import { probeImageSupport } from '@/lib/probe';
import { loadSharedModule } from '@/lib/wasm';
import { applyTheme, taskCluster, useStore, viewBoxTasks } from '@/store';

declare global {
  interface Window {
    /** The page's central objects, for inspection from the developer console; nothing reads them. */
    DEV: {
      taskCluster: typeof taskCluster;
      useStore: typeof useStore;
      idRelations: typeof idRelations;
      viewBoxTasks: typeof viewBoxTasks;
    };
  }
}

// Nothing below runs before the module is ready: request keys need its size rule.
await loadSharedModule();

window.DEV = { taskCluster, useStore, idRelations, viewBoxTasks };

await bootPage({
  shell,
  commands,
  store: useStore,
  storage: window.localStorage,
  applyTheme: () => applyTheme(),
  probeImageSupport,
  render: () =>
    createRoot(document.getElementById('root')!).render(
      <StrictMode>
        <App />
      </StrictMode>,
    ),
});
