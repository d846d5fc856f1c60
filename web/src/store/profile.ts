// Gives a new task its output format and options from the user's conversion profiles.
import type { AppOptions, ImageFormat } from '@/lib/types';
import type { TaskChoice } from '@/store/types';

/** The first profile whose input formats are empty or hold `format` wins; none keeps the format at quality 75. */
export function chooseProfile(format: ImageFormat, settings: AppOptions): TaskChoice {
  const profile = (settings.globalDefaultOptions ?? []).find(
    (candidate) => candidate.inputFormats.length === 0 || candidate.inputFormats.includes(format),
  );
  if (!profile) return { outputFormat: format, options: { indexed: false, quality: 75 } };
  return { outputFormat: profile.outputFormat ?? format, options: profile.options };
}
