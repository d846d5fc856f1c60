// Closing the window: it asks first while the page has tasks (cancel keeps everything); it closes at once
// without tasks or with confirmOnClose false, removing the store; Quit leaves the store for the next start.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { makeDirs, sleep, startPlaceholder, waitFor } from "../lib/harness.mjs";

async function withApp(options, body) {
  const app = await startPlaceholder(options);
  try {
    await body(app);
  } finally {
    await app.stop();
  }
}

async function addOneImage(app) {
  const file = path.join(app.dirs.files, `img-${Date.now()}.png`);
  execFileSync("convert", ["-size", "3x3", "xc:red", file]);
  app.answerDialogs({ open: [[file]] });
  await app.invoke("pick_files");
  await waitFor(async () => (await app.storeFiles())?.some((name) => name.endsWith(".png")), { what: "a stored image" });
}

test("with tasks it asks first; cancel keeps the window and the store, confirm closes", async () => {
  await withApp({}, async (app) => {
    await addOneImage(app);
    await app.invoke("set_has_tasks", { hasTasks: true });
    app.answerDialogs({ message: [false, true] });
    await app.requestClose();
    const asked = await waitFor(() => app.dialogRequests().find((r) => r.kind === "message"), { what: "the dialog" });
    assert.deepEqual(
      { title: asked.title, message: asked.message, ok: asked.ok_label, cancel: asked.cancel_label, warning: asked.warning },
      { title: "Exit?", message: "The current queue will be cleared after exit", ok: "Confirm", cancel: "Cancel", warning: true },
    );
    // The scripted dialog is answered in the turn of the main loop that asks it: a command answered after
    // the question was recorded sees what the cancel left.
    assert.deepEqual(await app.invoke("get_app_options"), { ok: true, value: null });
    assert.ok(await app.windowId(), "cancel keeps the window");
    assert.ok((await app.storeFiles()).length > 0, "cancel keeps the store");

    await app.requestClose();
    await app.waitForExit();
    assert.equal(app.dialogRequests().filter((r) => r.kind === "message").length, 2, "asked again");
    assert.equal(existsSync(app.dirs.store), false, "closing removes the store");
  });
});

test("without tasks the window closes at once and removes the store", async () => {
  await withApp({}, async (app) => {
    await addOneImage(app);
    await app.requestClose();
    await app.waitForExit();
    assert.equal(app.dialogRequests().filter((r) => r.kind === "message").length, 0);
    assert.equal(existsSync(app.dirs.store), false);
  });
});

test("confirmOnClose false closes at once even with tasks", async () => {
  await withApp({}, async (app) => {
    await app.invoke("set_app_options", { options: { confirmOnClose: false } });
    await app.invoke("set_has_tasks", { hasTasks: true });
    await app.requestClose();
    await app.waitForExit();
    assert.equal(app.dialogRequests().filter((r) => r.kind === "message").length, 0);
    assert.equal(existsSync(app.dirs.store), false);
  });
});

test("Quit from the menu ends at once and leaves the store for the next start to empty", async () => {
  const dirs = await makeDirs();
  await withApp({ dirs }, async (app) => {
    await addOneImage(app);
    await app.invoke("set_has_tasks", { hasTasks: true });
    await app.execute(() => localStorage.setItem("kept", "across starts"));
    const id = await app.windowId();
    // F10 opens the first menu (Tavu): About, then Quit.
    await app.xdotool("windowfocus", "--sync", id);
    await app.xdotool("key", "--window", id, "F10");
    await sleep(400);
    await app.screenshot("menu-application");
    await app.xdotool("key", "--window", id, "Down", "Down", "Return");
    await app.waitForExit();
    assert.equal(app.dialogRequests().filter((r) => r.kind === "message").length, 0, "no close confirmation");
    assert.ok((await app.storeFiles()).some((name) => name.endsWith(".png")), "the store stays on disk");
  });
  await withApp({ dirs }, async (app) => {
    assert.deepEqual(await app.storeFiles(), [], "the next start empties the store");
    assert.ok(existsSync(path.join(dirs.store, "thumb")));
    assert.equal(await app.execute(() => localStorage.getItem("kept")), "across starts", "local storage persists");
  });
});

test("About shows the about box; the File menu's Open item shows the file picker", async () => {
  await withApp({}, async (app) => {
    const id = await app.windowId();
    await app.xdotool("windowfocus", "--sync", id);
    await app.xdotool("key", "--window", id, "F10");
    await sleep(300);
    await app.xdotool("key", "--window", id, "Down", "Return");
    const about = await waitFor(async () => {
      try {
        return await app.xdotool("search", "--onlyvisible", "--name", "^About tavu$");
      } catch {
        return null;
      }
    }, { what: "the about box" });
    await sleep(300);
    await app.screenshot("about");
    await app.requestClose(about.split("\n")[0]);
    await waitFor(async () => !(await app.xdotool("search", "--onlyvisible", "--name", "^About tavu$").catch(() => "")),
      { what: "the about box to close" });

    await app.xdotool("windowfocus", "--sync", id);
    await app.xdotool("key", "--window", id, "F10");
    await sleep(300);
    await app.xdotool("key", "--window", id, "Right");
    await sleep(300);
    await app.screenshot("menu-file");
    await app.xdotool("key", "--window", id, "Down", "Return");
    const picker = await waitFor(() => app.dialogRequests().find((r) => r.kind === "open"), { what: "the picker" });
    assert.equal(picker.multiple, true);
  });
});
