// @vitest-environment node
import { readFileSync, readdirSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { Translation, langTextMap } from '@/i18n';

const LANGUAGES = ['ar', 'de', 'en', 'es', 'fr', 'hr', 'it', 'ja', 'ko', 'nl', 'sr', 'sv', 'zh'];
const TEMPLATES: Record<string, string[]> = {
  reduced_by: ['{0}'],
  analyzing: ['{0}'],
  images_saved: ['{0}'],
  images_skipped: ['{0}'],
  transform_to: ['{0}'],
  save_kept_one: ['{0}', '{1}'],
  save_kept_many: ['{0}', '{1}'],
};

describe('translation table', () => {
  test('thirteen languages hold the same 113 keys, none empty, with their placeholders exactly in the seven templates', () => {
    expect(Object.keys(langTextMap).sort()).toEqual(LANGUAGES);
    const keys = Object.keys(langTextMap.en!).sort();
    expect(keys).toHaveLength(113);
    for (const language of LANGUAGES) {
      const map = langTextMap[language]!;
      expect(Object.keys(map).sort(), language).toEqual(keys);
      for (const key of keys) {
        const text = map[key]!;
        expect(text, `${language}.${key}`).not.toBe('');
        expect((text.match(/\{\d+\}/g) ?? []).sort(), `${language}.${key}`).toEqual(TEMPLATES[key] ?? []);
      }
    }
  });

  test('other languages are translated, not copies of English', () => {
    for (const language of LANGUAGES.filter((language) => language !== 'en')) {
      expect(langTextMap[language]!.drag_here, language).not.toBe(langTextMap.en!.drag_here);
    }
  });
});

describe("the backend's translation files", () => {
  // The menu and the close dialog read these; the page shows the same keys and must word them alike.
  const BACKEND_KEYS = ['file', 'open', 'open_dir', 'save', 'save_new_file', 'save_to_dir', 'visit', 'conform_exit', 'conform_exit_explain', 'confirm', 'cancel'];
  const dir = new URL('../../../resources/i18n/', import.meta.url);

  test('one file per language of the table', () => {
    expect(readdirSync(dir).sort()).toEqual(LANGUAGES.map((language) => `${language}.json`));
  });

  test.each(LANGUAGES)('%s holds the eleven backend keys with the texts of the page', (language) => {
    const file = JSON.parse(readFileSync(new URL(`${language}.json`, dir), 'utf8')) as Record<string, string>;
    const page = Object.fromEntries(BACKEND_KEYS.map((key) => [key, langTextMap[language]![key]]));
    expect(file).toEqual(page);
    // One ellipsis character, never three dots.
    expect(Object.values(file).filter((text) => text.includes('...'))).toEqual([]);
  });
});

describe('setLocale and text', () => {
  test.each([
    ['en-US', 'Drop images or folders here', 2],
    ['en', 'Drop images or folders here', 3],
    ['de-AT', 'Bilder oder Ordner hier ablegen', 2],
    ['zh-CN', '将图片或文件夹拖放到这里', 2],
    ['zh_TW', '将图片或文件夹拖放到这里', 2],
    ['zh-Hans-CN', '将图片或文件夹拖放到这里', 2],
    ['pt-BR', 'Drop images or folders here', 1],
    // Language keys are compared exactly.
    ['DE', 'Drop images or folders here', 1],
  ])('%s shows %j from %i maps', (tag, expected, maps) => {
    const translation = new Translation(langTextMap, tag);
    expect(translation.text('drag_here')).toBe(expected);
    expect(translation.textMaps).toHaveLength(maps);
  });

  test('a missing or empty text falls through to the next language, then to the key', () => {
    const translation = new Translation({ zh: { a: '', b: '乙' }, en: { a: 'A', c: 'C' } }, 'zh-CN');
    expect(['a', 'b', 'c', 'nowhere'].map((key) => translation.text(key))).toEqual(['A', '乙', 'C', 'nowhere']);
  });
});

describe('textTpl', () => {
  const english = new Translation(langTextMap, 'en');

  test('fills the placeholders', () => {
    expect(english.textTpl('reduced_by', [42])).toBe('-42%');
    expect(english.textTpl('images_saved', ['3'])).toBe('Images saved: 3');
  });

  test('each argument works on the result of the one before; replacement patterns stay literal', () => {
    const translation = new Translation({ en: { t: '{0} and {1} and {0}' } }, 'en');
    expect(translation.textTpl('t', ['<{1}>', 'x'])).toBe('<x> and x and <x>');
    expect(english.textTpl('analyzing', ["/photos/$&-$1-$'.png"])).toBe("Analyzing /photos/$&-$1-$'.png");
  });
});

describe('percent', () => {
  // The header's pills, the cards' size changes and the quality slider all write percentages this way.
  test.each([
    ['en-US', '-77%', '+5%', '100%'],
    ['de', '-77\u00a0%', '+5\u00a0%', '100\u00a0%'],
    ['fr-FR', '-77\u00a0%', '+5\u00a0%', '100\u00a0%'],
    ['sv', '-77\u00a0%', '+5\u00a0%', '100\u00a0%'],
    ['ja', '-77%', '+5%', '100%'],
    ['ar', '-77%', '+5%', '100%'],
    // Swiss German has no gap of its own, but the page speaks German and writes like its texts.
    ['de-CH', '-77\u00a0%', '+5\u00a0%', '100\u00a0%'],
    // No table for Portuguese: English texts, English percentages.
    ['pt-BR', '-77%', '+5%', '100%'],
  ])('%s writes %j, %j and %j', (tag, smaller, larger, plain) => {
    const translation = new Translation(langTextMap, tag);
    expect([translation.percent(77, '-'), translation.percent('5', '+'), translation.percent(100)]).toEqual([smaller, larger, plain]);
  });

  test("every language writes a reduction as its own reduced_by text does, with a no-break gap", () => {
    for (const language of LANGUAGES) {
      const translation = new Translation(langTextMap, language);
      expect(translation.percent(42, '-'), language).toBe(translation.textTpl('reduced_by', [42]).replace(' ', '\u00a0'));
    }
  });
});
