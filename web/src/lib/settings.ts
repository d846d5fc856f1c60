// Loading the settings at start, with a one-time conversion of the settings an older page kept in its local
// storage under the key `vostrane`.
import type { Commands } from '@/lib/commands';
import type { AppOptions, GlobalDefaultOptions, ImageFormat, OptimizeOptions } from '@/lib/types';

export const OLD_SETTINGS_KEY = 'vostrane';

interface OldProfile {
  inputFormats?: string[] | null;
  outputFormat?: string | null;
  options?: OptimizeOptions | null;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function convertOldProfile(profile: OldProfile): GlobalDefaultOptions {
  const outputFormat = profile.outputFormat;
  return {
    inputFormats: (profile.inputFormats ?? []).filter((format) => format !== '*') as ImageFormat[],
    outputFormat: outputFormat == null || outputFormat === '__SAME__' ? null : (outputFormat as ImageFormat),
    options: profile.options ?? {},
  };
}

/** The older page's settings, converted to the current record; undefined when there are none. */
export function readOldSettings(storage: Pick<Storage, 'getItem'>): Partial<AppOptions> | undefined {
  const text = storage.getItem(OLD_SETTINGS_KEY);
  if (!text) return undefined;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  const old = isObject(parsed) && isObject(parsed.state) ? parsed.state.appOptions : undefined;
  if (!isObject(old)) return undefined;
  const converted: Record<string, unknown> = { ...old };
  if (Array.isArray(old.globalDefaultOptions)) {
    converted.globalDefaultOptions = (old.globalDefaultOptions as OldProfile[]).map(convertOldProfile);
  }
  return converted as Partial<AppOptions>;
}

/**
 * Backend settings win; without them the old local settings are converted once (written to the backend, then
 * the old key removed). A failure keeps the defaults and leaves the old key for the next start.
 */
export async function loadSettings(
  commands: Pick<Commands, 'get_app_options' | 'set_app_options'>,
  storage: Pick<Storage, 'getItem' | 'removeItem'>,
  defaults: AppOptions,
  hydrate: (options: Partial<AppOptions> | null) => void,
): Promise<void> {
  try {
    let answer: Partial<AppOptions> | null = await commands.get_app_options();
    if (answer === null) {
      const old = readOldSettings(storage);
      if (old) {
        answer = old;
        await commands.set_app_options({ options: { ...defaults, ...old } });
        storage.removeItem(OLD_SETTINGS_KEY);
      }
    }
    hydrate(answer);
  } catch (error) {
    console.error('Failed to initialize app options', error);
  }
}
