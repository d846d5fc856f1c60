// The real page in the real window: launch arguments become tasks, thumbnails and results are computed by the
// backend, settings are written, results are saved beside their sources, and removed tasks take their
// stored files with them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { makeDirs, startApp, waitFor } from "../lib/harness.mjs";

let app;
let dirs;

const tasks = () =>
  app.execute(() =>
    window.DEV.useStore.getState().tasks.map((task) => ({
      id: task.id,
      name: task.input.file.name,
      resolution: task.input.resolution,
      thumb: task.input.thumb,
      result: task.result,
    })),
  );

before(async () => {
  dirs = await makeDirs();
  // Two small pictures made with ImageMagick: a gradient PNG and a JPEG.
  execFileSync("convert", ["-size", "320x200", "gradient:red-blue", path.join(dirs.files, "a.png")]);
  execFileSync("convert", ["-size", "200x300", "plasma:fractal", "-seed", "7", path.join(dirs.files, "b.jpg")]);
  app = await startApp({ dirs, args: ["a.png", "b.jpg"], ready: () => Boolean(window.DEV) });
});

after(async () => {
  await app?.stop();
});

test("the page boots with its module, styles and English texts", async () => {
  assert.equal(await app.browser.getTitle(), "Tavu");
  assert.equal(await app.execute(() => location.href), "app://localhost/index.html");
  const root = await app.execute(() => document.getElementById("root").textContent);
  assert.match(root, /Progress/);
  assert.match(root, /Volume/);
  assert.equal(
    await app.execute(() => getComputedStyle(document.body).backgroundColor),
    "oklch(1 0 0)",
    "the light palette is applied",
  );
});

test("launch arguments become tasks whose results the backend computes", async () => {
  const done = await waitFor(
    async () => {
      const list = await tasks();
      return list.length === 2 && list.every((task) => task.result?.status === "completed") && list;
    },
    { timeout: 60000, what: "two completed tasks" },
  );
  assert.deepEqual(
    done.map((task) => task.name),
    [path.join(dirs.files, "a.png"), path.join(dirs.files, "b.jpg")],
  );
  assert.deepEqual(done[0].resolution, { width: 320, height: 200 });
  for (const task of done) {
    assert.equal(task.result.result.format, "WEBP");
    assert.ok(existsSync(path.join(dirs.store, task.result.result.file.id)), "the result is in the store");
  }
});

test("a card on screen gets its thumbnail, shown through the asset scheme", async () => {
  const id = (await tasks())[0].id;
  await app.execute((taskId) => {
    window.DEV.viewBoxTasks.add(taskId);
    window.DEV.useStore.getState().batchPickRunTask(0);
  }, id);
  const thumb = await waitFor(async () => {
    const task = (await tasks()).find((candidate) => candidate.id === id);
    return typeof task.thumb === "object" && task.thumb;
  }, { what: "the thumbnail" });
  assert.match(thumb.file.id, /^thumb\//);
  // Covering 180 × 180 from 320 × 200.
  assert.deepEqual(thumb.resolution, { width: 288, height: 180 });
  const shown = await app.browser.executeAsync((thumbId, done) => {
    const image = new Image();
    image.onload = () => done(`${image.naturalWidth}x${image.naturalHeight}`);
    image.onerror = () => done("refused");
    image.src = window.__TAVU__.convertFileSrc(`${window.cacheImageRootPath}/${thumbId}`);
  }, thumb.file.id);
  assert.equal(shown, "288x180");
});

test("settings are written and saving with a new name puts the results beside their sources", async () => {
  await app.execute(() => window.DEV.useStore.getState().updateAppOptions({ newFileNameSuffix: "-small" }));
  await waitFor(() => existsSync(dirs.settings), { what: "the settings file" });
  assert.equal(JSON.parse(readFileSync(dirs.settings, "utf8")).newFileNameSuffix, "-small");

  await app.execute(() => window.DEV.useStore.getState().saveCompleted("AUTO_NEW_NAME"));
  await waitFor(
    async () => (await tasks()).every((task) => task.result.saved),
    { what: "both tasks saved" },
  );
  assert.ok(existsSync(path.join(dirs.files, "a-small.webp")));
  assert.ok(existsSync(path.join(dirs.files, "b-small.webp")));
  await app.screenshot("page-saved");
});

test("removing every task clears its stored files", async () => {
  const before = await app.storeFiles();
  assert.ok(before.length >= 5, `input copies, results and a thumbnail are stored: ${before}`);
  await app.execute(() => window.DEV.useStore.getState().removeAllTasks());
  await waitFor(async () => (await app.storeFiles()).length === 0, { what: "an empty store" });
});
