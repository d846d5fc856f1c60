// The fixed header: adding, saving, settings and deleting on the left; progress and volume figures on the right.
import { FilePlus2, FolderPlus, Download, Settings2, Trash2, Save, FilePen, FolderOutput } from 'lucide-react';
import { useMemo, useState } from 'react';
import { TooltipButton } from '@/components/tooltip-button';
import { Button } from '@/components/ui/button';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu';
import { Progress } from '@/components/ui/progress';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { percent, text } from '@/i18n';
import { commands, shell } from '@/lib/backend';
import { askConfirmation } from '@/lib/dialog';
import { formatSize } from '@/lib/format-size';
import { headerStats, type ProgressTone } from '@/lib/header-stats';
import { cn } from '@/lib/utils';
import { useStore } from '@/store';

const PILL = 'inline-flex h-5 items-center rounded-full px-2 text-[11px] font-semibold tabular-nums';

const PROGRESS_PILL: Readonly<Record<ProgressTone, string>> = {
  empty: 'bg-muted text-muted-foreground',
  done: 'bg-primary text-primary-foreground',
  partial: 'bg-amber-100 text-amber-800 dark:bg-amber-400/15 dark:text-amber-300',
};

function SaveMenu() {
  const anyCompleted = useStore((state) => state.tasks.some((task) => task.result?.status === 'completed'));
  const saveCompleted = useStore((state) => state.saveCompleted);
  // The menu opens right below the button, where its tooltip would cover the items. Opening the menu closes
  // the tooltip, and it stays closed while the menu is open (the pointer rests on the button all the while).
  const [menuOpen, setMenuOpen] = useState(false);
  const [tooltipOpen, setTooltipOpen] = useState(false);
  const openMenu = (open: boolean) => {
    setMenuOpen(open);
    if (open) setTooltipOpen(false);
  };
  return (
    <DropdownMenu open={menuOpen} onOpenChange={openMenu}>
      <Tooltip open={tooltipOpen && !menuOpen} onOpenChange={setTooltipOpen}>
        <TooltipTrigger asChild>
          <span className="inline-flex">
            <DropdownMenuTrigger asChild>
              <Button variant="ghost" size="icon" aria-label={text('save_completed')} disabled={!anyCompleted}>
                <Download className="size-5" />
              </Button>
            </DropdownMenuTrigger>
          </span>
        </TooltipTrigger>
        <TooltipContent>{text('save_completed')}</TooltipContent>
      </Tooltip>
      {/* Focus stays where it is when the menu closes, so the button's tooltip does not pop up after a choice. */}
      <DropdownMenuContent align="start" onCloseAutoFocus={(event) => event.preventDefault()}>
        <DropdownMenuItem onSelect={() => saveCompleted('OVERRIDE')}>
          <Save />
          {text('save')}
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={() => saveCompleted('AUTO_NEW_NAME')}>
          <FilePen />
          {text('save_new_file')}
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={() => saveCompleted('SAVE_TO_DIR')}>
          <FolderOutput />
          {text('save_to_dir')}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function HeaderStats() {
  const tasks = useStore((state) => state.tasks);
  const stats = useMemo(() => headerStats(tasks), [tasks]);
  return (
    <div className="tavu-header-stats grid w-full max-w-[420px] grid-cols-[auto_8rem_1fr] items-center gap-x-3 gap-y-2 text-xs">
      <span className="font-medium text-muted-foreground">{text('progress')}</span>
      <Progress value={stats.progressPercent} className="h-1.5 w-32" aria-label={text('progress')} />
      <span className="flex min-w-0 items-center gap-2 tabular-nums" data-testid="progress-figures">
        <span>
          {stats.completed}/{stats.total}
        </span>
        <span className={cn(PILL, PROGRESS_PILL[stats.progressTone])} data-tone={stats.progressTone}>
          {percent(stats.progressPercent)}
        </span>
      </span>
      <span className="font-medium text-muted-foreground">{text('reduction')}</span>
      <Progress
        value={stats.reductionBar}
        className="tavu-progress-track-zebra h-1.5 w-32 bg-transparent"
        indicatorClassName="bg-emerald-500"
        aria-label={text('reduction')}
      />
      <span className="flex min-w-0 items-center gap-2 tabular-nums" data-testid="reduction-figures">
        <span className="truncate">
          {formatSize(stats.optimisedSum)} / {formatSize(stats.inputSum)}
        </span>
        <span className={cn(PILL, 'bg-emerald-100 text-emerald-800 dark:bg-emerald-400/15 dark:text-emerald-300')}>
          {percent(stats.reducedPercent, '-')}
        </span>
      </span>
    </div>
  );
}

export function AppHeader() {
  const setAppOptionsVisible = useStore((state) => state.setAppOptionsVisible);
  const removeAllTasks = useStore((state) => state.removeAllTasks);

  const confirmDeleteAll = async () => {
    const yes = await askConfirmation(shell, {
      message: text('delete_tasks_confirm'),
      title: text('delete_tasks'),
      okLabel: text('delete'),
      cancelLabel: text('cancel'),
    });
    if (yes) removeAllTasks();
  };

  return (
    <header className="fixed inset-x-0 top-0 z-30 flex h-20 items-center justify-between gap-6 border-b bg-background px-4 shadow-xs">
      <nav className="flex items-center gap-1">
        <TooltipButton tooltip={text('select_files')} variant="ghost" size="icon" onClick={() => void commands.pick_files().catch(() => {})}>
          <FilePlus2 className="size-5" />
        </TooltipButton>
        <TooltipButton tooltip={text('select_folder')} variant="ghost" size="icon" onClick={() => void commands.pick_folders().catch(() => {})}>
          <FolderPlus className="size-5" />
        </TooltipButton>
        <SaveMenu />
        <TooltipButton tooltip={text('open_settings')} variant="ghost" size="icon" onClick={() => setAppOptionsVisible(true)}>
          <Settings2 className="size-5" />
        </TooltipButton>
        <TooltipButton tooltip={text('delete_all_tasks')} variant="ghost" size="icon" onClick={() => void confirmDeleteAll()}>
          <Trash2 className="size-5" />
        </TooltipButton>
      </nav>
      <HeaderStats />
    </header>
  );
}
