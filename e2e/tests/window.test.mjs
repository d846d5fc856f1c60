// The window opens on the embedded page; commands and events flow both ways; launch arguments arrive as one
// batch after frontend_ready; the asset scheme serves stored images only; debug records reach the log file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { makeDirs, placeholderEvents, startPlaceholder, waitFor } from "../lib/harness.mjs";

// Small PNGs made with ImageMagick.
function makePng(file, color = "red") {
  execFileSync("convert", ["-size", "8x6", `xc:${color}`, file]);
}

let app;
let dirs;

before(async () => {
  dirs = await makeDirs();
  makePng(path.join(dirs.files, "a.png"), "red");
  makePng(path.join(dirs.root, "b.png"), "blue");
  writeFileSync(path.join(dirs.root, "secret.txt"), "not for the page");
  // a.png relative to the working directory, b.png absolute, missing.png dropped.
  app = await startPlaceholder({ dirs, args: ["a.png", path.join(dirs.root, "b.png"), "missing.png"] });
});

after(async () => {
  await app?.stop();
});

test("the window opens with the embedded page", async () => {
  const title = await app.browser.getTitle();
  assert.equal(title, "Tavu");
  assert.ok(await app.windowId(), "an X window named Tavu exists");
  assert.equal(await app.execute(() => window.cacheImageRootPath), dirs.store);
  assert.equal(await app.execute(() => location.href), "app://localhost/index.html");
  await waitFor(() => app.execute(() => window.placeholder.wasm !== "checking"), { what: "the wasm check" });
  assert.equal(await app.execute(() => window.placeholder.wasm), "ok", "the WebAssembly module compiles under the CSP");
  await app.screenshot("window-opens");
});

test("launch arguments arrive as one batch after frontend_ready", async () => {
  const added = await waitFor(async () => (await placeholderEvents(app, "file-add"))[0], { what: "file-add" });
  const starts = await placeholderEvents(app, "file-add-start");
  assert.equal(starts.length, 1);
  assert.equal(starts[0].total_size, 2);
  assert.equal(starts[0].id, added.id);
  assert.deepEqual(
    added.images.map((image) => image.file.name),
    [path.join(dirs.files, "a.png"), path.join(dirs.root, "b.png")],
  );
});

test("commands answer, reject and the settings round-trip", async () => {
  assert.deepEqual(await app.invoke("get_app_options"), { ok: true, value: null });
  assert.deepEqual(await app.invoke("no_such_command"), { ok: false, rejection: "command no_such_command not found" });
  const refused = await app.invoke("set_has_tasks", {});
  assert.equal(refused.ok, false);
  assert.match(refused.rejection, /hasTasks/);
  assert.deepEqual(await app.invoke("set_has_tasks", { hasTasks: false }), { ok: true, value: null });
  const set = await app.invoke("set_app_options", { options: { confirmOnClose: false, appTheme: "dark" } });
  assert.deepEqual(set, { ok: true, value: null });
  const options = await app.invoke("get_app_options");
  assert.equal(options.value.confirmOnClose, false);
  assert.equal(options.value.appTheme, "dark");
  assert.ok(existsSync(dirs.settings), "options.json was written");
});

test("a picked file comes back as an add batch event", async () => {
  const picked = path.join(dirs.files, "picked.png");
  makePng(picked, "green");
  app.answerDialogs({ open: [[picked]] });
  assert.deepEqual(await app.invoke("pick_files"), { ok: true, value: null });
  const added = await waitFor(
    async () => (await placeholderEvents(app, "file-add")).find((e) => e.images.some((i) => i.file.name === picked)),
    { what: "the picked file" },
  );
  assert.equal(added.images.length, 1);
  const request = app.dialogRequests().find((r) => r.kind === "open");
  assert.equal(request.multiple, true);
});

test("a burst of answers and events raised on worker threads reaches the page, each answer to its own call", async () => {
  const [image] = (await placeholderEvents(app, "file-add"))[0].images;
  const picked = [];
  for (let i = 0; i < 24; i += 1) {
    picked.push(path.join(dirs.files, `burst-${i}.png`));
    makePng(picked[i], i % 2 ? "navy" : "gold");
  }
  app.answerDialogs({ open: [picked] });
  // Optimisations (answered on the runtime's blocking threads, with log events on the way), rejections from
  // task threads, inline answers and an add batch whose events come from the picker's thread, all at once.
  const answers = await app.browser.executeAsync((file, done) => {
    const shell = window.__TAVU__;
    const settle = (promise) => promise.then((value) => ({ ok: true, value }), (rejection) => ({ ok: false, rejection: String(rejection) }));
    const calls = [settle(shell.invoke("pick_files"))];
    for (let i = 0; i < 48; i += 1) {
      if (i % 4 === 0) calls.push(settle(shell.invoke("optimize", { file, outputFormat: "PNG", options: {}, idPrefix: `burst${i}-` })));
      if (i % 4 === 1) calls.push(settle(shell.invoke("optimize", { file: { ...file, id: `missing-${i}.png` }, outputFormat: "PNG", options: {} })));
      if (i % 4 === 2) calls.push(settle(shell.invoke("set_has_tasks", { hasTasks: i })));
      if (i % 4 === 3) calls.push(settle(shell.invoke("clear_files", { ids: [] })));
    }
    Promise.all(calls).then(done);
  }, image.file);

  assert.deepEqual(answers[0], { ok: true, value: null });
  answers.slice(1).forEach((answer, i) => {
    if (i % 4 === 0) assert.ok(answer.ok && answer.value.image.file.id.startsWith(`burst${i}-`), `call ${i}: ${JSON.stringify(answer)}`);
    if (i % 4 === 1) assert.ok(!answer.ok && answer.rejection.length > 0, `call ${i}: ${JSON.stringify(answer)}`);
    if (i % 4 === 2) assert.ok(!answer.ok && /hasTasks/.test(answer.rejection), `call ${i}: ${JSON.stringify(answer)}`);
    if (i % 4 === 3) assert.deepEqual(answer, { ok: true, value: null }, `call ${i}`);
  });
  const added = await waitFor(
    async () => (await placeholderEvents(app, "file-add")).find((e) => e.images.some((i) => i.file.name === picked[0])),
    { what: "the picked batch" },
  );
  assert.deepEqual(added.images.map((i) => i.file.name).sort(), [...picked].sort());
  assert.equal(await app.execute(() => window.placeholder.ready), true, "the page is still there");
});

test("the asset scheme serves stored images and refuses anything else", async () => {
  const [image] = (await placeholderEvents(app, "file-add"))[0].images;
  const load = (url) =>
    app.browser.executeAsync((src, done) => {
      const img = new Image();
      img.onload = () => done(`loaded ${img.naturalWidth}x${img.naturalHeight}`);
      img.onerror = () => done("refused");
      img.src = src;
    }, url);
  const stored = await app.execute((id) => window.__TAVU__.convertFileSrc(`${window.cacheImageRootPath}/${id}`), image.file.id);
  assert.equal(await load(stored), "loaded 8x6");
  const outside = path.join(dirs.files, "a.png");  // an image, but not a stored one
  assert.equal(await load(await app.execute((p) => window.__TAVU__.convertFileSrc(p), outside)), "refused");
  // The page may not fetch from the asset scheme (its content security policy), so images probe it.
  const secret = path.join(dirs.root, "secret.txt");
  assert.equal(await load(`asset://localhost/${encodeURIComponent(secret)}`), "refused");
  const up = `asset://localhost${dirs.store}/%2e%2e/%2e%2e/${path.basename(dirs.root)}/files/a.png`;
  assert.equal(await load(up), "refused");
  assert.equal(await load(`asset://localhost${dirs.store}/missing.png`), "refused");
});

test("events carrying hostile file names stay data", async () => {
  const hostile = path.join(dirs.files, "x\");window.pwned=1;(\".png");
  makePng(hostile, "white");
  app.answerDialogs({ open: [[hostile]] });
  await app.invoke("pick_files");
  await waitFor(
    async () => (await placeholderEvents(app, "file-add")).some((e) => e.images.some((i) => i.file.name === hostile)),
    { what: "the hostile name" },
  );
  assert.equal(await app.execute(() => window.pwned), null);
});

test("the page cannot navigate away or open windows", async () => {
  await app.execute(() => {
    window.open("https://example.org/");
    location.href = "file:///etc/passwd";
  });
  await new Promise((resolve) => setTimeout(resolve, 800));
  assert.equal(await app.execute(() => location.href), "app://localhost/index.html");
  assert.equal((await app.browser.getWindowHandles()).length, 1);
});

test("the page's confirm shows a native message dialog", async () => {
  app.answerDialogs({ message: [true, false] });
  // Opened after the WebDriver call returned: WebDriver fails a call during which a dialog opens.
  const confirmLater = () =>
    app.execute(() => {
      window.confirmed = undefined;
      setTimeout(() => (window.confirmed = window.confirm("Delete every task?")), 300);
    });
  const answer = () => waitFor(async () => {
    const value = await app.execute(() => window.confirmed);
    return value === null ? undefined : { value };
  }, { what: "the confirm answer" });
  await confirmLater();
  assert.deepEqual(await answer(), { value: true });
  await confirmLater();
  assert.deepEqual(await answer(), { value: false });
  const asked = app.dialogRequests().filter((r) => r.kind === "message");
  assert.equal(asked.length, 2);
  assert.equal(asked[0].message, "Delete every task?");
});

test("debug records reach the log file", async () => {
  const log = await waitFor(() => existsSync(dirs.logFile) && readFileSync(dirs.logFile, "utf8"), { what: "the log file" });
  assert.match(log, /\[Tavu\]\[DEBUG\] add paths: /);
  assert.match(log, /\[Tavu\]\[DEBUG\] args: /);
});
