// A drop-down select over a list of value and label pairs.
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '@/components/ui/select';
import { cn } from '@/lib/utils';

export interface SelectOption<V extends string = string> {
  value: V;
  label: string;
  disabled?: boolean;
}

export interface OptionSelectProps<V extends string> {
  value: V | undefined;
  onChange(value: V): void;
  options: readonly SelectOption<V>[];
  placeholder?: string;
  /** Width of the trigger in pixels. */
  width?: number;
  className?: string;
  disabled?: boolean;
  'aria-label'?: string;
}

export function OptionSelect<V extends string>({
  value,
  onChange,
  options,
  placeholder,
  width,
  className,
  disabled,
  'aria-label': ariaLabel,
}: OptionSelectProps<V>) {
  return (
    <Select value={value} onValueChange={(next) => onChange(next as V)} disabled={disabled}>
      <SelectTrigger className={cn('min-h-8 py-1.5', className)} style={width ? { width } : undefined} aria-label={ariaLabel}>
        <SelectValue placeholder={placeholder} />
      </SelectTrigger>
      <SelectContent>
        {options.map((option) => (
          <SelectItem key={option.value} value={option.value} disabled={option.disabled}>
            {option.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}
