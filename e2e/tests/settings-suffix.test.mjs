// A new-name suffix that no file name can hold ("/" in it) is only a setting: typing one keeps every other
// setting stored and in effect across a restart, the field says in the user's language that it cannot be
// used, and a save under a new name is refused with that reason and writes nothing.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { Key } from "webdriverio";

import { makeDirs, repoRoot, sleep, startApp, waitFor } from "../lib/harness.mjs";
import {
  chooseOption,
  elementByText,
  makeImage,
  pageReady,
  recordToasts,
  screenshot,
  settledTasks,
  showsRealPage,
  STAND_IN_PAGE,
  waitForToast,
} from "../lib/page.mjs";

const table = JSON.parse(readFileSync(path.join(repoRoot, "web/src/i18n/table.json"), "utf8"));

const storedSettings = (dirs) => {
  try {
    return JSON.parse(readFileSync(dirs.settings, "utf8"));
  } catch {
    return null;
  }
};

// Every entry under `dir`, folders included, as paths relative to it.
const entriesUnder = (dir) => readdirSync(dir, { recursive: true }).map(String).sort();

// A folder with one small gradient made by ImageMagick's convert, given at launch so that the page has a task.
function folderWithImage(dirs) {
  const folder = path.join(dirs.files, "photos");
  makeImage(path.join(folder, "photo.png"), { size: "90x60", spec: "gradient:teal-white" });
  return folder;
}

async function openSettingsView(app, texts, view) {
  await app.browser.$(`button[aria-label="${texts.open_settings}"]`).click();
  await (await elementByText(app, "button", texts[view])).click();
}

// The suffix field brought into view, and the message under it (null when none is shown).
async function suffixField(app, texts) {
  const field = await app.browser.$(`input[aria-label="${texts.new_file_name_suffix}"]`);
  await field.scrollIntoView({ block: "center" });
  const message = await app.execute((id) => {
    const input = document.querySelector(`input[aria-label="${id}"]`);
    const shown = document.getElementById(input.getAttribute("aria-errormessage") ?? "");
    return { invalid: input.getAttribute("aria-invalid"), message: shown?.textContent ?? null };
  }, texts.new_file_name_suffix);
  return { field, ...message };
}

test('typing "a/b" as the suffix keeps the theme and the close confirmation stored across a restart', async (t) => {
  const en = table.en;
  const dirs = await makeDirs();
  const folder = folderWithImage(dirs);
  let app = await startApp({ dirs, args: [folder], ready: pageReady });
  try {
    if (!(await showsRealPage(app))) return t.skip(STAND_IN_PAGE);
    await settledTasks(app, 1);
    await openSettingsView(app, en, "conversion_settings");
    const { field } = await suffixField(app, en);
    await field.click();
    await app.browser.keys(["a", "/", "b"]);
    await waitFor(() => storedSettings(dirs)?.newFileNameSuffix === "a/b", { what: 'the suffix "a/b" in options.json' });
    const shown = await suffixField(app, en);
    assert.deepEqual({ invalid: shown.invalid, message: shown.message }, { invalid: "true", message: en.new_file_name_suffix_invalid });
    await screenshot(app, "settings-suffix-refused-light");

    await (await elementByText(app, "button", en.general)).click();
    await chooseOption(app, en.theme_color, en.dark);
    await app.browser.$(`button[role="switch"][aria-label="${en.confirm_on_close}"]`).click();
    const stored = await waitFor(
      () => {
        const settings = storedSettings(dirs);
        return settings?.appTheme === "dark" && settings.confirmOnClose === false && settings;
      },
      { what: "the theme and the close confirmation in options.json" },
    );
    assert.equal(stored.newFileNameSuffix, "a/b");

    // Tasks are in hand, and closing no longer asks.
    await app.requestClose();
    await app.waitForExit();
    assert.deepEqual(app.dialogRequests().filter((request) => request.kind === "message"), []);
    await app.stop();

    app = await startApp({ dirs, ready: pageReady });
    const restored = await app.execute(() => {
      const { newFileNameSuffix, appTheme, confirmOnClose } = window.DEV.useStore.getState().appOptions;
      return { newFileNameSuffix, appTheme, confirmOnClose, dark: document.documentElement.classList.contains("dark") };
    });
    assert.deepEqual(restored, { newFileNameSuffix: "a/b", appTheme: "dark", confirmOnClose: false, dark: true });
    await openSettingsView(app, en, "conversion_settings");
    const again = await suffixField(app, en);
    assert.equal(await again.field.getValue(), "a/b");
    assert.equal(again.message, en.new_file_name_suffix_invalid);
    await screenshot(app, "settings-suffix-refused-dark");

    // Mending the suffix takes the message away.
    await again.field.click();
    // One key a call: within one call, a key repeated after itself reached the page only once.
    for (const key of [Key.End, Key.Backspace, Key.Backspace, Key.Backspace, "-", "s"]) await app.browser.keys(key);
    await waitFor(() => storedSettings(dirs)?.newFileNameSuffix === "-s", { what: 'the suffix "-s" in options.json' });
    assert.deepEqual((await suffixField(app, en)).message, null);
  } finally {
    await app.stop();
  }
});

test('a settings file holding the suffix "../x" starts, stores later changes, and refuses a new-name save in German', async (t) => {
  const de = table.de;
  const dirs = await makeDirs();
  const folder = folderWithImage(dirs);
  mkdirSync(path.dirname(dirs.settings), { recursive: true });
  writeFileSync(dirs.settings, JSON.stringify({ newFileNameSuffix: "../x", appTheme: "light" }));
  const app = await startApp({ dirs, args: [folder], env: { LANGUAGE: "de" }, ready: pageReady });
  try {
    if (!(await showsRealPage(app))) return t.skip(STAND_IN_PAGE);
    await settledTasks(app, 1);
    assert.equal(await app.execute(() => window.DEV.useStore.getState().appOptions.newFileNameSuffix), "../x");
    await recordToasts(app);
    const before = entriesUnder(dirs.files);

    await app.browser.$(`button[aria-label="${de.save_completed}"]`).click();
    await (await elementByText(app, '[role="menuitem"]', de.save_new_file)).click();
    const refused = await waitForToast(app, 0, (toast) => toast.title === de.save_failed, "the refusal");
    assert.equal(refused.description, de.new_file_name_suffix_invalid);
    await screenshot(app, "save-refused-suffix-de");
    await sleep(500);
    assert.deepEqual(entriesUnder(dirs.files), before, "nothing was written");

    await openSettingsView(app, de, "general");
    await chooseOption(app, de.theme_color, de.dark);
    await waitFor(() => storedSettings(dirs)?.appTheme === "dark", { what: "the theme in options.json" });
    assert.equal(storedSettings(dirs).newFileNameSuffix, "../x");

    await (await elementByText(app, "button", de.conversion_settings)).click();
    const shown = await suffixField(app, de);
    assert.equal(shown.message, de.new_file_name_suffix_invalid);
    await screenshot(app, "settings-suffix-refused-de-dark");
  } finally {
    await app.stop();
  }
});
