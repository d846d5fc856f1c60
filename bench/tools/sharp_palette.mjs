// node sharp_palette.mjs QUALITY OUT_DIR FILE...: every file to a palette PNG through sharp at its highest
// effort and compression level, all files at once as a service would hand them to it.
import { basename, join } from "node:path";
import sharp from "sharp";

const [quality, out, ...files] = process.argv.slice(2);
await Promise.all(
  files.map((file) =>
    sharp(file)
      .png({ palette: true, quality: Number(quality), effort: 10, compressionLevel: 9 })
      .toFile(join(out, basename(file))),
  ),
);
