// The page speaks the user's language: German and Japanese texts, and English for a language the page has
// no table for (Brazilian Portuguese).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { repoRoot, startApp } from "../lib/harness.mjs";
import { pageReady, screenshot, showsRealPage, STAND_IN_PAGE } from "../lib/page.mjs";

const table = JSON.parse(readFileSync(path.join(repoRoot, "web/src/i18n/table.json"), "utf8"));

for (const [language, tableKey] of [
  ["de", "de"],
  ["ja", "ja"],
  ["pt_BR", "en"],
]) {
  test(`a page in ${language} shows the ${tableKey} texts`, async (t) => {
    const app = await startApp({ env: { LANGUAGE: language }, ready: pageReady });
    try {
      if (!(await showsRealPage(app))) return t.skip(STAND_IN_PAGE);
      const texts = await app.execute(() => ({
        files: document.querySelector("header nav button")?.getAttribute("aria-label"),
        hint: document.querySelector("main")?.textContent.trim(),
      }));
      assert.deepEqual(texts, { files: table[tableKey].select_files, hint: table[tableKey].drag_here });
      await screenshot(app, `language-${language}`);
    } finally {
      await app.stop();
    }
  });
}
