// A real drag and drop from another X window: a dropped folder counts as one path, its images arrive in one
// batch, and the window keeps answering while the batch runs.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { placeholderEvents, startPlaceholder, waitFor } from "../lib/harness.mjs";

let app;

before(async () => {
  app = await startPlaceholder();
});

after(async () => {
  await app?.stop();
});

test("a dropped folder is added as one batch without blocking the window", async () => {
  const folder = path.join(app.dirs.files, "dropped");
  mkdirSync(folder);
  // 60 copies of one 400x300 plasma PNG, so the batch takes a moment.
  execFileSync("convert", ["-size", "400x300", "plasma:", path.join(folder, "seed.png")]);
  for (let i = 0; i < 60; i++) copyFileSync(path.join(folder, "seed.png"), path.join(folder, `img-${i}.png`));
  writeFileSync(path.join(folder, "notes.txt"), "not an image");

  await app.drop([folder]);
  const start = await waitFor(async () => (await placeholderEvents(app, "file-add-start"))[0], { what: "file-add-start" });
  assert.equal(start.total_size, 1);
  // The window answers a command while the batch runs: its answer comes before the batch's end.
  assert.deepEqual(await app.invoke("get_app_options"), { ok: true, value: null });
  assert.equal((await placeholderEvents(app, "file-add")).length, 0, "the command did not wait for the batch");
  const added = await waitFor(async () => (await placeholderEvents(app, "file-add"))[0], { what: "file-add", timeout: 60000 });
  assert.equal(added.id, start.id);
  assert.equal(added.images.length, 61);
  assert.equal(await app.execute(() => location.href), "app://localhost/index.html", "the page did not navigate");
  await app.screenshot("drop-folder");
});
