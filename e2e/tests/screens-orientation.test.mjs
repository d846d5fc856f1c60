// A portrait photo stored sideways with an EXIF orientation, as phones write them: its card and its
// comparison view show it upright, the result lining up with the original as the window shows it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { sleep, waitFor } from "../lib/harness.mjs";
import { cardOf, makeImage, screenshot, STAND_IN_PAGE, startWithFolder, tasks } from "../lib/page.mjs";

let app;
let realPage = false;
let photo;

// A little-endian EXIF block whose IFD0 holds only Orientation, in an APP1 segment right after the JPEG's
// start-of-image marker.
function withOrientation(jpegFile, orientation) {
  const tiff = Buffer.from([0x49, 0x49, 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0]);
  const payload = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const length = payload.length + 2;
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, length >> 8, length & 0xff]), payload]);
  const jpeg = readFileSync(jpegFile);
  writeFileSync(jpegFile, Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]));
}

before(async () => {
  const makeImages = (folder) => {
    // A 600 x 900 gradient laid on its side: stored landscape, sky on the left, ground on the right. Turned
    // a quarter clockwise (orientation 6) it shows as a portrait with the sky on top, and the sun drawn on
    // the stored middle row shows in the upper third, across the comparison view's split.
    photo = makeImage(path.join(folder, "portrait.jpg"), {
      size: "600x900",
      spec: "gradient:skyblue-navy",
      extra: ["-rotate", "-90", "-fill", "sienna", "-draw", "rectangle 600,0 900,600", "-fill", "gold", "-draw", "circle 300,300 300,380", "-quality", "90"],
    });
    withOrientation(photo, 6);
  };
  ({ app, realPage } = await startWithFolder("orientation", makeImages, { settle: 1, timeout: 120000 }));
});

after(async () => {
  await app?.stop();
});

// The natural sizes of the card's thumbnail and the comparison view's images.
const pictures = () =>
  app.execute(() => {
    const natural = (element) => (element ? { width: element.naturalWidth, height: element.naturalHeight } : null);
    return {
      thumb: natural(document.querySelector('img[data-thumb="ready"]')),
      before: natural(document.querySelector('[data-testid="compare-before"]')),
      after: natural(document.querySelector('[data-testid="compare-after"] img')),
    };
  });

// ImageMagick's samples of `file` as shown (-auto-orient), squeezed to 12 x 18 pixels.
const smallSamples = (file) => execFileSync("convert", [file, "-auto-orient", "-resize", "12x18!", "-depth", "8", "rgb:-"]);

function meanDifference(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i += 1) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

test("a photo stored sideways shows upright on its card and in the comparison view", async (t) => {
  if (!realPage) return t.skip(STAND_IN_PAGE);
  const [task] = await tasks(app);
  assert.equal(task.status, "completed", task.error ?? "");
  const resolution = await app.execute(() => window.DEV.useStore.getState().tasks[0].input.resolution);
  assert.deepEqual(resolution, { width: 600, height: 900 }, "the input's size as shown");
  const thumb = await waitFor(async () => (await pictures()).thumb, { what: "the card's thumbnail" });
  assert.ok(thumb.height > thumb.width, `the thumbnail is a portrait (${thumb.width} x ${thumb.height})`);
  await screenshot(app, "orientation-card");

  await (await cardOf(app, task.id)).$('[data-testid="task-name"]').click();
  await app.browser.$('[data-testid="compare-view"]').waitForDisplayed({ timeout: 5000 });
  const shown = await waitFor(
    async () => {
      const state = await pictures();
      return state.before?.width && state.after?.width ? state : null;
    },
    { what: "both pictures of the comparison view" },
  );
  await sleep(400);
  assert.deepEqual(shown.before, { width: 600, height: 900 }, "the window shows the original upright");
  assert.deepEqual(shown.after, shown.before, "the result has the original's size as shown");
  // The page cannot read the pixels of stored images back; ImageMagick compares the files instead.
  const difference = meanDifference(smallSamples(photo), smallSamples(path.join(app.dirs.store, task.output.file.id)));
  assert.ok(difference < 8, `the result shows the picture as the original does (mean difference ${difference})`);
  await screenshot(app, "orientation-compare");
});
