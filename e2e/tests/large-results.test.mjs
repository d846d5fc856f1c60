// Large results in the real window: a 24-megapixel image converted to JPEG XL and then to JPEG through the
// real page's card, with WebDriver attached and polling the page all along. The JPEG XL answer comes long
// after its command (about a minute on a busy machine). Every result comes back to its card, and the
// application keeps running without complaints from GLib in its output.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { waitFor } from "../lib/harness.mjs";
import { cardOf, makeImage, STAND_IN_PAGE, startWithFolder, tasks } from "../lib/page.mjs";

let app;
let realPage = false;

before(async () => {
  // 6000 × 4000: a gradient with a few shapes, so that the encoders have edges to work on.
  const makeImages = (folder) =>
    makeImage(path.join(folder, "large.png"), {
      size: "6000x4000",
      spec: "gradient:skyblue-navy",
      extra: ["-fill", "white", "-draw", "circle 3000,2000 3000,600", "-fill", "orange", "-draw", "rectangle 400,400 2200,1600"],
    });
  ({ app, realPage } = await startWithFolder("large", makeImages, { settle: 1, timeout: 300000 }));
});

after(async () => {
  await app?.stop();
});

test("a 24-megapixel image comes back as JPEG XL and JPEG results", { timeout: 900000 }, async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const [task] = await tasks(app);
  const formatSelect = await (await cardOf(app, task.id)).$('select[aria-label="Output format"]');
  for (const format of ["JXL", "JPEG"]) {
    await formatSelect.selectByAttribute("value", format);
    const done = await waitFor(
      async () => {
        const [current] = await tasks(app);
        return current.status === "completed" && current.output.format === format && current;
      },
      { timeout: 300000, interval: 250, what: `the ${format} result` },
    );
    assert.deepEqual(done.output.resolution, { width: 6000, height: 4000 }, format);
    assert.ok(existsSync(path.join(app.dirs.store, done.output.file.id)), `the ${format} result is in the store`);
  }
  assert.ok(await app.windowId(), "the window is still there");
  const output = readFileSync(app.logFile, "utf8");
  assert.doesNotMatch(output, /-CRITICAL \*\*|-WARNING \*\*.*(Gtk|WebKit|GLib-GObject|JSC)/);
});
