// The page's WebAssembly module as the page calls it: plain script values in, plain values out, reading
// errors thrown as script Errors. Run by scripts/test-wasm.sh after it has built build/wasm/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';

const wasmDir = process.env.TAVU_WASM_DIR ? pathToFileURL(`${process.env.TAVU_WASM_DIR}/`)
  : new URL('../../../../build/wasm/', import.meta.url);
const { default: createTavuShared } = await import(new URL('tavu_shared.mjs', wasmDir));
// Node's fetch cannot load file: addresses, so the binary is handed over directly.
const module = await createTavuShared({ wasmBinary: await readFile(new URL('tavu_shared.wasm', wasmDir)) });

test('resize applies the size rule', () => {
  const cases = [
    // [source, requested, type, expected]
    [[4000, 3000], [1920, 1080], 'DOWNSIZE_CONTAIN', [1440, 1080]],
    [[4000, 3000], [1920, 1080], 'DOWNSIZE_COVER', [1920, 1440]],
    [[4000, 3000], [1920, 1080], 'EXACT', [1920, 1080]],
    [[800, 600], [1920, 1080], 'DOWNSIZE_CONTAIN', [800, 600]],
    [[800, 600], [1920, 0], 'EXACT', [1920, 1440]],
    [[800, 600], [1920, 0], 'DOWNSIZE_CONTAIN', [800, 600]],
    [[800, 600], [400, 0], 'DOWNSIZE_CONTAIN', [400, 300]],
    [[1000, 500], [2000, 400], 'DOWNSIZE_CONTAIN', [800, 400]],
    [[1000, 500], [2000, 400], 'DOWNSIZE_COVER', [1000, 500]],
    [[4, 2], [3, 0], 'EXACT', [3, 2]],
    [[4, 2], [3, 0], 'DOWNSIZE_COVER', [3, 2]],
    [[1000, 1], [10, 0], 'EXACT', [10, 1]],
    [[640, 480], [0, 960], 'EXACT', [1280, 960]],
    [[640, 480], [0, 960], 'DOWNSIZE_CONTAIN', [640, 480]],
    [[640, 480], [0, 240], 'DOWNSIZE_CONTAIN', [320, 240]],
    [[640, 480], [0, 0], 'EXACT', [640, 480]],
    [[640, 480], [0, 0], 'DOWNSIZE_CONTAIN', [640, 480]],
    [[640, 480], [0, 0], 'DOWNSIZE_COVER', [640, 480]],
    // The division comes first: (49 / 6) x 15 is just below 122.5.
    [[6, 15], [49, 0], 'EXACT', [49, 122]],
    [[1, 1], [4294967295, 0], 'EXACT', [4294967295, 4294967295]],
  ];
  for (const [[sw, sh], [w, h], type, [ew, eh]] of cases) {
    const result = module.resize({ width: sw, height: sh }, { width: w, height: h }, type);
    assert.deepEqual(result, { width: ew, height: eh }, `${sw}x${sh} to ${w}x${h} ${type}`);
    assert.deepEqual(Object.keys(result), ['width', 'height']);
  }
});

test('resize takes sizes as pairs and ignores keys it does not know', () => {
  assert.deepEqual(module.resize([4000, 3000], { width: 1920, height: 1080, label: 'HD' }, 'DOWNSIZE_CONTAIN'),
    { width: 1440, height: 1080 });
});

test('getExtension gives the output extension', () => {
  const cases = [['PNG', 'png'], ['JPEG', 'jpg'], ['PNM', 'pbm'], ['TIFF', 'tiff'], ['OPENEXR', 'exr'],
    ['FARBFELD', 'ff'], ['HEIC', 'heic'], ['JXL', 'jxl']];
  for (const [format, extension] of cases) assert.equal(module.getExtension(format), extension);
});

test('arguments that do not read throw an Error naming the type', () => {
  const size = { width: 10, height: 10 };
  const formats = '`PNG`, `JPEG`, `GIF`, `WEBP`, `PNM`, `TIFF`, `TGA`, `DDS`, `BMP`, `ICO`, `HDR`, `OPENEXR`, '
    + '`FARBFELD`, `AVIF`, `QOI`, `HEIC`, `JXL`';
  const cases = [
    [() => module.resize(size, size, undefined),
      'could not read the script value as tavu_shared::types::ResizeType: invalid type: null, expected a string'],
    [() => module.resize(size, size),
      'could not read the script value as tavu_shared::types::ResizeType: invalid type: null, expected a string'],
    [() => module.resize(size, size, 'exact'),
      'could not read the script value as tavu_shared::types::ResizeType: unknown variant `exact`, expected one of '
      + '`EXACT`, `DOWNSIZE_CONTAIN`, `DOWNSIZE_COVER`'],
    [() => module.resize(size, { width: 1920 }, 'EXACT'),
      'could not read the script value as tavu_shared::types::Size: missing field `height`'],
    [() => module.resize({ width: 'abc', height: 1 }, size, 'EXACT'),
      'could not read the script value as tavu_shared::types::Size: invalid type: string "abc", expected u32'],
    [() => module.resize({ width: -1, height: 1 }, size, 'EXACT'),
      'could not read the script value as tavu_shared::types::Size: invalid value: integer `-1`, expected u32'],
    [() => module.resize({ width: 1.5, height: 1 }, size, 'EXACT'),
      'could not read the script value as tavu_shared::types::Size: invalid type: floating point `1.5`, expected u32'],
    [() => module.resize(undefined, size, 'EXACT'),
      'could not read the script value as tavu_shared::types::Size: invalid type: null, expected struct Size'],
    [() => module.getExtension('png'),
      `could not read the script value as tavu_shared::types::ImageFormat: unknown variant \`png\`, expected one of ${formats}`],
    [() => module.getExtension(4),
      'could not read the script value as tavu_shared::types::ImageFormat: invalid type: integer `4`, expected a string'],
  ];
  for (const [call, message] of cases) assert.throws(call, (error) => error instanceof Error && error.message === message,
    message);
});

test('a value JSON.stringify rejects throws its own error and leaves the module usable', () => {
  const cycle = {};
  cycle.self = cycle;
  // A script exception leaving wasm frames would otherwise leave the wasm stack pointer lowered each time.
  const stack = module.stackSave();
  for (let i = 0; i < 1000; ++i) assert.throws(() => module.resize(cycle, cycle, 'EXACT'), TypeError);
  for (let i = 0; i < 1000; ++i) assert.throws(() => module.getExtension(undefined), Error);
  assert.equal(module.stackSave(), stack);
  assert.deepEqual(module.resize({ width: 4, height: 2 }, { width: 3, height: 0 }, 'EXACT'), { width: 3, height: 2 });
});

test('the module makes no script from strings, which the page\'s content security policy refuses', async () => {
  const source = await readFile(new URL('tavu_shared.mjs', wasmDir), 'utf8');
  assert.doesNotMatch(source, /new Function|\beval\(/);
});
