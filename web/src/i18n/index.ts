// The page's own translation table (thirteen languages, one JSON text parsed once) and the lookups every
// screen uses. The lookup order is chosen once, from the webview's language, when the script loads.
import tableText from '@/i18n/table.json?raw';
import { percentFormat, type PercentText } from '@/lib/percent';

export type TextMap = Readonly<Record<string, string>>;
export type LangTextMap = Readonly<Record<string, TextMap>>;

export class Translation {
  readonly langTextMap: LangTextMap;
  textMaps: TextMap[] = [];
  /** Percentages in the rule of the language the texts come from first, so that they read like the texts. */
  percent!: PercentText;

  constructor(langTextMap: LangTextMap, languageTag: string) {
    this.langTextMap = langTextMap;
    this.setLocale(languageTag);
  }

  /** Lookup order: the whole tag, its first part, then English; only languages the table holds. */
  setLocale(languageTag: string): void {
    const firstPart = languageTag.split(/[-_]/)[0] ?? languageTag;
    const found = [languageTag, firstPart, 'en'].filter((candidate) => Object.hasOwn(this.langTextMap, candidate));
    this.textMaps = found.map((candidate) => this.langTextMap[candidate]!);
    this.percent = percentFormat(found[0] ?? 'en');
  }

  /** The first non-empty text for the key in lookup order, else the key itself. */
  text(key: string): string {
    for (const map of this.textMaps) {
      const value = Object.hasOwn(map, key) ? map[key] : undefined;
      if (value) return value;
    }
    return key;
  }

  /** The key's text with {0}, {1}, ... filled in order; each step works on the previous step's result. */
  textTpl(key: string, args: readonly (string | number)[]): string {
    let result = this.text(key);
    args.forEach((arg, index) => {
      const value = String(arg);
      // A replacer function, so `$&` or `$1` in a file name is shown as it is.
      result = result.replaceAll(`{${index}}`, () => value);
    });
    return result;
  }
}

export const langTextMap: LangTextMap = JSON.parse(tableText) as LangTextMap;

export const i18n = new Translation(langTextMap, typeof navigator === 'undefined' ? 'en' : navigator.language);

export const text = (key: string): string => i18n.text(key);
export const textTpl = (key: string, args: readonly (string | number)[]): string => i18n.textTpl(key, args);
export const percent: PercentText = (figure, sign) => i18n.percent(figure, sign);
