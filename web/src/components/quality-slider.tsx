// The quality slider of the task form and the profile cards: 10 to 100, with the value shown beside it
// (85 when none is set).
import { Slider } from '@/components/ui/slider';
import { percent, text } from '@/i18n';

const SHOWN_WITHOUT_VALUE = 85;

export function QualitySlider({ value, onChange, disabled }: { value: number | undefined; onChange(quality: number): void; disabled: boolean }) {
  const shown = value ?? SHOWN_WITHOUT_VALUE;
  return (
    <>
      <Slider
        className="w-40"
        min={10}
        max={100}
        step={1}
        value={[shown]}
        disabled={disabled}
        aria-label={text('quality')}
        onValueChange={([quality]) => onChange(quality!)}
      />
      <span className="w-9 text-right text-xs tabular-nums">{percent(shown)}</span>
    </>
  );
}
