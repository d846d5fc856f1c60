// The page's root: header, task grid, the two full-window panels, the add overlay and the toaster.
import { Toaster } from 'sonner';
import { AddOverlay } from '@/components/add-overlay';
import { AppHeader } from '@/components/app-header';
import { ComparePanel } from '@/components/compare-panel';
import { SettingsPanel } from '@/components/settings-panel';
import { TaskGrid } from '@/components/task-grid';
import { TooltipProvider } from '@/components/ui/tooltip';

export function App() {
  return (
    <TooltipProvider>
      <AppHeader />
      <TaskGrid />
      <SettingsPanel />
      <ComparePanel />
      <AddOverlay />
      {/* The toasts follow the system's colour scheme, not the page's theme. */}
      <Toaster theme="system" />
    </TooltipProvider>
  );
}
