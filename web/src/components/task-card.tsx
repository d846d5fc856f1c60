// One task: its thumbnail, name, output format and quality, size change and status. Clicking the card
// outside its controls opens the comparison view.
import { ArrowRight, X } from 'lucide-react';
import { memo, useEffect, useRef } from 'react';
import { InlineSelect } from '@/components/inline-select';
import type { SelectOption } from '@/components/option-select';
import { SizeDelta } from '@/components/size-delta';
import { TaskStatusControl } from '@/components/task-status-control';
import { TooltipButton } from '@/components/tooltip-button';
import { text } from '@/i18n';
import { imageAddress } from '@/lib/backend';
import { formatLabel, isLosslessFormat, OUTPUT_FORMATS, shouldSkipSave } from '@/lib/formats';
import { QUALITY_LABEL_KEYS, QUALITY_LEVELS, qualityLevel, qualityOfLevel, type QualityLevel } from '@/lib/quality';
import { baseName, displayState } from '@/lib/task-status';
import type { ImageFormat } from '@/lib/types';
import { cn } from '@/lib/utils';
import { observeTaskCard, useStore, type Task } from '@/store';

type QualityChoice = QualityLevel | 'LOSSLESS';

const FORMAT_OPTIONS: readonly SelectOption<ImageFormat>[] = OUTPUT_FORMATS.map((format) => ({ value: format, label: formatLabel(format) }));

function qualityOptions(outputFormat: ImageFormat): SelectOption<QualityChoice>[] {
  return [
    { value: 'LOSSLESS', label: text('lossless'), disabled: !isLosslessFormat(outputFormat) },
    ...[...QUALITY_LEVELS].reverse().map((level) => ({ value: level, label: text(QUALITY_LABEL_KEYS[level]) })),
  ];
}

function Thumbnail({ task }: { task: Task }) {
  const thumb = task.input.thumb;
  if (thumb === undefined || thumb === 'ING') return <div className="skeleton-0 size-full" data-thumb="pending" />;
  if (thumb === 'ERR') return <div className="size-full bg-muted" data-thumb="failed" />;
  return <img src={imageAddress(thumb.file.id)} alt="" draggable={false} className="size-full object-cover" data-thumb="ready" />;
}

export const TaskCard = memo(function TaskCard({ task, active }: { task: Task; active: boolean }) {
  const cardRef = useRef<HTMLDivElement>(null);
  const appOptions = useStore((state) => state.appOptions);
  const { removeTasks, updateTaskOptions, setActiveTaskId } = useStore.getState();

  useEffect(() => {
    if (!cardRef.current) return;
    return observeTaskCard(cardRef.current, task.id);
  }, [task.id]);

  const state = displayState(task);
  const lossless = task.options.lossless === true;
  const quality = task.options.quality ?? 85;
  const result = task.result;

  const chooseFormat = (format: ImageFormat) =>
    updateTaskOptions(task.id, {
      outputFormat: format,
      options: { ...task.options, lossless: isLosslessFormat(format) && lossless },
    });

  const chooseQuality = (choice: QualityChoice) =>
    updateTaskOptions(task.id, {
      outputFormat: task.outputFormat,
      options:
        choice === 'LOSSLESS'
          ? { ...task.options, lossless: true }
          : { ...task.options, quality: qualityOfLevel(choice), lossless: false },
    });

  return (
    <div
      ref={cardRef}
      role="button"
      tabIndex={0}
      data-task-id={task.id}
      data-state={state || 'waiting'}
      className={cn(
        'group relative flex h-full cursor-pointer overflow-hidden rounded-lg border bg-card text-card-foreground shadow-xs outline-none',
        'transition-[transform,box-shadow,border-color] duration-150 hover:-translate-y-0.5 hover:shadow-md focus-visible:ring-[3px] focus-visible:ring-ring/50',
        active && 'border-primary ring-2 ring-primary/40',
      )}
      onClick={() => setActiveTaskId(task.id)}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
          event.preventDefault();
          setActiveTaskId(task.id);
        }
      }}
    >
      <div className="aspect-square h-full shrink-0 overflow-hidden border-r bg-muted">
        <Thumbnail task={task} />
      </div>
      <div className="flex min-w-0 flex-1 flex-col justify-between py-2 pr-2 pl-3">
        <div className="truncate pr-6 text-[13px] leading-5 font-medium" title={task.input.file.name} data-testid="task-name">
          {baseName(task.input.file.name)}
        </div>
        <div className="flex min-w-0 items-center gap-1 text-[10px] text-muted-foreground">
          <span className="shrink-0 font-medium">{formatLabel(task.input.format)}</span>
          <ArrowRight className="size-2.5 shrink-0" aria-hidden />
          <InlineSelect
            value={task.outputFormat}
            options={FORMAT_OPTIONS}
            onChange={chooseFormat}
            aria-label={text('output_format')}
            className="text-foreground"
          />
          <span className="mx-0.5 h-2.5 w-px shrink-0 bg-border" aria-hidden />
          <InlineSelect
            value={lossless ? 'LOSSLESS' : qualityLevel(quality)}
            options={qualityOptions(task.outputFormat)}
            onChange={chooseQuality}
            aria-label={text('quality')}
            className="text-foreground"
          />
        </div>
        <SizeDelta
          inputSize={Number(task.input.file.size)}
          outputSize={result?.status === 'completed' ? Number(result.result.file.size) : undefined}
          skipped={shouldSkipSave(task, appOptions)}
        >
          <TaskStatusControl task={task} />
        </SizeDelta>
      </div>
      {state === 'processing' && <div className="skeleton pointer-events-none absolute inset-0 opacity-60 dark:opacity-10" aria-hidden />}
      <TooltipButton
        tooltip={text('delete_task')}
        variant="ghost"
        size="icon"
        className="absolute top-1 right-1 size-6 text-muted-foreground hover:text-foreground [&_svg]:size-3.5"
        onClick={(event) => {
          event.stopPropagation();
          removeTasks([task.id]);
        }}
      >
        <X />
      </TooltipButton>
    </div>
  );
});
