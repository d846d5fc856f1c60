// Tasks whose output format the page does not offer (a same-format profile on TIFF, BMP and PNM inputs) take
// a format from the card and from the task form; in both themes every state of the form's controls can be told
// from the card behind it, and the icon of the save menu's highlighted entry from its highlight, measured on
// the pixels of the real window, and a card's Save control from its highlight under the pointer.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { makeDirs, sleep, startApp, waitFor } from "../lib/harness.mjs";
import {
  boxIn,
  cardOf,
  chooseOption,
  contrastIn,
  cssContrast,
  elementByText,
  makeImage,
  overLeftEdge,
  pageReady,
  screenshot,
  settledTasks,
  showsRealPage,
  STAND_IN_PAGE,
  tasks,
} from "../lib/page.mjs";

let app;
let realPage = false;

before(async () => {
  const dirs = await makeDirs();
  const folder = path.join(dirs.files, "scans");
  // Small gradients written by ImageMagick's convert in the three formats the page cannot write.
  makeImage(path.join(folder, "a-scan.tiff"), { spec: "gradient:gold-brown" });
  makeImage(path.join(folder, "b-scan.bmp"), { spec: "gradient:teal-navy" });
  makeImage(path.join(folder, "c-scan.pnm"), { spec: "gradient:pink-purple" });
  // One profile for every input that keeps its format, and the dark theme from the start.
  mkdirSync(path.dirname(dirs.settings), { recursive: true });
  writeFileSync(
    dirs.settings,
    JSON.stringify({
      skipSaveType: "NONE",
      skipSaveMinRatio: 1,
      newFileNameSuffix: "",
      globalDefaultOptions: [{ inputFormats: [], outputFormat: null, options: { quality: 75 } }],
      appTheme: "dark",
      confirmOnClose: true,
    }),
  );
  app = await startApp({ dirs, args: [folder], ready: pageReady });
  realPage = await showsRealPage(app);
  if (realPage) await settledTasks(app, 3, 120000);
});

after(async () => {
  await app?.stop();
});

const taskIn = async (format) => (await tasks(app)).find((task) => task.format === format);

const boxOf = (selector) => boxIn(app, selector);

// Boxes that reach a few pixels over an edge of a control, so that they hold both its edge and the card.
const overRightEdge = (box) => ({ x: box.x + box.width - 4, y: box.y + box.height / 2 - 1, width: 8, height: 2 });
// The inside of a control, without its border.
const inside = (box, by = 3) => ({ x: box.x + by, y: box.y + by, width: box.width - 2 * by, height: box.height - 2 * by });

async function shotOf(name) {
  return (await screenshot(app, name)).page;
}

async function useTheme(theme) {
  await app.execute((value) => window.DEV.useStore.getState().updateAppOptions({ appTheme: value }), theme);
  await waitFor(() => app.execute((dark) => document.documentElement.classList.contains("dark") === dark, theme === "dark"), { what: `the ${theme} theme` });
}

test("a card whose output format is not offered shows none, and every offered format is a change", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const shot = await shotOf("format-select-unoffered-dark");
  for (const format of ["TIFF", "BMP", "PNM"]) {
    const task = await taskIn(format);
    assert.equal(task.outputFormat, format);
    const card = await cardOf(app, task.id);
    const select = await card.$('select[aria-label="Output format"]');
    assert.equal(await select.getValue(), "", `${format}: no offered entry looks chosen`);
    const label = await app.execute((id) => document.querySelector(`[data-task-id="${id}"] select[aria-label="Output format"]`).parentElement.querySelector("span").textContent, task.id);
    assert.equal(label, "");
    const quality = await boxOf(`[data-task-id="${task.id}"] select[aria-label="Quality"]`);
    assert.ok(contrastIn(shot, quality) >= 4.5, `${format}: the quality label can be read`);
  }
  for (const format of ["TIFF", "BMP"]) {
    const task = await taskIn(format);
    await (await cardOf(app, task.id)).$('select[aria-label="Output format"]').selectByAttribute("value", "JPEG");
    await waitFor(async () => (await taskIn(format)).outputFormat === "JPEG", { what: `the ${format} task in JPEG` });
  }
});

test("the task form takes a format for a task whose format it does not offer; its controls stand out in both themes", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const task = await taskIn("PNM");
  await (await cardOf(app, task.id)).$('[data-testid="task-name"]').click();
  const form = '[data-testid="task-config"]';
  await app.browser.$(form).waitForDisplayed({ timeout: 5000 });
  await sleep(400);
  const trigger = `${form} button[role="combobox"][aria-label="Output format"]`;
  assert.equal(await app.execute((sel) => document.querySelector(sel).textContent, trigger), "");
  await chooseOption(app, "Output format", "PNG", form);

  const checkbox = `${form} button[role="checkbox"][aria-label="Lossless"]`;
  const exifSwitch = `${form} button[role="switch"]`;
  const track = `${form} span.grow`;
  const themes = ["dark", "light"];
  const ratios = {};
  for (const theme of themes) {
    await useTheme(theme);
    const shot = await shotOf(`task-form-unchecked-${theme}`);
    const trackBox = await boxOf(track);
    Object.assign(ratios, {
      [`${theme}: unchecked check box edge`]: contrastIn(shot, overLeftEdge(await boxOf(checkbox))),
      [`${theme}: switch on, track edge`]: contrastIn(shot, overLeftEdge(await boxOf(exifSwitch))),
      [`${theme}: switch on, thumb on track`]: contrastIn(shot, inside(await boxOf(exifSwitch), 2)),
      // Quality 75: the right end of the track is empty.
      [`${theme}: empty slider track`]: contrastIn(shot, { x: trackBox.x + trackBox.width - 6, y: trackBox.y - 3, width: 4, height: trackBox.height + 6 }),
      [`${theme}: format select label`]: contrastIn(shot, await boxOf(trigger)),
    });
  }

  await app.browser.$(checkbox).click();
  await app.browser.$(exifSwitch).click();
  await waitFor(() => app.execute((a, b) => document.querySelector(a).dataset.state === "checked" && document.querySelector(b).dataset.state === "unchecked", checkbox, exifSwitch), {
    what: "lossless on and EXIF off",
  });
  for (const theme of themes.toReversed()) {
    await useTheme(theme);
    const shot = await shotOf(`task-form-checked-${theme}`);
    Object.assign(ratios, {
      [`${theme}: checked check box, tick on fill`]: contrastIn(shot, inside(await boxOf(checkbox))),
      [`${theme}: checked check box edge`]: contrastIn(shot, overLeftEdge(await boxOf(checkbox))),
      [`${theme}: switch off, track edge`]: contrastIn(shot, overRightEdge(await boxOf(exifSwitch))),
      [`${theme}: switch off, thumb on track`]: contrastIn(shot, inside(await boxOf(exifSwitch), 2)),
    });
  }
  t.diagnostic(`contrast ratios: ${JSON.stringify(ratios, (_, value) => (typeof value === "number" ? Number(value.toFixed(2)) : value))}`);
  const low = Object.entries(ratios).filter(([part, ratio]) => ratio < (part.endsWith("label") ? 4.5 : 3));
  assert.deepEqual(low, [], `contrast ratios: ${JSON.stringify(ratios)}`);

  await app.browser.$(exifSwitch).click();
  await (await elementByText(app, `${form} button`, "Regenerate")).click();
  const redone = await waitFor(async () => {
    const current = await taskIn("PNM");
    return current.status === "completed" && current.outputFormat === "PNG" && current;
  }, { what: "the task in PNG", timeout: 60000 });
  assert.equal(redone.options.lossless, true);
  await app.execute(() => window.DEV.useStore.getState().setActiveTaskId(null));
});

test("the icon of the save menu's highlighted entry stands 3:1 off the highlight in both themes", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const saveButton = 'button[aria-label="Save completed tasks"]';
  const highlighted = '[role="menuitem"][data-highlighted]';
  // The previous test's task form may still be sliding away over the header.
  await waitFor(
    () =>
      app.execute((sel) => {
        const button = document.querySelector(sel);
        const box = button.getBoundingClientRect();
        return !button.disabled && button.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
      }, saveButton),
    { what: "the save button free to click" },
  );
  const ratios = {};
  for (const theme of ["dark", "light"]) {
    await useTheme(theme);
    await app.browser.$(saveButton).click();
    // The pointer on an entry highlights it, as a user finds it.
    await (await elementByText(app, '[role="menuitem"]', "Save with a new name")).moveTo();
    await app.browser.$(highlighted).waitForDisplayed({ timeout: 5000 });
    const colours = await app.execute((sel) => {
      const entry = document.querySelector(sel);
      return { icon: getComputedStyle(entry.querySelector("svg")).color, highlight: getComputedStyle(entry).backgroundColor };
    }, highlighted);
    const shot = await shotOf(`save-menu-highlight-${theme}`);
    Object.assign(ratios, {
      [`${theme}: icon on the highlight, CSS colours ${colours.icon} on ${colours.highlight}`]: cssContrast(colours.icon, colours.highlight),
      [`${theme}: icon on the highlight, pixels`]: contrastIn(shot, await boxOf(`${highlighted} svg`)),
    });
    await app.browser.keys("Escape");
    await app.browser.$('[role="menu"]').waitForDisplayed({ reverse: true, timeout: 5000 });
  }
  t.diagnostic(`contrast ratios: ${JSON.stringify(ratios, (_, value) => (typeof value === "number" ? Number(value.toFixed(2)) : value))}`);
  assert.deepEqual(Object.entries(ratios).filter(([, ratio]) => ratio < 3), [], `contrast ratios: ${JSON.stringify(ratios)}`);
});

test("a card's Save under the pointer reads 4.5:1 on its highlight in both themes", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const completed = await waitFor(async () => (await tasks(app)).find((task) => task.status === "completed"), { what: "a completed task", timeout: 60000 });
  const control = `[data-task-id="${completed.id}"] button[data-status]`;
  const ratios = {};
  for (const theme of ["dark", "light"]) {
    await useTheme(theme);
    await app.browser.$(control).moveTo();
    const colours = await waitFor(
      () =>
        app.execute((sel) => {
          const button = document.querySelector(sel);
          const style = getComputedStyle(button);
          // Hovered once the highlight is opaque: its colours ease in, through translucent ones.
          return button.matches(":hover") && !/\/|rgba|transparent/.test(style.backgroundColor) && { text: style.color, highlight: style.backgroundColor };
        }, control),
      { what: `the ${theme} highlight under the pointer` },
    );
    const shot = await shotOf(`card-save-hover-${theme}`);
    Object.assign(ratios, {
      [`${theme}: text on the highlight, CSS colours ${colours.text} on ${colours.highlight}`]: cssContrast(colours.text, colours.highlight),
      [`${theme}: text on the highlight, pixels`]: contrastIn(shot, inside(await boxOf(control), 4)),
    });
  }
  await app.browser.$("header").moveTo();
  t.diagnostic(`contrast ratios: ${JSON.stringify(ratios, (_, value) => (typeof value === "number" ? Number(value.toFixed(2)) : value))}`);
  assert.deepEqual(Object.entries(ratios).filter(([, ratio]) => ratio < 4.5), [], `contrast ratios: ${JSON.stringify(ratios)}`);
});
