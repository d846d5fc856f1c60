// The page's root component.
import { Toaster } from 'sonner';
import { text } from '@/i18n';

export function App() {
  return (
    <>
      <main className="flex min-h-screen items-center justify-center text-muted-foreground">
        {text('drag_here')}
      </main>
      {/* The toasts follow the system's colour scheme, not the page's theme. */}
      <Toaster theme="system" />
    </>
  );
}
