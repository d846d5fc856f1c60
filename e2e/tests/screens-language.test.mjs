// The page speaks the user's language: German and Japanese texts, and English for a language the page has
// no table for (Brazilian Portuguese); a German page with a task, its form and the settings shows no English
// word, cuts no select's label and writes its percentages one way.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { makeDirs, repoRoot, sleep, startApp } from "../lib/harness.mjs";
import { cardOf, elementByText, makeImage, pageReady, screenshot, settledTasks, showsRealPage, STAND_IN_PAGE } from "../lib/page.mjs";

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

// Every text a person sees or hears: text on screen, accessible labels and placeholders.
const shownTexts = (app) =>
  app.execute(() => {
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.textContent.trim() && node.parentElement.getClientRects().length > 0) texts.push(node.textContent.trim());
    }
    for (const element of document.querySelectorAll("[aria-label], [placeholder], [title]")) {
      for (const name of ["aria-label", "placeholder", "title"]) if (element.hasAttribute(name)) texts.push(element.getAttribute(name));
    }
    return texts;
  });

// Labels of selects that do not fit their trigger, even on two lines.
const cutSelectLabels = (app) =>
  app.execute(() =>
    Array.from(document.querySelectorAll('button[role="combobox"] > span'))
      .filter((span) => span.scrollWidth > span.clientWidth + 1 || span.scrollHeight > span.clientHeight + 1)
      .map((span) => span.textContent),
  );

test("a German page with a task, its form and the settings shows no English text, cuts no select label and writes percentages one way", async (t) => {
  const dirs = await makeDirs();
  const folder = path.join(dirs.files, "bilder");
  // A small gradient written by ImageMagick's convert.
  makeImage(path.join(folder, "foto.png"));
  const app = await startApp({ dirs, args: [folder], env: { LANGUAGE: "de" }, ready: pageReady });
  try {
    if (!(await showsRealPage(app))) return t.skip(STAND_IN_PAGE);
    const [task] = await settledTasks(app, 1);
    // English texts that German words differently; format names and the like read the same in both.
    const englishOnly = new Set(Object.keys(table.en).filter((key) => table.en[key] !== table.de[key]).map((key) => table.en[key]));
    const english = new Set();
    const look = async (name) => {
      for (const text of await shownTexts(app)) if (englishOnly.has(text)) english.add(`${name}: ${text}`);
      assert.deepEqual(await cutSelectLabels(app), [], `cut select labels in ${name}`);
      await screenshot(app, `language-de-${name}`);
    };
    await look("main");
    // The card's size change and the header's two pills write "%" alike, after a no-break space in German.
    const percents = await app.execute(() => [
      document.querySelector("[data-task-id] [data-tone]").textContent,
      ...Array.from(document.querySelectorAll('[data-testid$="-figures"] > span:last-child'), (pill) => pill.textContent),
    ]);
    assert.equal(percents.length, 3);
    for (const shown of percents) assert.match(shown, /^-?\d+\u00a0%$/);
    await (await cardOf(app, task.id)).$('[data-testid="task-name"]').click();
    await app.browser.$('[data-testid="task-config"]').waitForDisplayed({ timeout: 5000 });
    await sleep(400);
    await look("task-form");
    await app.execute(() => window.DEV.useStore.getState().setActiveTaskId(null));
    await sleep(400);
    await app.browser.$(`button[aria-label="${table.de.open_settings}"]`).click();
    await sleep(400);
    await look("settings");
    await (await elementByText(app, "button", table.de.general)).click();
    await look("settings-general");
    assert.deepEqual([...english], []);
  } finally {
    await app.stop();
  }
});
