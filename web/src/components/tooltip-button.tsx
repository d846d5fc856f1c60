// A button with a tooltip. A disabled button gets no pointer events, so it is wrapped in a span that keeps
// the tooltip working.
import type { ComponentProps, ReactNode } from 'react';
import { Button } from '@/components/ui/button';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';

export type TooltipButtonProps = ComponentProps<typeof Button> & { tooltip: ReactNode };

export function TooltipButton({ tooltip, disabled, ...props }: TooltipButtonProps) {
  const label = props['aria-label'] ?? (typeof tooltip === 'string' ? tooltip : undefined);
  const button = <Button {...props} aria-label={label} disabled={disabled} />;
  return (
    <Tooltip>
      <TooltipTrigger asChild>{disabled ? <span className="inline-flex">{button}</span> : button}</TooltipTrigger>
      <TooltipContent sideOffset={6}>{tooltip}</TooltipContent>
    </Tooltip>
  );
}
