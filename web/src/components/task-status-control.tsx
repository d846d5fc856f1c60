// The status badge at the end of a card's size line: a save button once there is a result, the error in a
// tooltip after a failure, otherwise the badge alone.
import { Check, Download, Loader2 } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { text } from '@/i18n';
import { displayState, shownError, STATUS_TEXT_KEYS, type DisplayState } from '@/lib/task-status';
import { cn } from '@/lib/utils';
import { useStore, type Task } from '@/store';

const STATUS_COLOUR: Readonly<Record<DisplayState, string>> = {
  '': 'text-muted-foreground',
  // The 700 shades: the badge's 11px text needs 4.5:1 against a light card, which the 600 shades miss.
  processing: 'text-sky-700 dark:text-sky-400',
  error: 'text-destructive-foreground',
  completed: 'text-emerald-700 dark:text-emerald-400',
  saved: 'text-emerald-700 dark:text-emerald-400',
};

function StatusIcon({ state }: { state: DisplayState }) {
  switch (state) {
    case 'processing':
      return <Loader2 className="size-3 animate-spin" aria-hidden />;
    case 'completed':
      return <Download className="size-3" aria-hidden />;
    case 'saved':
      return <Check className="size-3" aria-hidden />;
    case 'error':
      return <span className="size-1.5 rounded-full bg-destructive" aria-hidden />;
    default:
      return <span className="size-1.5 rounded-full bg-muted-foreground/50" aria-hidden />;
  }
}

function Badge({ state, className }: { state: DisplayState; className?: string }) {
  return (
    <span
      className={cn('inline-flex h-6 items-center gap-1 px-1.5 text-[11px] font-medium whitespace-nowrap', STATUS_COLOUR[state], className)}
      data-status={state || 'waiting'}
    >
      <StatusIcon state={state} />
      {text(STATUS_TEXT_KEYS[state])}
    </span>
  );
}

export function TaskStatusControl({ task }: { task: Task }) {
  const saveImages = useStore((state) => state.saveImages);
  const state = displayState(task);
  const result = task.result;

  if (result?.status === 'completed') {
    return (
      <Button
        variant="ghost"
        size="sm"
        // Under the pointer the text takes the highlight's own colour in the dark theme too, as the light one
        // already does: the dark theme's emerald stands at 2.8:1 on its highlight.
        className={cn('h-6 gap-1 px-1.5 text-[11px]', STATUS_COLOUR[state], 'dark:hover:text-accent-foreground')}
        data-status={state}
        onClick={(event) => {
          event.stopPropagation();
          void saveImages('SAVE_AS', [result.result], [task.id]);
        }}
      >
        <StatusIcon state={state} />
        {text(STATUS_TEXT_KEYS[state])}
      </Button>
    );
  }
  if (result?.status === 'error' && result.error) {
    return (
      <Tooltip>
        <TooltipTrigger asChild>
          <span tabIndex={0} className="cursor-help">
            <Badge state={state} />
          </span>
        </TooltipTrigger>
        <TooltipContent className="max-w-60 whitespace-normal break-words" data-testid="task-error">
          {shownError(result.error, text)}
        </TooltipContent>
      </Tooltip>
    );
  }
  return <Badge state={state} />;
}
