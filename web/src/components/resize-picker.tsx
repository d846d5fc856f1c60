// Edits one optional resize request: no resizing, or a fit mode with a target width and height.
import { CircleHelp } from 'lucide-react';
import { OptionSelect, type SelectOption } from '@/components/option-select';
import { Button } from '@/components/ui/button';
import { HoverCard, HoverCardContent, HoverCardTrigger } from '@/components/ui/hover-card';
import { Input } from '@/components/ui/input';
import { text } from '@/i18n';
import { DEFAULT_RESIZE_SIZE, resizeWithSide, resizeWithType } from '@/lib/profile-form';
import type { ResizeOptions, ResizeType, Size } from '@/lib/types';
import { cn } from '@/lib/utils';

type ResizeChoice = ResizeType | 'NONE';

const CHOICES: readonly { value: ResizeChoice; labelKey: string }[] = [
  { value: 'NONE', labelKey: 'original_size' },
  { value: 'DOWNSIZE_CONTAIN', labelKey: 'resize_contain' },
  { value: 'DOWNSIZE_COVER', labelKey: 'resize_cover' },
  { value: 'EXACT', labelKey: 'resize_stretch' },
];

/**
 * Width of the mode select in the forms: the task form's row less the help button, so that the name of the
 * original size fits on one line in most languages; a longer one takes a second line.
 */
const RESIZE_SELECT_WIDTH = 252;

export interface ResizePickerProps {
  value: ResizeOptions | null | undefined;
  onChange(value: ResizeOptions | null): void;
  defaultSize?: Size;
}

export function ResizePicker({ value, onChange, defaultSize = DEFAULT_RESIZE_SIZE }: ResizePickerProps) {
  const options: SelectOption<ResizeChoice>[] = CHOICES.map((choice) => ({ value: choice.value, label: text(choice.labelKey) }));
  const width = value?.width ?? defaultSize.width;
  const height = value?.height ?? defaultSize.height;

  const chooseType = (choice: ResizeChoice) => onChange(resizeWithType(value, choice, defaultSize));

  // Text that is not a positive number is ignored, so the field keeps showing the current size.
  const changeSide = (side: 'width' | 'height', fieldText: string) => {
    const next = resizeWithSide(value, side, fieldText, defaultSize);
    if (next) onChange(next);
  };

  return (
    // Two groups that wrap as wholes, so a narrow form puts both size fields on a line of their own.
    <div className="flex flex-wrap items-center gap-2">
      <div className="flex items-center gap-1">
        <OptionSelect value={value?.type ?? 'NONE'} onChange={chooseType} options={options} width={RESIZE_SELECT_WIDTH} aria-label={text('resize')} />
        <ResizeHelp />
      </div>
      {value && (
        <div className="flex items-center gap-2">
          <SizeField letter="w" label={text('width')} value={width} onChange={(fieldText) => changeSide('width', fieldText)} />
          <SizeField letter="h" label={text('height')} value={height} onChange={(fieldText) => changeSide('height', fieldText)} />
        </div>
      )}
    </div>
  );
}

function SizeField({ letter, label, value, onChange }: { letter: string; label: string; value: number; onChange(text: string): void }) {
  return (
    <label className="relative inline-flex">
      <span className="pointer-events-none absolute inset-y-0 left-2 flex items-center text-xs text-muted-foreground">{letter}</span>
      <Input
        inputMode="numeric"
        aria-label={label}
        className="h-8 w-[60px] pr-1 pl-5 text-xs tabular-nums"
        value={String(value)}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}

function ResizeHelp() {
  const rows: { key: string; picture: PictureFit }[] = [
    { key: 'resize_contain', picture: 'contain' },
    { key: 'resize_cover', picture: 'cover' },
    { key: 'resize_stretch', picture: 'stretch' },
  ];
  return (
    <HoverCard openDelay={100} closeDelay={100}>
      <HoverCardTrigger asChild>
        <Button type="button" variant="ghost" size="icon" className="size-8 text-muted-foreground" aria-label={text('resize')}>
          <CircleHelp />
        </Button>
      </HoverCardTrigger>
      <HoverCardContent className="flex w-80 flex-col gap-3" align="start">
        {rows.map((row) => (
          <div key={row.key} className="flex items-start gap-3">
            <ResizeIllustration fit={row.picture} />
            <div className="min-w-0 text-xs">
              <div className="font-medium">{text(row.key)}：</div>
              <div className="text-muted-foreground">{text(`${row.key}_description`)}</div>
            </div>
          </div>
        ))}
      </HoverCardContent>
    </HoverCard>
  );
}

type PictureFit = 'contain' | 'cover' | 'stretch';

/** A landscape picture against the dashed target box: fitted inside it, covering it, or stretched onto it. */
function ResizeIllustration({ fit }: { fit: PictureFit }) {
  const pictureStyle =
    fit === 'cover'
      ? { width: 64, height: 36 }
      : fit === 'stretch'
        ? { width: 36, height: 36, transform: 'scaleY(calc(16 / 9))' }
        : { width: 36, height: 36 };
  return (
    <div className="relative h-9 w-16 shrink-0 scale-75" aria-hidden>
      <svg viewBox="0 0 176 99" className="abs-center absolute" style={pictureStyle}>
        <rect x="1" y="1" width="174" height="97" rx="10" fill="#0cf" stroke="#0099c2" strokeWidth="2" />
        <circle cx="130" cy="30" r="11" fill="#fff" opacity="0.85" />
        <path d="M8 90 L58 38 L92 72 L116 52 L168 90 Z" fill="#fff" opacity="0.7" />
      </svg>
      <div className={cn('abs-center absolute size-9 border border-dashed border-yellow-600 bg-yellow-300/50')} />
    </div>
  );
}
