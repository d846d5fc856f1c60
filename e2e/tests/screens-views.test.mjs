// The comparison view, the task form and the settings panel in the real window, in light and dark; settings
// that survive a restart; the page in other languages.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";

import { sleep, startApp, waitFor } from "../lib/harness.mjs";
import {
  boxIn,
  cardOf,
  chooseOption,
  chooseTheme,
  contrastIn,
  elementByText,
  formatSize,
  makeImage,
  overLeftEdge,
  pageReady,
  screenshot,
  STAND_IN_PAGE,
  startWithFolder,
  tasks,
} from "../lib/page.mjs";

let dirs;
let app;
let realPage = false;
let photo;
let tiff;

before(async () => {
  const makeImages = (folder) => {
    // Larger than the window, so zooming in leaves room to pan.
    photo = makeImage(path.join(folder, "a-photo.png"), { size: "2400x1600", spec: "gradient:skyblue-navy", extra: ["-fill", "white", "-draw", "circle 1200,800 1200,500"] });
    tiff = makeImage(path.join(folder, "b-scan.tiff"), { size: "300x200", spec: "gradient:gold-brown" });
  };
  ({ app, dirs, realPage } = await startWithFolder("views", makeImages, { settle: 2, timeout: 120000 }));
});

after(async () => {
  await app?.stop();
});

// A failed test must not leave its panel over the next test's page.
afterEach(async () => {
  if (!realPage) return;
  await app.execute(() => {
    window.DEV.useStore.getState().setActiveTaskId(null);
    window.DEV.useStore.getState().setAppOptionsVisible(false);
  });
  await sleep(300);
});

const view = () => app.browser.$('[data-testid="compare-view"]');
const viewState = () =>
  app.execute(() => {
    const element = document.querySelector('[data-testid="compare-view"]');
    return { zoom: Number(element.dataset.zoom), x: Number(element.dataset.x), y: Number(element.dataset.y), split: Number(element.dataset.split) };
  });

async function openCompare(task) {
  await (await cardOf(app, task.id)).$('[data-testid="task-name"]').click();
  await view().waitForDisplayed({ timeout: 5000 });
  await waitFor(() => app.execute(() => getComputedStyle(document.querySelector('[data-testid="compare-box"]')).visibility === "visible"), {
    what: "the image box",
  });
  await sleep(400);
}

async function closePanel() {
  await app.browser.$('button[aria-label="Close"]').click();
  await sleep(400);
}

// A wheel event on the view at a point given as fractions of its size.
function wheel(fields, at) {
  return app.execute(
    (init, point) => {
      const element = document.querySelector('[data-testid="compare-view"]');
      const rect = element.getBoundingClientRect();
      element.dispatchEvent(
        new WheelEvent("wheel", { ...init, clientX: rect.left + rect.width * point[0], clientY: rect.top + rect.height * point[1], bubbles: true, cancelable: true }),
      );
    },
    fields,
    at,
  );
}

// A wheel notch, then the view once the page has drawn the zoom it leads to: the page applies a wheel's
// change in a later render, not while the event is being dispatched.
async function wheelToZoom(fields, at, zoom) {
  await wheel(fields, at);
  return waitFor(async () => {
    const state = await viewState();
    return state.zoom === zoom ? state : null;
  }, { timeout: 5000, what: `zoom ${zoom}` });
}

test("the comparison view opens on a click, zooms about the pointer, pans and moves its split", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const task = (await tasks(app)).find((entry) => entry.name === photo);
  await openCompare(task);
  const size = await view().getSize();
  let state = await viewState();
  assert.deepEqual(state, { zoom: 1, x: 0, y: 0, split: size.width / 2 });
  const corner = await app.execute(() => document.querySelector('[data-testid="compare-sizes"]').textContent);
  assert.equal(corner, `${formatSize(task.inputSize)}${formatSize(task.output.file.size)}`);

  await screenshot(app, "compare-light");
  // One mouse wheel notch up at a quarter of the width: zoom 2 about that point.
  state = await wheelToZoom({ deltaY: -4.000244140625 }, [0.25, 0.5], 2);
  assert.ok(Math.abs(state.x - size.width / 4) < 1, `the point under the pointer stays put (x ${state.x})`);
  assert.equal(state.y, 0);

  const box = await app.browser.$('[data-testid="compare-box"]');
  await app.browser
    .action("pointer")
    // Left of the middle, away from the split handle.
    .move({ origin: box, x: -200, y: 0 })
    .down()
    .move({ origin: "pointer", x: -60, y: 25, duration: 100 })
    .up()
    .perform();
  const panned = await viewState();
  assert.ok(Math.abs(panned.x - (state.x - 60)) < 1 && Math.abs(panned.y - 25) < 1, `panned to ${panned.x}, ${panned.y}`);

  const handle = await app.browser.$('[data-testid="split-handle"]');
  await app.browser.action("pointer").move({ origin: handle, x: 0, y: 0 }).down().move({ origin: "pointer", x: -200, y: 0, duration: 100 }).up().perform();
  const moved = await viewState();
  assert.ok(Math.abs(moved.split - (size.width / 2 - 200)) < 2, `split at ${moved.split}`);

  // A wheel notch down returns to zoom 1 and the centre.
  await sleep(150);
  assert.deepEqual(await wheelToZoom({ deltaY: 4.000244140625 }, [0.5, 0.5], 1), { ...moved, zoom: 1, x: 0, y: 0 });
  await closePanel();
});

test("a TIFF input is shown through a display copy", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const task = (await tasks(app)).find((entry) => entry.name === tiff);
  await openCompare(task);
  const before = await app.browser.$('[data-testid="compare-before"]').getAttribute("src");
  assert.ok(!before.includes(encodeURIComponent(task.id)) && !before.includes(task.id), "not the TIFF itself");
  assert.ok(await app.browser.$('[data-testid="compare-before"]').getProperty("naturalWidth"), "the copy is displayed");
  await closePanel();
});

test("the task form regenerates the task with its new settings", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const task = (await tasks(app)).find((entry) => entry.name === photo);
  await openCompare(task);
  const slider = await app.browser.$('[data-testid="task-config"] [role="slider"]');
  await app.execute(() => document.querySelector('[data-testid="task-config"] [role="slider"]').focus());
  for (let step = 0; step < 10; step += 1) await app.browser.keys("ArrowLeft");
  const quality = Number(await slider.getAttribute("aria-valuenow"));
  assert.ok(quality < 70, `the slider moved down to ${quality}`);
  await chooseOption(app, "Output format", "PNG", '[data-testid="task-config"]');
  await screenshot(app, "task-form-light");
  await (await elementByText(app, '[data-testid="task-config"] button', "Regenerate")).click();
  const redone = await waitFor(async () => {
    const current = (await tasks(app)).find((entry) => entry.id === task.id);
    return current.status === "completed" && current.output.format === "PNG" && current;
  }, { what: "the regenerated result", timeout: 60000 });
  assert.equal(redone.options.quality, quality);
  await app.execute(() => window.DEV.useStore.getState().updateAppOptions({ appTheme: "dark" }));
  await sleep(300);
  await screenshot(app, "compare-and-task-form-dark");
  await app.execute(() => window.DEV.useStore.getState().updateAppOptions({ appTheme: "light" }));
  await closePanel();
});

test("settings: a new profile, save versus apply now, kept after a restart; theme light, dark and system", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const before = await tasks(app);
  await app.browser.$('button[aria-label="Open settings"]').click();
  await (await elementByText(app, "button", "Add conversion profile")).click();
  assert.equal((await app.browser.$$('[data-testid="profile-card"]')).length, 2);
  await screenshot(app, "settings-light");
  await (await elementByText(app, "[data-view] button", "Save")).click();
  await sleep(600);
  const saved = JSON.parse(readFileSync(dirs.settings, "utf8"));
  assert.equal(saved.globalDefaultOptions.length, 2);
  const added = saved.globalDefaultOptions[1];
  assert.deepEqual([added.inputFormats, added.outputFormat, added.options.quality], [[], null, 75]);
  assert.deepEqual((await tasks(app)).map((task) => task.output?.file.id), before.map((task) => task.output?.file.id), "save keeps results");

  // Apply now: the first profile now writes JPEG, and every task is re-run with it.
  await app.browser.$('button[aria-label="Open settings"]').click();
  await chooseOption(app, "Output format", "JPEG", '[data-testid="profile-card"]:first-of-type');
  await (await elementByText(app, "[data-view] button", "Apply now")).click();
  const rerun = await waitFor(async () => {
    const list = await tasks(app);
    return list.every((task) => task.status === "completed" && task.output.format === "JPEG") && list;
  }, { what: "results in JPEG", timeout: 60000 });
  assert.equal(rerun.length, 2);

  await chooseTheme(app, "Dark");
  assert.equal(await app.execute(() => document.documentElement.classList.contains("dark")), true);
  await app.browser.$('button[aria-label="Open settings"]').click();
  await sleep(400);
  // The chosen sidebar entry and the highlighted entry of an open list stand 3:1 off what is around them.
  const active = 'button[data-active="true"]';
  const highlighted = '[role="option"][data-highlighted]';
  const sidebarShot = (await screenshot(app, "settings-dark")).page;
  const ratios = { "chosen sidebar entry": contrastIn(sidebarShot, overLeftEdge(await boxIn(app, active))) };
  await app.browser.$('[data-testid="profile-card"] button[role="combobox"][aria-label="Output format"]').click();
  await app.browser.$(highlighted).waitForDisplayed({ timeout: 5000 });
  const listShot = (await screenshot(app, "select-open-dark")).page;
  ratios["highlighted list entry"] = contrastIn(listShot, overLeftEdge(await boxIn(app, highlighted)));
  await app.browser.keys("Escape");
  await app.browser.$('[role="listbox"]').waitForDisplayed({ reverse: true, timeout: 5000 });
  t.diagnostic(`contrast ratios: ${JSON.stringify(ratios)}`);
  assert.deepEqual(Object.entries(ratios).filter(([, ratio]) => ratio < 3), []);
  await (await elementByText(app, "button", "General")).click();
  await screenshot(app, "settings-general-dark");
  await app.browser.$('button[aria-label="Close"]').click();
  await sleep(400);

  await app.stop();
  app = await startApp({ dirs, ready: pageReady });
  await waitFor(() => app.execute(() => document.documentElement.classList.contains("dark")), { what: "the dark theme after a restart" });
  await app.browser.$('button[aria-label="Open settings"]').click();
  assert.equal((await app.browser.$$('[data-testid="profile-card"]')).length, 2);
  const shown = await app.execute(
    () => document.querySelector('[data-testid="profile-card"] button[role="combobox"][aria-label="Output format"]').textContent,
  );
  assert.equal(shown, "JPEG");
  await app.browser.$('button[aria-label="Close"]').click();
  await sleep(400);

  await chooseTheme(app, "System");
  // Under Xvfb the system prefers light.
  assert.equal(await app.execute(() => document.documentElement.classList.contains("dark")), false);
  await chooseTheme(app, "Light");
  assert.equal(JSON.parse(readFileSync(dirs.settings, "utf8")).appTheme, "light");
});
