// The task card's compact select: the chosen label and a chevron, with the system's own pop-up list from a
// transparent native select laid over them.
import { ChevronDown } from 'lucide-react';
import type { SelectOption } from '@/components/option-select';
import { cn } from '@/lib/utils';

export interface InlineSelectProps<V extends string> {
  value: V;
  onChange(value: V): void;
  options: readonly SelectOption<V>[];
  className?: string;
  'aria-label'?: string;
}

export function InlineSelect<V extends string>({ value, onChange, options, className, 'aria-label': ariaLabel }: InlineSelectProps<V>) {
  const selected = options.find((option) => option.value === value);
  // A value the list does not offer (a same-format task on a TIFF input) must not leave the native select on its
  // first entry: picking that entry would then change nothing and fire no change. An empty entry that cannot be
  // picked holds the place instead, so every offered entry is a change.
  return (
    <span
      className={cn(
        'relative inline-flex min-w-0 items-center gap-0.5 rounded px-1 py-0.5 font-medium hover:bg-accent hover:text-accent-foreground',
        className,
      )}
      onClick={(event) => event.stopPropagation()}
    >
      <span className="truncate">{selected?.label ?? ''}</span>
      <ChevronDown className="size-3 shrink-0 opacity-60" aria-hidden />
      <select
        className="absolute inset-0 cursor-pointer opacity-0"
        value={selected ? value : ''}
        aria-label={ariaLabel}
        onChange={(event) => onChange(event.target.value as V)}
      >
        {!selected && <option value="" disabled hidden />}
        {options.map((option) => (
          <option key={option.value} value={option.value} disabled={option.disabled}>
            {option.label}
          </option>
        ))}
      </select>
    </span>
  );
}
