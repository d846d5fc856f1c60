// A task's size change: signed percentage, the two sizes, the skip warning, and a control at the right end.
import { TriangleAlert, ArrowRight } from 'lucide-react';
import type { ReactNode } from 'react';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { text } from '@/i18n';
import { formatSize } from '@/lib/format-size';
import { sizeDeltaFigures, type DeltaTone } from '@/lib/size-delta';
import { cn } from '@/lib/utils';

const TONE_CLASS: Readonly<Record<DeltaTone, string>> = {
  muted: 'text-muted-foreground',
  smaller: 'text-[color-mix(in_oklab,var(--chart-2)_72%,var(--foreground))]',
  larger: 'text-[color-mix(in_oklab,var(--destructive)_72%,var(--foreground))]',
};

export interface SizeDeltaProps {
  inputSize: number;
  outputSize?: number;
  skipped: boolean;
  children?: ReactNode;
}

export function SizeDelta({ inputSize, outputSize, skipped, children }: SizeDeltaProps) {
  const { percentText, tone } = sizeDeltaFigures(inputSize, outputSize);
  return (
    <div className="flex min-w-0 items-center justify-end gap-1.5 text-right text-[10px]">
      <span className={cn('min-w-8 shrink-0 font-semibold whitespace-pre tabular-nums', TONE_CLASS[tone])} data-tone={tone}>
        {percentText}
      </span>
      <span className="flex min-w-0 items-center gap-0.5 truncate text-muted-foreground tabular-nums">
        <span className="truncate">{formatSize(inputSize)}</span>
        <ArrowRight className="size-2.5 shrink-0" aria-hidden />
        <span className="truncate">{outputSize === undefined ? '-' : formatSize(outputSize)}</span>
      </span>
      {skipped && (
        <Tooltip>
          <TooltipTrigger asChild>
            <TriangleAlert className="size-3.5 shrink-0 text-amber-500" role="img" aria-label={text('skip_save_warning')} />
          </TooltipTrigger>
          <TooltipContent className="max-w-xs">{text('skip_save_warning')}</TooltipContent>
        </Tooltip>
      )}
      <span className="ml-auto shrink-0">{children}</span>
    </div>
  );
}
