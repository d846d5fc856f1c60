// While images are being added: a translucent layer naming the file being read. Pointer input passes through.
import { Loader2 } from 'lucide-react';
import { textTpl } from '@/i18n';
import { useStore } from '@/store';

export function AddOverlay() {
  const loading = useStore((state) => state.addLoading);
  if (loading.ids.length === 0) return null;
  return (
    <div
      className="pointer-events-none fixed inset-0 z-[200] flex items-center justify-center bg-background/60 text-foreground/60"
      data-testid="add-overlay"
    >
      <div className="flex max-w-80 items-center gap-2 text-sm">
        <Loader2 className="size-4 shrink-0 animate-spin" aria-hidden />
        <span className="truncate">{textTpl('analyzing', [loading.latestFileName])}</span>
      </div>
    </div>
  );
}
