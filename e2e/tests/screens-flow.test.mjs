// The main screen in the real window: a folder given at start fills the grid with thumbnails and then
// results within the job pool's limit, the header's figures add up, a card's format and quality re-run its
// task, deleting removes the stored files, and a broken image fails only its own card.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { waitFor } from "../lib/harness.mjs";
import {
  backendLog,
  cardOf,
  chooseTheme,
  elementByText,
  fileSize,
  formatSize,
  makeImageFolder,
  mostRunningAtOnce,
  optimizeSteps,
  screenshot,
  settledTasks,
  STAND_IN_PAGE,
  startWithFolder,
  tasks,
} from "../lib/page.mjs";

const IMAGE_COUNT = 10;
let app;
let realPage = false;
let files;
let broken;

before(async () => {
  const makeImages = (folder) => {
    // Large enough that a job outlasts the page's next call: tiny pictures finish before the next job of the
    // pool starts, and the jobs would never be seen side by side.
    files = makeImageFolder(folder, IMAGE_COUNT - 1, { scale: 8 });
    // A PNG signature followed by nothing valid: recognised as PNG when added, refused by the decoder.
    broken = path.join(folder, "zz-broken.png");
    writeFileSync(broken, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(64, 7)]));
  };
  ({ app, realPage } = await startWithFolder("holiday", makeImages));
});

after(async () => {
  await app?.stop();
});

test("a folder at start shows thumbnails, then results, never more jobs than the pool allows", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const list = await settledTasks(app, IMAGE_COUNT);
  assert.deepEqual(list.map((task) => task.name).sort(), [...files, broken].sort());

  const good = list.filter((task) => task.name !== broken);
  assert.ok(good.every((task) => task.status === "completed" && typeof task.thumb === "string" && task.thumb.startsWith("thumb/")));
  await waitFor(() => app.execute(() => document.querySelectorAll('img[data-thumb="ready"]').length === 9 && document.querySelectorAll('img[data-thumb="ready"]')[0].complete), {
    what: "the thumbnails on the cards",
  });

  const maxSize = await app.execute(() => window.DEV.taskCluster.maxSize);
  const steps = optimizeSteps(backendLog(app));
  const most = mostRunningAtOnce(steps);
  assert.ok(most >= 2, `jobs ran side by side (${most} at most)`);
  assert.ok(most <= maxSize, `at most ${maxSize} jobs at once, saw ${most}`);
  // Every card is on screen, so the first pick fills the pool with thumbnails. A card whose visibility report
  // arrives after that pick (a loaded machine) gets its thumbnail in a later pick, so only the first full pool
  // is certain to hold thumbnails alone.
  const starts = steps.filter((entry) => entry.step === "start");
  const firstResult = starts.findIndex((entry) => !entry.id.startsWith("thumb/"));
  assert.ok(firstResult >= Math.min(maxSize, IMAGE_COUNT), `thumbnails first: ${starts.map((entry) => entry.id.slice(0, 10)).join(" ")}`);

  const inputSum = list.reduce((sum, task) => sum + fileSize(task.name), 0);
  const outputSum = list.reduce((sum, task) => sum + (task.output ? fileSize(path.join(app.dirs.store, task.output.file.id)) : fileSize(task.name)), 0);
  await screenshot(app, "main-light");
  const figures = (testId) => app.execute((id) => document.querySelector(`[data-testid="${id}"]`).textContent, testId);
  assert.equal(await figures("progress-figures"), `${IMAGE_COUNT - 1}/${IMAGE_COUNT}90%`);
  const reduction = await figures("reduction-figures");
  const saved = Math.round((Math.max(inputSum - outputSum, 0) / inputSum) * 100);
  assert.equal(reduction, `${formatSize(outputSum)} / ${formatSize(inputSum)}-${saved}%`);

  await chooseTheme(app, "Dark");
  await screenshot(app, "main-dark");
  await chooseTheme(app, "Light");
});

test("a broken image fails its own card with its error", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const list = await tasks(app);
  const failed = list.filter((task) => task.status === "error");
  assert.deepEqual(failed.map((task) => task.name), [broken]);
  assert.ok(failed[0].error.length > 0);
  const badge = await (await cardOf(app, failed[0].id)).$('[data-status="error"]');
  assert.equal(await badge.getText(), "Error");
  await badge.moveTo();
  const tooltip = await app.browser.$('[data-testid="task-error"]');
  await tooltip.waitForDisplayed({ timeout: 5000 });
  assert.equal(await tooltip.getText(), failed[0].error);
});

test("a card's format and quality re-run its task; LOSSLESS is offered only where it can be", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const [first] = await tasks(app);
  const card = await cardOf(app, first.id);
  const formatSelect = await card.$('select[aria-label="Output format"]');
  const qualitySelect = await card.$('select[aria-label="Quality"]');

  await qualitySelect.selectByAttribute("value", "LOSSLESS");
  let task = await waitFor(async () => (await tasks(app))[0].options.lossless === true && (await tasks(app))[0].status === "completed" && (await tasks(app))[0], {
    what: "the lossless result",
  });
  assert.equal(task.output.format, "WEBP");

  await formatSelect.selectByAttribute("value", "JPEG");
  task = await waitFor(async () => {
    const current = (await tasks(app))[0];
    return current.status === "completed" && current.output.format === "JPEG" && current;
  }, { what: "the JPEG result" });
  assert.equal(task.options.lossless, false);
  assert.equal(await qualitySelect.$('option[value="LOSSLESS"]').getAttribute("disabled"), "true");
  assert.equal(await qualitySelect.getValue(), "MEDIUM");

  await qualitySelect.selectByAttribute("value", "LOW");
  task = await waitFor(async () => {
    const current = (await tasks(app))[0];
    return current.status === "completed" && current.options.quality === 45 && current;
  }, { what: "the low-quality result" });
  assert.notEqual(task.output.file.id, first.output.file.id);
  assert.ok(fileSize(path.join(app.dirs.store, task.output.file.id)) > 0);
});

test("deleting a task and then all tasks removes their stored files; the same image comes back afresh", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const list = await tasks(app);
  const gone = list[1];
  await (await cardOf(app, gone.id)).moveTo();
  await (await cardOf(app, gone.id)).$('button[aria-label="Delete task"]').click();
  await waitFor(async () => !(await app.storeFiles()).includes(gone.id), { what: "the deleted task's input to leave the store" });
  const stored = await app.storeFiles();
  assert.ok(!stored.includes(gone.thumb) && !stored.includes(gone.output.file.id), "its thumbnail and result are gone");
  assert.ok(stored.length > 0, "the other tasks keep theirs");
  assert.equal((await tasks(app)).length, IMAGE_COUNT - 1);

  // The native confirmation: cancelled first (nothing happens), then answered with Delete.
  app.answerDialogs({ message: [false, true] });
  await app.browser.$('button[aria-label="Delete all tasks"]').click();
  await waitFor(() => app.dialogRequests().filter((entry) => entry.kind === "message").length === 1, { what: "the confirmation" });
  await app.browser.pause(500);
  assert.equal((await tasks(app)).length, IMAGE_COUNT - 1, "cancel keeps the tasks");
  const [request] = app.dialogRequests().filter((entry) => entry.kind === "message");
  assert.deepEqual(
    [request.title, request.message, request.ok_label, request.cancel_label, request.warning],
    ["Delete tasks", "Delete all tasks?", "Delete", "Cancel", false],
  );
  await app.browser.$('button[aria-label="Delete all tasks"]').click();
  await waitFor(async () => (await tasks(app)).length === 0, { what: "every task to go" });
  await waitFor(async () => (await app.storeFiles()).length === 0, { what: "an empty store" });
  await elementByText(app, "main div", "Drop images or folders here");

  app.answerDialogs({ open: [[gone.name]] });
  await app.browser.$('button[aria-label="Select files"]').click();
  const [again] = await settledTasks(app, 1);
  assert.equal(again.status, "completed");
  assert.ok(fileSize(path.join(app.dirs.store, again.output.file.id)) > 0, "the result is computed again");
  assert.ok(fileSize(path.join(app.dirs.store, again.thumb)) > 0, "and so is the thumbnail");
});
