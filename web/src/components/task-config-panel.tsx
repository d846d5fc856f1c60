// The floating form of the comparison view: one task's output format and options, run again on submit.
import { ArrowRight } from 'lucide-react';
import type { KeyboardEvent } from 'react';
import { Controller, useForm, useWatch } from 'react-hook-form';
import { OptionSelect } from '@/components/option-select';
import { QualitySlider } from '@/components/quality-slider';
import { ResizePicker } from '@/components/resize-picker';
import { Accordion, AccordionContent, AccordionItem, AccordionTrigger } from '@/components/ui/accordion';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { Switch } from '@/components/ui/switch';
import { text } from '@/i18n';
import { formatLabel, isLosslessFormat, OUTPUT_FORMATS } from '@/lib/formats';
import type { ImageFormat, OptimizeOptions } from '@/lib/types';
import { useStore, type Task } from '@/store';

interface TaskForm {
  outputFormat: ImageFormat;
  options: OptimizeOptions;
}

const FORMAT_OPTIONS = OUTPUT_FORMATS.map((format) => ({ value: format, label: formatLabel(format) }));

/** Controls that swallow Enter themselves would otherwise leave the form without a way to submit from them. */
const SUBMIT_ON_ENTER_ROLES = new Set(['slider', 'checkbox', 'switch']);

function FieldRow({ label, stacked = false, children }: { label: string; stacked?: boolean; children: React.ReactNode }) {
  if (stacked) {
    return (
      <div className="flex flex-col gap-1.5">
        <span className="text-xs text-muted-foreground">{label}</span>
        <div className="flex min-w-0 items-center gap-2">{children}</div>
      </div>
    );
  }
  return (
    <div className="grid grid-cols-[5.5rem_1fr] items-center gap-2">
      <span className="text-xs text-muted-foreground">{label}</span>
      <div className="flex min-w-0 items-center gap-2">{children}</div>
    </div>
  );
}

export function TaskConfigPanel({ task }: { task: Task }) {
  const updateTaskOptions = useStore((state) => state.updateTaskOptions);
  // Taken once: later changes of the task do not overwrite what the user is editing.
  const form = useForm<TaskForm>({ defaultValues: { outputFormat: task.outputFormat, options: { ...task.options } } });
  const outputFormat = useWatch({ control: form.control, name: 'outputFormat' });
  const lossless = useWatch({ control: form.control, name: 'options.lossless' }) === true;
  const capable = isLosslessFormat(outputFormat);

  const submit = form.handleSubmit((values) =>
    updateTaskOptions(task.id, {
      outputFormat: values.outputFormat,
      options: { ...values.options, lossless: isLosslessFormat(values.outputFormat) && values.options.lossless === true },
    }),
  );

  const submitOnEnter = (event: KeyboardEvent<HTMLFormElement>) => {
    const role = (event.target as HTMLElement).getAttribute('role');
    if (event.key === 'Enter' && role && SUBMIT_ON_ENTER_ROLES.has(role)) {
      event.preventDefault();
      event.currentTarget.requestSubmit();
    }
  };

  return (
    <div className="fixed bottom-4 left-4 z-20 w-80 rounded-xl border bg-card px-4 text-card-foreground shadow-lg" data-testid="task-config">
      <Accordion type="single" collapsible defaultValue="configuration">
        <AccordionItem value="configuration">
          <AccordionTrigger>{text('configuration')}</AccordionTrigger>
          <AccordionContent>
            <form className="flex flex-col gap-3" onSubmit={submit} onKeyDown={submitOnEnter}>
              <FieldRow label={text('format')}>
                <span className="text-xs font-medium">{formatLabel(task.input.format)}</span>
                <ArrowRight className="size-3 shrink-0 text-muted-foreground" aria-hidden />
                <Controller
                  control={form.control}
                  name="outputFormat"
                  render={({ field }) => (
                    <OptionSelect
                      value={field.value}
                      options={FORMAT_OPTIONS}
                      width={126}
                      placeholder={text('output_format')}
                      aria-label={text('output_format')}
                      onChange={(format) => {
                        field.onChange(format);
                        if (!isLosslessFormat(format)) form.setValue('options.lossless', false);
                      }}
                    />
                  )}
                />
              </FieldRow>
              <FieldRow label={text('quality')}>
                <Controller
                  control={form.control}
                  name="options.quality"
                  render={({ field }) => <QualitySlider value={field.value} onChange={field.onChange} disabled={lossless} />}
                />
              </FieldRow>
              <FieldRow label={text('lossless')}>
                <Controller
                  control={form.control}
                  name="options.lossless"
                  render={({ field }) => (
                    <Checkbox
                      checked={capable && field.value === true}
                      disabled={!capable}
                      aria-label={text('lossless')}
                      onCheckedChange={(checked) => field.onChange(checked === true)}
                    />
                  )}
                />
              </FieldRow>
              <FieldRow label={text('resize')} stacked>
                <Controller
                  control={form.control}
                  name="options.resize"
                  render={({ field }) => <ResizePicker value={field.value ?? null} onChange={field.onChange} />}
                />
              </FieldRow>
              <FieldRow label={text('preserve_exif')}>
                <Controller
                  control={form.control}
                  name="options.preserve_metadata"
                  render={({ field }) => (
                    <Switch checked={field.value ?? true} aria-label={text('preserve_exif')} onCheckedChange={field.onChange} />
                  )}
                />
              </FieldRow>
              <Button type="submit" variant="outline" className="mt-1 w-full">
                {text('regenerate')}
              </Button>
            </form>
          </AccordionContent>
        </AccordionItem>
      </Accordion>
    </div>
  );
}
