// Portrait photos stored sideways, asking to be turned the ways phones and encoders write it (EXIF in a JPEG,
// eXIf in a PNG, EXIF in a WebP, irot in an AVIF): their cards and their comparison views show them upright,
// the result lining up with the original as the window shows it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";

import { sleep, waitFor } from "../lib/harness.mjs";
import { cardOf, makeImage, screenshot, STAND_IN_PAGE, startWithFolder, tasks } from "../lib/page.mjs";

let app;
let realPage = false;
const photos = {};
let upright;

// A little-endian EXIF block (bare TIFF layout) whose IFD0 holds only Orientation, as one SHORT.
const exifBlock = (orientation) =>
  Buffer.from([0x49, 0x49, 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0]);

// The block in an APP1 segment right after the JPEG's start-of-image marker.
function jpegWithOrientation(file, orientation) {
  const payload = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), exifBlock(orientation)]);
  const length = payload.length + 2;
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, length >> 8, length & 0xff]), payload]);
  const jpeg = readFileSync(file);
  writeFileSync(file, Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]));
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// The block in an eXIf chunk right after IHDR (the 8-byte signature and IHDR's 25 bytes).
function pngWithOrientation(file, orientation) {
  const body = Buffer.concat([Buffer.from("eXIf", "latin1"), exifBlock(orientation)]);
  const chunk = Buffer.alloc(body.length + 8);
  chunk.writeUInt32BE(body.length - 4, 0);
  body.copy(chunk, 4);
  chunk.writeUInt32BE(crc32(body), body.length + 4);
  const png = readFileSync(file);
  writeFileSync(file, Buffer.concat([png.subarray(0, 33), chunk, png.subarray(33)]));
}

// The block in the WebP's EXIF chunk, which webpmux puts after the image data as encoders do.
function webpWithOrientation(file, orientation) {
  const exif = `${file}.exif`;
  writeFileSync(exif, exifBlock(orientation));
  execFileSync("webpmux", ["-set", "exif", exif, file, "-o", file]);
  rmSync(exif);
}

// One picture for all: a 600 x 900 portrait, sky on top, ground below, the sun in the upper third, so that the
// comparison view's split line crosses the sun. Each file stores it turned as `rotate` says (ImageMagick's
// clockwise degrees) and asks for the opposite turn.
function storedTurned(file, rotate) {
  return makeImage(file, {
    size: "600x900",
    spec: "gradient:skyblue-navy",
    extra: ["-fill", "sienna", "-draw", "rectangle 0,600 600,900", "-fill", "gold", "-draw", "circle 300,300 380,300", "-rotate", String(rotate)],
  });
}

before(async () => {
  const makeImages = (folder) => {
    // Orientation 6 shows the stored picture turned a quarter clockwise, 8 a quarter anticlockwise; AVIF's
    // irot counts anticlockwise quarter turns.
    photos.JPEG = storedTurned(path.join(folder, "portrait.jpg"), -90);
    jpegWithOrientation(photos.JPEG, 6);
    photos.PNG = storedTurned(path.join(folder, "portrait.png"), -90);
    pngWithOrientation(photos.PNG, 6);
    photos.WEBP = storedTurned(path.join(folder, "portrait.webp"), 90);
    webpWithOrientation(photos.WEBP, 8);
    // Beside the folder, so that they are not added: what avifenc encodes, and the picture as meant.
    const stored = storedTurned(path.join(folder, "..", "avif-stored.png"), 90);
    photos.AVIF = path.join(folder, "portrait.avif");
    execFileSync("avifenc", ["-s", "10", "--irot", "1", stored, photos.AVIF], { stdio: "ignore" });
    upright = storedTurned(path.join(folder, "..", "upright.png"), 0);
  };
  ({ app, realPage } = await startWithFolder("orientation", makeImages, { settle: 4, timeout: 180000 }));
});

after(async () => {
  await app?.stop();
});

afterEach(async () => {
  if (!realPage) return;
  await app.execute(() => window.DEV.useStore.getState().setActiveTaskId(null));
  await sleep(300);
});

// The card's thumbnail and the comparison view's images: their natural sizes and addresses.
const pictures = (taskId) =>
  app.execute((id) => {
    const shown = (element) => (element ? { width: element.naturalWidth, height: element.naturalHeight, src: element.getAttribute("src") } : null);
    return {
      thumb: shown(document.querySelector(`[data-task-id="${id}"] img[data-thumb="ready"]`)),
      before: shown(document.querySelector('[data-testid="compare-before"]')),
      after: shown(document.querySelector('[data-testid="compare-after"] img')),
    };
  }, taskId);

// ImageMagick's samples of `file`, squeezed to 12 x 18 pixels.
const smallSamples = (file) => execFileSync("convert", [file, "-resize", "12x18!", "-depth", "8", "rgb:-"]);

function meanDifference(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i += 1) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

async function openCompare(task) {
  await (await cardOf(app, task.id)).$('[data-testid="task-name"]').click();
  await app.browser.$('[data-testid="compare-view"]').waitForDisplayed({ timeout: 5000 });
  const shown = await waitFor(
    async () => {
      const state = await pictures(task.id);
      return state.before?.width && state.after?.width ? state : null;
    },
    { what: "both pictures of the comparison view" },
  );
  await sleep(400);
  return shown;
}

// The original is shown from its own file where the window turns it (JPEG), through a display copy where the
// window would show it as stored.
for (const [format, directly] of [["JPEG", true], ["PNG", false], ["WEBP", false], ["AVIF", false]]) {
  test(`${format} original stored sideways: upright on its card and on both sides of the comparison view`, async (t) => {
    if (!realPage) return t.skip(STAND_IN_PAGE);
    const task = (await tasks(app)).find((entry) => entry.name === photos[format]);
    assert.equal(task.format, format);
    assert.equal(task.status, "completed", task.error ?? "");
    const resolution = await app.execute((id) => window.DEV.useStore.getState().tasks.find((entry) => entry.id === id).input.resolution, task.id);
    assert.deepEqual(resolution, { width: 600, height: 900 }, "the input's size as shown");
    const thumb = await waitFor(async () => (await pictures(task.id)).thumb, { what: "the card's thumbnail" });
    assert.ok(thumb.height > thumb.width, `the thumbnail is a portrait (${thumb.width} x ${thumb.height})`);

    const shown = await openCompare(task);
    assert.deepEqual([shown.before.width, shown.before.height], [600, 900], "the window shows the original upright");
    assert.deepEqual([shown.after.width, shown.after.height], [600, 900], "the result has the original's size as shown");
    assert.equal(shown.before.src.includes(task.id), directly, `the original is shown ${directly ? "from its own file" : "through a copy"}`);
    // The page cannot read the pixels of stored images back; ImageMagick compares the files instead.
    const difference = meanDifference(smallSamples(upright), smallSamples(path.join(app.dirs.store, task.output.file.id)));
    assert.ok(difference < 8, `the result shows the picture as meant (mean difference ${difference})`);
    await screenshot(app, `orientation-compare-${format.toLowerCase()}`);
  });
}
