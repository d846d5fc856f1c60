// HEIC files that the HEIF library cannot read safely, in the real window beside an ordinary PNG: one that
// makes libheif abort, and a decoy whose grid canvas libheif would build at 24000 x 24000. libheif reads them
// in the decoder program, which fails alone: the window lives, the PNG's result completes, and the HEIC's
// card shows its failure.
import assert from "node:assert/strict";
import { copyFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, test } from "node:test";

import { cardOf, makeImage, STAND_IN_PAGE, startWithFolder, tasks } from "../lib/page.mjs";

const heifData = path.join(path.dirname(fileURLToPath(import.meta.url)), "../../libs/vostrane/tests/data/heif");

let app;
afterEach(async () => {
  await app?.stop();
  app = undefined;
});

const cases = [
  { fixture: "libheif-abort.heic", failure: /the HEIF decoder ended with signal 6/ },
  { fixture: "decoy-grid-24000.heic", failure: /the HEIF decoder stopped: out of memory/ },
];

for (const { fixture, failure } of cases) {
  test(`${fixture} fails alone beside a PNG that completes`, { timeout: 300000 }, async (t) => {
    const makeImages = (folder) => {
      copyFileSync(path.join(heifData, fixture), path.join(folder, fixture));
      makeImage(path.join(folder, "ordinary.png"));
    };
    let started;
    ({ app, ...started } = await startWithFolder(fixture.replace(".heic", ""), makeImages, { settle: 2, timeout: 120000 }));
    if (!started.realPage) return t.skip(STAND_IN_PAGE);
    const list = await tasks(app);
    const png = list.find((task) => task.name.endsWith("/ordinary.png"));
    const heic = list.find((task) => task.name.endsWith(`/${fixture}`));
    assert.equal(png?.status, "completed", `the PNG's result completes: ${JSON.stringify(list)}`);
    assert.equal(heic?.status, "error", "the HEIC fails");
    assert.match(String(heic.error), failure);
    const card = await cardOf(app, heic.id);
    assert.ok(await card.isDisplayed(), "the HEIC's card is shown");
    assert.ok(await app.windowId(), "the window is still there");
    await app.screenshot(`heif-failure-${fixture.replace(".heic", "")}`);
  });
}
