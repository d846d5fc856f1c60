// Helpers for tests of the real page in the real window: fixture images made with ImageMagick, the page's
// store read through window.DEV, and the parts of the screens tests look for.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

import { makeDirs, sleep, startApp, waitFor } from "./harness.mjs";

// Small images made for the tests with ImageMagick's convert; `spec` is what follows `-size WxH`, e.g.
// "gradient:red-blue" or "plasma:" (noise that compresses badly).
export function makeImage(file, { size = "96x64", spec = "gradient:orange-navy", extra = [] } = {}) {
  mkdirSync(path.dirname(file), { recursive: true });
  execFileSync("convert", ["-size", size, spec, ...extra, file]);
  return file;
}

const COLOURS = ["red", "orange", "gold", "green", "teal", "blue", "navy", "purple", "pink", "brown", "grey", "black"];

// `count` different PNG and JPEG images in `folder`, each `scale` times the small default size (for tests that
// need a job to take a while); returns their paths in name order.
export function makeImageFolder(folder, count, { scale = 1 } = {}) {
  const files = [];
  for (let i = 0; i < count; i += 1) {
    const ext = i % 3 === 2 ? "jpg" : "png";
    const name = `image-${String(i).padStart(2, "0")}.${ext}`;
    const from = COLOURS[i % COLOURS.length];
    const to = COLOURS[(i + 5) % COLOURS.length];
    files.push(makeImage(path.join(folder, name), { size: `${(120 + i * 7) * scale}x${(90 + i * 3) * scale}`, spec: `gradient:${from}-${to}` }));
  }
  return files;
}

export const fileSize = (file) => statSync(file).size;

// The page's own byte-size text, to compare the header's figures with sizes measured on disk.
export function formatSize(bytes) {
  const two = (value) => String(Number(value.toFixed(2)));
  if (bytes < 1000) return `${two(bytes)}B`;
  if (bytes < 1000 * 1024) return `${two(bytes / 1024)}KB`;
  return `${two(bytes / 1024 / 1024)}MB`;
}

// Ready once the page has rendered its header (its settings are loaded by then), or at once when the window
// shows another page than the real one.
export const pageReady = () => Boolean((window.DEV && document.querySelector("header")) || window.placeholder?.ready);

// Whether the window shows the real page (a build may embed a stand-in page for the shell's own tests).
export const showsRealPage = (app) => app.execute(() => Boolean(window.DEV));

// Why a test of the real page skips in a window that shows the stand-in page.
export const STAND_IN_PAGE = "the window shows a stand-in page, not the real one";

// Starts the real page with a folder of images given at launch: fresh XDG directories, the folder `name` under
// their files/, filled by `makeImages(folder)` before the start. With `settle`, waits (on the real page only)
// until that many tasks have settled, within `timeout` ms; `env` is added to the app's environment
// ({LANGUAGE: "de"}). Resolves to {app, dirs, realPage}; when the start fails after the app is up, the app is
// stopped before the error is passed on.
export async function startWithFolder(name, makeImages, { settle = 0, timeout, env } = {}) {
  const dirs = await makeDirs();
  const folder = path.join(dirs.files, name);
  mkdirSync(folder, { recursive: true });
  makeImages(folder);
  const app = await startApp({ dirs, args: [folder], ready: pageReady, env });
  try {
    const realPage = await showsRealPage(app);
    if (realPage && settle > 0) await settledTasks(app, settle, timeout);
    return { app, dirs, realPage };
  } catch (error) {
    await app.stop();
    throw error;
  }
}

// The tasks as plain records.
export function tasks(app) {
  return app.execute(() =>
    window.DEV.useStore.getState().tasks.map((task) => ({
      id: task.id,
      name: task.input.file.name,
      inputSize: task.input.file.size,
      format: task.input.format,
      outputFormat: task.outputFormat,
      options: task.options,
      thumb: typeof task.input.thumb === "object" ? task.input.thumb.file.id : (task.input.thumb ?? null),
      status: task.result ? task.result.status : "",
      saved: task.result?.status === "completed" ? task.result.saved : false,
      output: task.result?.status === "completed" ? task.result.result : null,
      error: task.result?.status === "error" ? task.result.error : null,
    })),
  );
}

// Waits until there are `count` tasks and none waits or runs; returns them.
export async function settledTasks(app, count, timeout = 60000) {
  return waitFor(
    async () => {
      const list = await tasks(app);
      return list.length === count && list.every((task) => task.status === "completed" || task.status === "error") && list;
    },
    { timeout, what: `${count} settled tasks` },
  );
}

export const cardOf = (app, taskId) => app.browser.$(`[data-task-id="${taskId}"]`);

// The first element matching `selector` whose text is `text` (waits for it to appear).
export async function elementByText(app, selector, text, timeout = 5000) {
  const mark = `e2e-${Math.random().toString(36).slice(2)}`;
  await waitFor(
    () =>
      app.execute(
        (sel, wanted, id) => {
          const found = Array.from(document.querySelectorAll(sel)).find((element) => element.textContent.trim() === wanted);
          if (found) found.setAttribute("data-e2e", id);
          return Boolean(found);
        },
        selector,
        text,
        mark,
      ),
    { timeout, what: `${selector} reading "${text}"` },
  );
  return app.browser.$(`[data-e2e="${mark}"]`);
}

// Records every toast the page shows from now on (toasts leave the screen after a few seconds, sooner than a
// slow test may look), as {title, description} in window.__shownToasts.
export function recordToasts(app) {
  return app.execute(() => {
    if (window.__shownToasts) return;
    window.__shownToasts = [];
    const seen = new WeakSet();
    const collect = () => {
      for (const toast of document.querySelectorAll("[data-sonner-toast]")) {
        const title = toast.querySelector("[data-title]")?.textContent ?? "";
        const description = toast.querySelector("[data-description]")?.textContent ?? "";
        if (seen.has(toast) || (!title && !description)) continue;
        seen.add(toast);
        window.__shownToasts.push({ title, description });
      }
    };
    new MutationObserver(collect).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}

// The toasts recorded so far.
export const shownToasts = (app) => app.execute(() => window.__shownToasts ?? []);

// Waits for a toast shown after the first `since` recorded ones that `match` accepts.
export async function waitForToast(app, since, match, what = "the toast") {
  return waitFor(async () => (await shownToasts(app)).slice(since).find(match), { what });
}

// Opens a Radix select by its accessible label and picks the option with the given text.
export async function chooseOption(app, label, optionText, scope = "") {
  const trigger = await app.browser.$(`${scope} button[role="combobox"][aria-label="${label}"]`);
  await trigger.click();
  const option = await elementByText(app, '[role="listbox"] [role="option"]', optionText);
  await option.click();
  await sleep(150);
}

// Sets the theme through the settings panel's general view, then closes the panel.
export async function chooseTheme(app, themeLabel) {
  await app.browser.$('button[aria-label="Open settings"]').click();
  await (await elementByText(app, "button", "General")).click();
  await chooseOption(app, "Theme", themeLabel);
  await app.browser.$('button[aria-label="Close"]').click();
  await sleep(400);
}

// The backend's log so far, the rotated older file first.
export function backendLog(app) {
  const dir = path.dirname(app.dirs.logFile);
  const files = readdirSync(dir)
    .map((name) => path.join(dir, name))
    .sort((a, b) => statSync(a).mtimeMs - statSync(b).mtimeMs);
  return files.map((file) => readFileSync(file, "utf8")).join("");
}

// The store ids of optimisations as the backend started and finished them, in log order.
export function optimizeSteps(log) {
  return Array.from(log.matchAll(/optimize_image (start|finish): ([^\s,]+)/g), (match) => ({ step: match[1], id: match[2] }));
}

// The most optimisations that were running at once, according to the log. A failed one logs no finish, so
// only those that finished are counted.
export function mostRunningAtOnce(steps) {
  const finished = new Set(steps.filter((entry) => entry.step === "finish").map((entry) => entry.id));
  let running = 0;
  let most = 0;
  for (const { step, id } of steps) {
    if (!finished.has(id)) continue;
    running += step === "start" ? 1 : -1;
    most = Math.max(most, running);
  }
  return most;
}

// A screenshot once the page has painted its latest state (a loaded machine paints late).
export async function screenshot(app, name) {
  await app.browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  await sleep(400);
  return app.screenshot(name);
}

// The box of the first element matching `selector`, in CSS pixels.
export const boxIn = (app, selector) =>
  app.execute((sel) => {
    const rect = document.querySelector(sel).getBoundingClientRect();
    return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
  }, selector);

// A thin box across the left edge of `box`, holding both the element's edge and what surrounds it.
export const overLeftEdge = (box) => ({ x: box.x - 4, y: box.y + box.height / 2 - 1, width: 8, height: 2 });

// Relative luminance of linear sRGB channels (0 to 1), and of an 8-bit sRGB colour.
const weighLinear = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
function srgbLuminance(r, g, b) {
  const linear = (channel) => (channel <= 0.04045 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4);
  return weighLinear([r, g, b].map((value) => linear(Number(value) / 255)));
}

// Contrast ratio between the lightest and the darkest pixel of a box of a screenshot (CSS pixels), from the
// relative luminance of sRGB colours.
export function contrastIn(shot, { x, y, width, height }) {
  const crop = `${Math.round(width)}x${Math.round(height)}+${Math.round(x)}+${Math.round(y)}`;
  const text = execFileSync("convert", [shot, "-crop", crop, "+repage", "-depth", "8", "txt:-"], { encoding: "utf8" });
  const luminances = Array.from(text.matchAll(/^\d+,\d+:\s*\((\d+),(\d+),(\d+)/gm), ([, r, g, b]) => srgbLuminance(r, g, b));
  if (luminances.length === 0) throw new Error(`no pixels in ${crop} of ${shot}`);
  return (Math.max(...luminances) + 0.05) / (Math.min(...luminances) + 0.05);
}

// Relative luminance of a computed CSS colour as the webview writes it: "oklch(L C H)" (L from 0 to 1 or in
// percent) or "rgb(r, g, b)". Out-of-gamut oklch channels are clipped, as the screen shows them.
export function cssLuminance(color) {
  const oklch = color.match(/^oklch\(\s*([\d.]+)(%?)\s+([\d.]+)\s+([\d.]+|none)\s*(?:\/\s*([\d.]+%?))?\)$/);
  const rgb = color.match(/^rgba?\(\s*(\d+),\s*(\d+),\s*(\d+)\s*(?:,\s*([\d.]+))?\)$/);
  const alpha = oklch?.[5] ?? rgb?.[4];
  if ((!oklch && !rgb) || (alpha !== undefined && parseFloat(alpha) < (alpha.endsWith("%") ? 100 : 1))) {
    throw new Error(`cannot weigh the colour ${color}: an opaque oklch or rgb colour is expected`);
  }
  if (rgb) return srgbLuminance(rgb[1], rgb[2], rgb[3]);
  // OKLCH to OKLab to linear sRGB, by the matrices of the OKLab definition.
  const lightness = Number(oklch[1]) / (oklch[2] ? 100 : 1);
  const chroma = Number(oklch[3]);
  const hue = oklch[4] === "none" ? 0 : (Number(oklch[4]) * Math.PI) / 180;
  const [a, b] = [chroma * Math.cos(hue), chroma * Math.sin(hue)];
  const l = (lightness + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (lightness - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (lightness - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const clip = (value) => Math.min(1, Math.max(0, value));
  return weighLinear([
    clip(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
    clip(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
    clip(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s),
  ]);
}

// Contrast ratio of two computed CSS colours.
export function cssContrast(first, second) {
  const [light, dark] = [cssLuminance(first), cssLuminance(second)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}
