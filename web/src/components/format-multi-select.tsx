// A list box with multiple selection: the button lists the chosen labels, the list below offers every
// option three to a row.
import { Check, ChevronDown } from 'lucide-react';
import type { SelectOption } from '@/components/option-select';
import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover';
import { cn } from '@/lib/utils';

export interface FormatMultiSelectProps {
  value: readonly string[];
  options: readonly SelectOption[];
  onChange(selection: string[]): void;
  'aria-label'?: string;
}

export function FormatMultiSelect({ value, options, onChange, 'aria-label': ariaLabel }: FormatMultiSelectProps) {
  const labelOf = (item: string) => options.find((option) => option.value === item)?.label ?? item;
  const toggle = (item: string) =>
    onChange(value.includes(item) ? value.filter((selected) => selected !== item) : [...value, item]);
  return (
    <Popover>
      <PopoverTrigger asChild>
        <button
          type="button"
          aria-label={ariaLabel}
          className="flex min-h-9 w-[360px] items-center justify-between gap-2 rounded-md border border-input bg-transparent px-3 py-1.5 text-left text-sm shadow-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 dark:bg-input/30"
        >
          <span className="break-words whitespace-normal">{value.map(labelOf).join(' | ')}</span>
          <ChevronDown className="size-4 shrink-0 opacity-50" />
        </button>
      </PopoverTrigger>
      <PopoverContent className="listbox-panel w-[360px]" align="start" sideOffset={4}>
        <div role="listbox" aria-multiselectable="true" aria-label={ariaLabel} className="grid grid-cols-3 gap-0.5">
          {options.map((option) => {
            const selected = value.includes(option.value);
            return (
              <div
                key={option.value}
                role="option"
                aria-selected={selected}
                tabIndex={0}
                className={cn(
                  'flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none select-none hover:bg-accent focus-visible:bg-accent',
                  selected && 'font-medium',
                )}
                onClick={() => toggle(option.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter' || event.key === ' ') {
                    event.preventDefault();
                    toggle(option.value);
                  }
                }}
              >
                <Check className={cn('size-4 shrink-0', selected ? 'opacity-100' : 'opacity-0')} aria-hidden />
                <span className="truncate">{option.label}</span>
              </div>
            );
          })}
        </div>
      </PopoverContent>
    </Popover>
  );
}
