// Second launches hand their arguments to the running instance (relative paths against their own working
// directory, each launch its own batch); "Open with" reaches the running instance through D-Bus.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { appId, placeholderEvents, startPlaceholder, waitFor } from "../lib/harness.mjs";

const fileAdds = (app) => placeholderEvents(app, "file-add");

let app;

before(async () => {
  app = await startPlaceholder();
});

after(async () => {
  await app?.stop();
});

test("a second launch's relative path resolves against its own working directory", async () => {
  const elsewhere = path.join(app.dirs.root, "elsewhere");
  mkdirSync(elsewhere);
  execFileSync("convert", ["-size", "5x5", "xc:orange", path.join(elsewhere, "c.png")]);
  const code = await app.secondLaunch(["c.png", "missing.png"], { cwd: elsewhere });
  assert.equal(code, 0, "the second launch hands over and exits 0");
  const batches = await waitFor(async () => {
    const adds = await fileAdds(app);
    return adds.length === 1 && adds;
  }, { what: "the second launch's batch" });
  assert.deepEqual(batches[0].images.map((i) => i.file.name), [path.join(elsewhere, "c.png")]);
  assert.ok(await app.windowId(), "the first instance keeps its window");
});

test("a second launch with only missing paths adds nothing", async () => {
  assert.equal(await app.secondLaunch(["nothing-here.png"]), 0);
  // A later launch's batch marks that the first instance has handled this one: the only batch that comes
  // is the later launch's.
  const later = path.join(app.dirs.files, "later.png");
  execFileSync("convert", ["-size", "3x3", "xc:teal", later]);
  assert.equal(await app.secondLaunch([later]), 0);
  const batches = await waitFor(async () => {
    const adds = await fileAdds(app);
    return adds.length > 1 && adds;
  }, { what: "the later launch's batch" });
  assert.deepEqual(batches.slice(1).map((b) => b.images.map((i) => i.file.name)), [[later]]);
  assert.equal((await placeholderEvents(app, "file-add-start")).length, 2);
});

test("Open with: gapplication launch adds the file", async () => {
  const file = path.join(app.dirs.files, "opened.png");
  execFileSync("convert", ["-size", "4x4", "xc:purple", file]);
  await app.gapplication("launch", appId, file);
  const batch = await waitFor(async () => (await fileAdds(app)).find((b) => b.images.some((i) => i.file.name === file)), {
    what: "the opened file",
  });
  assert.equal(batch.images.length, 1);
  assert.equal(batch.images[0].format, "PNG");
  await app.screenshot("open-with");
});
