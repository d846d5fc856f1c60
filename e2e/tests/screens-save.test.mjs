// Saving in the real window: batch saves from the header's menu and from the File menu in three modes, two
// sources of one name saved in place, the source of an image left out of the save kept by a save in place,
// two saves sent at once, a source changed on disk kept by a save in place and the warning that says so (in
// English and German) with later saves replacing the copy beside it, a second save in place after a quality
// change, the skip rule's toast, and one card's own save with its dialog answered and cancelled.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { repoRoot, sleep, waitFor } from "../lib/harness.mjs";
import { cardOf, elementByText, makeImage, recordToasts, screenshot, shownToasts, STAND_IN_PAGE, startWithFolder, tasks, waitForToast } from "../lib/page.mjs";

const table = JSON.parse(readFileSync(path.join(repoRoot, "web/src/i18n/table.json"), "utf8"));

let app;
let realPage = false;
let images;

before(async () => {
  const makeImages = (folder) => {
    images = ["a.png", "b.png", "c.png"].map((name, i) =>
      makeImage(path.join(folder, name), { size: `${100 + 20 * i}x80`, spec: `gradient:${["red", "green", "blue"][i]}-white` }),
    );
  };
  ({ app, realPage } = await startWithFolder("to-save", makeImages, { settle: 3 }));
  if (realPage) await recordToasts(app);
});

after(async () => {
  await app?.stop();
});

const storedBytes = (id) => readFileSync(path.join(app.dirs.store, id));

const toastCount = async () => (await shownToasts(app)).length;

async function saveFromHeader(itemText, on = app, buttonLabel = table.en.save_completed) {
  await on.browser.$(`button[aria-label="${buttonLabel}"]`).click();
  await (await elementByText(on, '[role="menuitem"]', itemText)).click();
}

// The File menu: F10 opens the first menu, Right moves to File, whose items are open, open_dir, save,
// save_new_file and save_to_dir.
async function saveFromFileMenu(position) {
  const id = await app.windowId();
  await app.xdotool("windowfocus", "--sync", id);
  await app.xdotool("key", "--window", id, "F10");
  await sleep(300);
  await app.xdotool("key", "--window", id, "Right");
  await sleep(300);
  await screenshot(app, `file-menu-${position}`);
  await app.xdotool("key", "--window", id, ...Array(position).fill("Down"), "Return");
}

test("the header's save menu opens with the button's tooltip gone, not over its items", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const button = await app.browser.$('button[aria-label="Save completed tasks"]');
  const tooltip = () => app.execute(() => document.querySelector('[role="tooltip"]')?.textContent ?? null);
  // The pointer rests on the button until its tooltip shows, as it does before a person clicks.
  await button.moveTo();
  await waitFor(async () => (await tooltip()) === "Save completed tasks", { what: "the save button's tooltip" });
  await button.click();
  await app.browser.$('[role="menu"]').waitForDisplayed({ timeout: 5000 });
  // Longer than the tooltip's delay, with the pointer still on the button.
  await sleep(600);
  assert.equal(await tooltip(), null);
  await screenshot(app, "save-menu-open");
  await app.browser.keys("Escape");
  await app.browser.$('[role="menu"]').waitForDisplayed({ reverse: true, timeout: 5000 });
});

test("Save from the header overwrites the originals under the output's extension", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const since = await toastCount();
  await saveFromHeader("Save");
  const toast = await waitForToast(app, since, (entry) => entry.title === "Saved successfully");
  assert.equal(toast.description, "Images saved: 3");
  for (const task of await tasks(app)) {
    const target = task.name.replace(/\.png$/, ".webp");
    assert.deepEqual(readFileSync(target), storedBytes(task.output.file.id), `${target} holds the result`);
  }
  await waitFor(async () => (await tasks(app)).every((task) => task.saved), { what: "saved marks" });
  const badges = await app.execute(() => Array.from(document.querySelectorAll('[data-status="saved"]'), (badge) => badge.textContent));
  assert.deepEqual(badges, ["Saved", "Saved", "Saved"]);
});

test("two sources of one name saved in place as WebP keep both results", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  // photo.png and photo.jpg, made by ImageMagick; the default profile turns both into WebP.
  const { app: twins } = await startWithFolder(
    "twins",
    (folder) => {
      makeImage(path.join(folder, "photo.png"), { size: "90x60", spec: "gradient:red-white" });
      makeImage(path.join(folder, "photo.jpg"), { size: "70x50", spec: "gradient:blue-black" });
    },
    { settle: 2 },
  );
  try {
    await recordToasts(twins);
    await saveFromHeader("Save", twins);
    const toast = await waitForToast(twins, 0, (entry) => entry.title === "Saved successfully");
    assert.equal(toast.description, "Images saved: 2");
    // The second result is not where its card's Save in place suggests: the window says where it went.
    const warning = await waitForToast(twins, 0, (entry) => entry.title === "Saved under a new name");
    assert.equal(warning.description, "photo.webp was not replaced; the result was saved as photo(1).webp.");
    const folder = path.dirname((await tasks(twins))[0].name);
    assert.deepEqual(readdirSync(folder).sort(), ["photo(1).webp", "photo.jpg", "photo.png", "photo.webp"]);
    const written = ["photo.webp", "photo(1).webp"].map((name) => readFileSync(path.join(folder, name)).toString("base64"));
    const results = (await tasks(twins)).map((task) => readFileSync(path.join(twins.dirs.store, task.output.file.id)).toString("base64"));
    assert.deepEqual(written.sort(), results.sort(), "each result is in a file of its own");

    // A suffix that would put the copies two folders up is refused, and the toast says why.
    await twins.execute(() => window.DEV.useStore.getState().updateAppOptions({ newFileNameSuffix: "/../../escaped" }));
    const since = (await shownToasts(twins)).length;
    await saveFromHeader("Save with a new name", twins);
    const refused = await waitForToast(twins, since, (entry) => entry.title === "Save failed");
    assert.equal(refused.description, 'A suffix with "/" or a null character cannot be used in a file name.');
    await screenshot(twins, "save-refused-suffix");
    assert.equal(readdirSync(folder).length, 4, "nothing was saved");
  } finally {
    await twins.stop();
  }
});

// photo.png and photo.webp, two pictures, both in the window; photo.png's result is a WebP. photo.webp's own
// result is left out of the save (grown, and skipped by the rule for the same format) or never came (its task
// failed): photo.webp is the source of an image the window holds all the same, so Save keeps it.
for (const { name, webp, prepare, told } of [
  {
    name: "skipped",
    webp: (file) => makeImage(file, { size: "80x60", spec: "gradient:blue-black" }),
    // Quality 100 makes the WebP of a WebP larger than its source.
    prepare: async (on, list) => {
      const source = list.find((task) => task.format === "WEBP");
      await on.execute(() => window.DEV.useStore.getState().updateAppOptions({ skipSaveType: "SAME_FORMAT", skipSaveMinRatio: 1 }));
      await on.execute((id, options) => window.DEV.useStore.getState().updateTaskOptions(id, { outputFormat: "WEBP", options }), source.id, { ...source.options, quality: 100 });
      await waitFor(
        async () => {
          const current = (await tasks(on)).find((task) => task.id === source.id);
          return current.status === "completed" && current.options.quality === 100 && current.output.file.size > current.inputSize;
        },
        { what: "photo.webp's grown result", timeout: 60000 },
      );
      assert.equal(await on.execute(() => document.querySelectorAll('[aria-label^="This file will be skipped"]').length), 1);
    },
    told: "Images saved: 1 · Images skipped: 1",
  },
  {
    name: "failed",
    // A WebP header over bytes that are no picture: the file is added, its task fails.
    webp: (file) => writeFileSync(file, Buffer.concat([Buffer.from("RIFF"), Buffer.from([32, 0, 0, 0]), Buffer.from("WEBPVP8 not a picture")])),
    prepare: async (_on, list) => assert.equal(list.find((task) => task.format === "WEBP").status, "error"),
    told: "Images saved: 1",
  },
]) {
  test(`Save in place keeps another image's source whose own result is ${name}`, async (t) => {
    if (!realPage) return t.skip(STAND_IN_PAGE);
    const { app: held } = await startWithFolder(
      `held-${name}`,
      (folder) => {
        makeImage(path.join(folder, "photo.png"), { size: "90x60", spec: "gradient:red-white" });
        webp(path.join(folder, "photo.webp"));
      },
      { settle: 2 },
    );
    try {
      await recordToasts(held);
      const list = await tasks(held);
      const folder = path.dirname(list[0].name);
      const original = readFileSync(path.join(folder, "photo.webp"));
      await prepare(held, list);

      await saveFromHeader("Save", held);
      const toast = await waitForToast(held, 0, (entry) => entry.title === "Saved successfully");
      assert.equal(toast.description, told);
      const warning = await waitForToast(held, 0, (entry) => entry.title === "Saved under a new name");
      assert.equal(warning.description, "photo.webp was not replaced; the result was saved as photo(1).webp.");
      await screenshot(held, `save-kept-${name}-source`);
      assert.deepEqual(readFileSync(path.join(folder, "photo.webp")), original, "photo.webp is untouched");
      assert.deepEqual(readdirSync(folder).sort(), ["photo(1).webp", "photo.png", "photo.webp"]);
      const fromPng = (await tasks(held)).find((task) => task.format === "PNG");
      assert.deepEqual(readFileSync(path.join(folder, "photo(1).webp")), readFileSync(path.join(held.dirs.store, fromPng.output.file.id)));
    } finally {
      await held.stop();
    }
  });
}

// Sets the only task's output format and quality and waits for its new result; returns the task.
async function resultIn(on, outputFormat, quality) {
  const [task] = await tasks(on);
  await on.execute(
    (id, format, options) => window.DEV.useStore.getState().updateTaskOptions(id, { outputFormat: format, options }),
    task.id,
    outputFormat,
    { ...task.options, quality },
  );
  return waitFor(
    async () => {
      const [current] = await tasks(on);
      return current.status === "completed" && current.outputFormat === outputFormat && current.options.quality === quality && current;
    },
    { what: `the task in ${outputFormat} at quality ${quality}`, timeout: 60000 },
  );
}

test("a source replaced on disk after its task finished is kept; Save writes the result beside it and says so", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const { app: single } = await startWithFolder(
    "changed",
    (folder) => makeImage(path.join(folder, "x.png"), { size: "90x60", spec: "gradient:red-white" }),
    { settle: 1 },
  );
  try {
    await recordToasts(single);
    const [added] = await tasks(single);
    const done = await resultIn(single, "PNG", added.options.quality ?? 85);
    const folder = path.dirname(added.name);
    // Two saves sent at once, as a quick double Save does: the second waits for the first and replaces what it
    // wrote, so x.png holds the result and nothing is told of a kept file.
    await single.execute(() => {
      const { saveCompleted } = window.DEV.useStore.getState();
      saveCompleted("OVERRIDE");
      saveCompleted("OVERRIDE");
    });
    await waitFor(async () => (await shownToasts(single)).filter((entry) => entry.title === "Saved successfully").length === 2, { what: "both saves told" });
    assert.deepEqual(readdirSync(folder), ["x.png"]);
    assert.deepEqual(readFileSync(added.name), readFileSync(path.join(single.dirs.store, done.output.file.id)));
    assert.deepEqual((await shownToasts(single)).filter((entry) => entry.title === "Saved under a new name"), []);

    makeImage(added.name, { size: "70x50", spec: "gradient:blue-black" });
    const replacement = readFileSync(added.name);

    await saveFromHeader("Save", single);
    const toast = await waitForToast(single, 0, (entry) => entry.title === "Saved successfully");
    assert.equal(toast.description, "Images saved: 1");
    const warning = await waitForToast(single, 0, (entry) => entry.title === "Saved under a new name");
    assert.equal(warning.description, "x.png was not replaced; the result was saved as x(1).png.");
    await screenshot(single, "save-moved-source");
    assert.deepEqual(readFileSync(added.name), replacement, "the new picture is untouched");
    assert.deepEqual(readdirSync(folder).sort(), ["x(1).png", "x.png"]);
    assert.deepEqual(readFileSync(path.join(folder, "x(1).png")), readFileSync(path.join(single.dirs.store, done.output.file.id)));
  } finally {
    await single.stop();
  }
});

test("in German: a second save in place after a quality change replaces the first result; an outside edit is kept and told, and later saves replace the copy beside it", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const de = table.de;
  const { app: german } = await startWithFolder(
    "zweimal",
    // A JPEG source with JPEG output, so that each save in place aims at the source itself.
    (folder) => makeImage(path.join(folder, "x.jpg"), { size: "90x60", spec: "gradient:red-white" }),
    { settle: 1, env: { LANGUAGE: "de" } },
  );
  try {
    await recordToasts(german);
    const [added] = await tasks(german);
    const folder = path.dirname(added.name);
    const stored = (task) => readFileSync(path.join(german.dirs.store, task.output.file.id));
    const saveInPlace = async () => {
      const since = (await shownToasts(german)).length;
      await saveFromHeader(de.save, german, de.save_completed);
      await waitForToast(german, since, (entry) => entry.title === de.save_success);
      return since;
    };

    for (const quality of [80, 40]) {
      const done = await resultIn(german, "JPEG", quality);
      await saveInPlace();
      assert.deepEqual(readdirSync(folder), ["x.jpg"], `one file after the save at quality ${quality}`);
      assert.deepEqual(readFileSync(added.name), stored(done));
    }
    assert.equal((await shownToasts(german)).filter((entry) => entry.title === de.saved_under_new_name).length, 0);

    makeImage(added.name, { size: "70x50", spec: "gradient:blue-black" });
    // Saved again, at another quality: the result replaces the x(1).jpg of the save before, and is told alike.
    for (const quality of [50, 60]) {
      const done = await resultIn(german, "JPEG", quality);
      const since = await saveInPlace();
      const warning = await waitForToast(german, since, (entry) => entry.title === de.saved_under_new_name);
      assert.equal(warning.description, "x.jpg wurde nicht ersetzt; das Ergebnis wurde als x(1).jpg gespeichert.");
      if (quality === 50) await screenshot(german, "save-moved-source-de");
      assert.deepEqual(readdirSync(folder).sort(), ["x(1).jpg", "x.jpg"]);
      assert.deepEqual(readFileSync(path.join(folder, "x(1).jpg")), stored(done));
    }
  } finally {
    await german.stop();
  }
});

test("the File menu saves with a new name and into a chosen folder", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  let since = await toastCount();
  await saveFromFileMenu(4);
  await waitForToast(app, since, (entry) => entry.title === "Saved successfully");
  for (const image of images) {
    const renamed = image.replace(/\.png$/, "(1).webp");
    assert.ok(existsSync(renamed), `${renamed} was written beside the source`);
  }

  const exportDir = path.join(app.dirs.files, "export");
  mkdirSync(exportDir);
  app.answerDialogs({ folder: [[exportDir]] });
  since = await toastCount();
  await saveFromFileMenu(5);
  await waitForToast(app, since, (entry) => entry.title === "Saved successfully");
  assert.deepEqual(readdirSync(exportDir).sort(), ["a.webp", "b.webp", "c.webp"]);
  await screenshot(app, "saved-toast");
});

test("the skip rule leaves a grown result out: Images saved: 2 · Images skipped: 1", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const list = await tasks(app);
  const ratios = list.map((task) => task.output.file.size / task.inputSize).sort((a, b) => a - b);
  // A limit between the two largest ratios skips exactly the largest.
  const limit = (ratios[1] + ratios[2]) / 2;
  await app.execute((ratio) => window.DEV.useStore.getState().updateAppOptions({ skipSaveType: "ALL", skipSaveMinRatio: ratio }), limit);
  const warnings = await app.execute(() => document.querySelectorAll('[aria-label^="This file will be skipped"]').length);
  assert.equal(warnings, 1, "the skipped card shows the warning");
  const exportDir = path.join(app.dirs.files, "export-skip");
  mkdirSync(exportDir);
  app.answerDialogs({ folder: [[exportDir]] });
  const since = await toastCount();
  await saveFromHeader("Export to folder");
  const toast = await waitForToast(app, since, (entry) => entry.title === "Saved successfully");
  assert.equal(toast.description, "Images saved: 2 · Images skipped: 1");
  assert.equal(readdirSync(exportDir).length, 2);
  await app.execute(() => window.DEV.useStore.getState().updateAppOptions({ skipSaveType: "NONE", skipSaveMinRatio: 1 }));
});

test("a card's own save asks for a path; a cancelled dialog shows Save failed", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const [first] = await tasks(app);
  const target = path.join(app.dirs.files, "chosen-name.webp");
  app.answerDialogs({ save: [target] });
  let since = await toastCount();
  await (await cardOf(app, first.id)).$("button[data-status]").click();
  await waitForToast(app, since, (entry) => entry.title === "Saved successfully" && entry.description === "Images saved: 1");
  assert.deepEqual(readFileSync(target), storedBytes(first.output.file.id));
  const request = app.dialogRequests().filter((entry) => entry.kind === "save").at(-1);
  assert.ok(JSON.stringify(request).includes("a.webp"), "the dialog proposes the source's name under the output's extension");

  app.answerDialogs({ save: [null] });
  since = await toastCount();
  await (await cardOf(app, first.id)).$("button[data-status]").click();
  const failed = await waitForToast(app, since, (entry) => entry.title === "Save failed");
  assert.equal(failed.description, "No images were saved");
  await sleep(500);
  assert.deepEqual((await shownToasts(app)).slice(since), [failed], "only the failure is told");
});
