// The settings editor: conversion profiles, the skip rule and the new-name suffix in one view, theme and close
// confirmation in the other. Profile and skip-rule edits stay in the form until saved; the suffix, the theme
// and the close confirmation are stored the moment they change.
import { Images, Plus, Settings, Trash2 } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { Controller, useFieldArray, useForm, useWatch, type Control, type UseFormReturn } from 'react-hook-form';
import { FormatMultiSelect } from '@/components/format-multi-select';
import { OptionSelect, type SelectOption } from '@/components/option-select';
import { QualitySlider } from '@/components/quality-slider';
import { ResizePicker } from '@/components/resize-picker';
import { SlidePanel } from '@/components/slide-panel';
import { TooltipButton } from '@/components/tooltip-button';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { Input } from '@/components/ui/input';
import { Sidebar, SidebarGroup, SidebarGroupLabel, SidebarMenu, SidebarMenuButton, SidebarProvider } from '@/components/ui/sidebar';
import { Switch } from '@/components/ui/switch';
import { text } from '@/i18n';
import { ALL_FORMATS, formatLabel, isLosslessProfile, isUsableNameSuffix, OUTPUT_FORMATS, SAME_FORMAT } from '@/lib/formats';
import { nextInputFormats, normaliseRatio, shownInputFormats } from '@/lib/profile-form';
import { cn } from '@/lib/utils';
import type { AppOptions, AppTheme, GlobalDefaultOptions, ImageFormat, SkipSaveType } from '@/lib/types';
import { useStore } from '@/store';

type SettingsView = 'optimize' | 'general';

/** The ratio field holds its text while it is being typed. */
type SettingsForm = Omit<AppOptions, 'skipSaveMinRatio'> & { skipSaveMinRatio: number | string };

const VIEWS: readonly { view: SettingsView; labelKey: string; icon: ReactNode }[] = [
  { view: 'optimize', labelKey: 'conversion_settings', icon: <Images /> },
  { view: 'general', labelKey: 'general', icon: <Settings /> },
];

const INPUT_FORMAT_OPTIONS: readonly SelectOption[] = [ALL_FORMATS, ...OUTPUT_FORMATS].map((value) => ({ value, label: formatLabel(value) }));
const OUTPUT_FORMAT_OPTIONS: readonly SelectOption[] = [SAME_FORMAT, ...OUTPUT_FORMATS].map((value) => ({ value, label: formatLabel(value) }));

const NEW_PROFILE: GlobalDefaultOptions = { inputFormats: [], outputFormat: null, options: { quality: 75 } };

const CLOSE_AFTER_MS = 300;

const SUFFIX_MESSAGE_ID = 'new-file-name-suffix-message';

export function SettingsPanel() {
  const visible = useStore((state) => state.appOptionsVisible);
  const setAppOptionsVisible = useStore((state) => state.setAppOptionsVisible);
  return (
    <SlidePanel show={visible} onClose={() => setAppOptionsVisible(false)}>
      <SettingsContent />
    </SlidePanel>
  );
}

function SettingsContent() {
  const [view, setView] = useState<SettingsView>('optimize');
  // A working copy taken at each opening.
  const form = useForm<SettingsForm>({ defaultValues: structuredClone(useStore.getState().appOptions) });
  return (
    <SidebarProvider>
      <Sidebar title={text('sidebar')} description={text('sidebar_description')}>
        <SidebarGroup>
          <SidebarGroupLabel>{text('options')}</SidebarGroupLabel>
          <SidebarMenu>
            {VIEWS.map((entry) => (
              <li key={entry.view}>
                <SidebarMenuButton isActive={view === entry.view} onClick={() => setView(entry.view)}>
                  {entry.icon}
                  <span>{text(entry.labelKey)}</span>
                </SidebarMenuButton>
              </li>
            ))}
          </SidebarMenu>
        </SidebarGroup>
      </Sidebar>
      <div className="min-w-0 flex-1 overflow-y-auto">
        <div className="m-8 max-w-[520px] rounded-xl border bg-card p-6 text-card-foreground shadow-xs" data-view={view}>
          {view === 'optimize' ? <OptimizeView form={form} /> : <GeneralView />}
        </div>
      </div>
    </SidebarProvider>
  );
}

function Field({ label, description, children }: { label: string; description?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-2">
      <span className="text-sm font-medium">{label}</span>
      {children}
      {description && <p className="text-xs text-muted-foreground">{keepHyphenatedWords(description)}</p>}
    </div>
  );
}

/** Words with a hyphen ("-new", "a-new.png") stay on one line: a break after their hyphen reads as a cut. */
function keepHyphenatedWords(description: string): ReactNode[] {
  return description
    .split(/(\S*-\S*)/)
    .map((part, index) => (index % 2 === 1 ? <span key={index} className="whitespace-nowrap">{part}</span> : part));
}

function OptimizeView({ form }: { form: UseFormReturn<SettingsForm> }) {
  const { control } = form;
  const profiles = useFieldArray({ control, name: 'globalDefaultOptions' });
  const skipSaveType = useWatch({ control, name: 'skipSaveType' });
  const updateAppOptions = useStore((state) => state.updateAppOptions);
  const setAppOptionsVisible = useStore((state) => state.setAppOptionsVisible);

  const store = (reapply: boolean) => {
    const values = form.getValues();
    console.log('formValue', values);
    const { appTheme: _theme, confirmOnClose: _confirm, ...edited } = values;
    updateAppOptions(
      { ...edited, skipSaveMinRatio: normaliseRatio(edited.skipSaveMinRatio), newFileNameSuffix: edited.newFileNameSuffix ?? '' },
      reapply,
    );
    setTimeout(() => setAppOptionsVisible(false), CLOSE_AFTER_MS);
  };

  const skipOptions: SelectOption<SkipSaveType>[] = [
    { value: 'NONE', label: text('skip_none') },
    { value: 'SAME_FORMAT', label: text('same_format') },
    { value: 'ALL', label: text('all_formats') },
  ];

  return (
    <div className="flex flex-col gap-6">
      <h2 className="text-lg font-semibold">{text('conversion_profiles')}</h2>
      <div className="flex flex-col gap-4">
        {profiles.fields.map((profile, index) => (
          <ProfileCard key={profile.id} index={index} form={form} onRemove={() => profiles.remove(index)} />
        ))}
        <Button type="button" variant="ghost" className="self-start" onClick={() => profiles.append(structuredClone(NEW_PROFILE))}>
          <Plus />
          {text('add_conversion_profile')}
        </Button>
      </div>
      <Field label={text('skip_oversized')}>
        <Controller
          control={control}
          name="skipSaveType"
          render={({ field }) => (
            <OptionSelect value={field.value} onChange={field.onChange} options={skipOptions} width={200} placeholder={text('skip_method')} aria-label={text('skip_oversized')} />
          )}
        />
      </Field>
      {skipSaveType !== 'NONE' && (
        <Field label={text('skip_ratio')}>
          <Controller
            control={control}
            name="skipSaveMinRatio"
            render={({ field }) => (
              <Input
                type="number"
                step={0.1}
                className="w-[200px]"
                aria-label={text('skip_ratio')}
                value={field.value ?? ''}
                onChange={(event) => field.onChange(event.target.value)}
                onBlur={() => field.onChange(normaliseRatio(field.value))}
              />
            )}
          />
        </Field>
      )}
      <Field label={text('new_file_name_suffix')} description={text('new_file_name_suffix_description')}>
        <Controller
          control={control}
          name="newFileNameSuffix"
          render={({ field }) => {
            // Stored all the same: only saving under a new name refuses it, and it says so here beforehand.
            const usable = isUsableNameSuffix(field.value);
            return (
              <>
                <Input
                  className={cn('w-[200px]', !usable && 'border-destructive-foreground')}
                  placeholder="-new"
                  aria-label={text('new_file_name_suffix')}
                  aria-invalid={!usable}
                  aria-errormessage={usable ? undefined : SUFFIX_MESSAGE_ID}
                  value={field.value ?? ''}
                  onChange={(event) => {
                    field.onChange(event.target.value);
                    updateAppOptions({ newFileNameSuffix: event.target.value });
                  }}
                />
                {!usable && (
                  <p id={SUFFIX_MESSAGE_ID} role="alert" className="text-xs text-destructive-foreground">
                    {text('new_file_name_suffix_invalid')}
                  </p>
                )}
              </>
            );
          }}
        />
      </Field>
      <div className="flex gap-2 border-t pt-5">
        <Button type="button" onClick={() => store(false)}>
          {text('save')}
        </Button>
        <Button type="button" variant="secondary" onClick={() => store(true)}>
          {text('apply_now')}
        </Button>
      </div>
    </div>
  );
}

function ProfileCard({ index, form, onRemove }: { index: number; form: UseFormReturn<SettingsForm>; onRemove(): void }) {
  const control: Control<SettingsForm> = form.control;
  const path = `globalDefaultOptions.${index}` as const;
  const profile = useWatch({ control, name: path });
  const capable = isLosslessProfile(profile?.inputFormats ?? [], profile?.outputFormat ?? null);
  const lossless = profile?.options?.lossless === true;

  // A change that leaves the profile unable to be lossless switches lossless off.
  const settleLossless = () => {
    const current = form.getValues(path);
    if (!isLosslessProfile(current.inputFormats, current.outputFormat ?? null)) form.setValue(`${path}.options.lossless`, false);
  };

  return (
    <section className="relative flex flex-col gap-4 rounded-lg border bg-background/50 p-4" data-testid="profile-card">
      <TooltipButton
        tooltip={text('delete_conversion_profile')}
        variant="ghost"
        size="icon"
        className="absolute top-2 right-2 size-8 text-muted-foreground hover:text-destructive-foreground"
        onClick={onRemove}
      >
        <Trash2 />
      </TooltipButton>
      <Field label={text('input_formats')}>
        <Controller
          control={control}
          name={`${path}.inputFormats`}
          render={({ field }) => (
            <FormatMultiSelect
              value={shownInputFormats(field.value)}
              options={INPUT_FORMAT_OPTIONS}
              aria-label={text('input_formats')}
              onChange={(selection) => {
                field.onChange(nextInputFormats(field.value, selection));
                settleLossless();
              }}
            />
          )}
        />
      </Field>
      <Field label={text('output_format')}>
        <Controller
          control={control}
          name={`${path}.outputFormat`}
          render={({ field }) => (
            <OptionSelect
              value={field.value ?? SAME_FORMAT}
              options={OUTPUT_FORMAT_OPTIONS}
              width={200}
              placeholder={text('output_format')}
              aria-label={text('output_format')}
              onChange={(value) => {
                field.onChange(value === SAME_FORMAT ? null : (value as ImageFormat));
                settleLossless();
              }}
            />
          )}
        />
      </Field>
      <Field label={text('quality')} description={text('quality_description')}>
        <div className="flex items-center gap-3">
          <Controller
            control={control}
            name={`${path}.options.quality`}
            render={({ field }) => <QualitySlider value={field.value} onChange={field.onChange} disabled={lossless} />}
          />
          <Controller
            control={control}
            name={`${path}.options.lossless`}
            render={({ field }) => (
              <label className="ml-2 flex items-center gap-2 text-sm">
                <Checkbox
                  checked={capable && field.value === true}
                  disabled={!capable}
                  onCheckedChange={(checked) => field.onChange(checked === true)}
                />
                <span className={capable ? undefined : 'opacity-50'}>{text('lossless')}</span>
              </label>
            )}
          />
        </div>
      </Field>
      <Field label={text('resize')}>
        <Controller
          control={control}
          name={`${path}.options.resize`}
          render={({ field }) => <ResizePicker value={field.value ?? null} onChange={field.onChange} />}
        />
      </Field>
      <Field label={text('preserve_exif')}>
        <Controller
          control={control}
          name={`${path}.options.preserve_metadata`}
          render={({ field }) => <Switch checked={field.value ?? true} aria-label={text('preserve_exif')} onCheckedChange={field.onChange} />}
        />
      </Field>
    </section>
  );
}

function GeneralView() {
  const appTheme = useStore((state) => state.appOptions.appTheme);
  const confirmOnClose = useStore((state) => state.appOptions.confirmOnClose);
  const updateAppOptions = useStore((state) => state.updateAppOptions);
  const themeOptions: SelectOption<AppTheme>[] = [
    { value: 'light', label: text('light') },
    { value: 'dark', label: text('dark') },
    { value: 'system', label: text('follow_system') },
  ];
  return (
    <div className="flex flex-col gap-6">
      <Field label={text('theme_color')}>
        <OptionSelect
          value={appTheme}
          onChange={(theme) => updateAppOptions({ appTheme: theme })}
          options={themeOptions}
          width={200}
          placeholder={text('theme_color')}
          aria-label={text('theme_color')}
        />
      </Field>
      <Field label={text('confirm_on_close')} description={text('confirm_on_close_description')}>
        <Switch
          checked={confirmOnClose ?? true}
          aria-label={text('confirm_on_close')}
          onCheckedChange={(checked) => updateAppOptions({ confirmOnClose: checked })}
        />
      </Field>
    </div>
  );
}
