#!/usr/bin/env python3
"""Writes the small crafted files that declare huge images into a folder (default: the current one):

  screen300.gif   7 KB: a 2000 x 2000 screen with 300 frames of one pixel each (composed: 300 full frames)
  screen300.apng  a 2000 x 2000 APNG whose 300 frames after the first are one pixel each
  screen300.webp  a 2000 x 2000 animated WebP with 300 one-pixel frames
  rle8-11000.bmp  1 KB: an 11000 x 11000 run-length BMP whose data ends at once
  cmyk-30000.jpg  2 KB: a small CMYK JPEG whose frame header claims 30000 x 30000
  tEXt-2g.png, zTXt-2g.png, iTXt-2g.png, sPLT-2g.png
                  110 bytes: a 4 x 3 PNG with a chunk of that type before its image data stating 2^31 - 1
                  bytes; the image data and end are all that follows
  zTXt-790m.png   800 KB: a 4 x 3 PNG with a hundred zTXt chunks before its image data, each inflating to 7.9 MB
  string-2g.exr, stringvector-2g.exr, floatvector-2g.exr
                  44 bytes: the OpenEXR magic and version, then an attribute of that type stating 2^31 - 1 bytes

Each is valid as far as its header goes; only holding what it declares takes gigabytes. Needs ImageMagick's
convert and the webp package's cwebp (for one-pixel bitstreams)."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def gif(path):
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", 2000, 2000, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff")
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\0\0\0"
    for i in range(300):
        out += b"\x21\xf9\x04\x00\x0a\x00\x00\x00"  # 10/100 s, no disposal
        out += b"\x2c" + struct.pack("<HHHHB", i % 2000, 0, 1, 1, 0)
        # LZW, minimum code size 2: clear (4), index i & 1, end (5), three bits each.
        code = 4 | ((i & 1) << 3) | (5 << 6)
        out += bytes([2, 2, code & 0xFF, code >> 8, 0])
    out += b"\x3b"
    open(path, "wb").write(out)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def apng(path):
    width = height = 2000
    out = bytearray(b"\x89PNG\r\n\x1a\n")
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    out += chunk(b"acTL", struct.pack(">II", 301, 0))
    seq = 0
    out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, width, height, 0, 0, 1, 10, 0, 0))
    seq += 1
    row = b"\0" + b"\0" * (width * 4)
    out += chunk(b"IDAT", zlib.compress(row * height, 9))
    for i in range(300):
        out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, 1, 1, i % width, 0, 1, 10, 0, 0))
        seq += 1
        out += chunk(b"fdAT", struct.pack(">I", seq) + zlib.compress(b"\0\xff\0\0\xff"))
        seq += 1
    out += chunk(b"IEND", b"")
    open(path, "wb").write(out)


def riff_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def webp(path, scratch):
    png = os.path.join(scratch, "pixel.png")
    single = os.path.join(scratch, "pixel.webp")
    subprocess.run(["convert", "-size", "1x1", "xc:red", png], check=True)
    subprocess.run(["cwebp", "-quiet", "-lossless", png, "-o", single], check=True)
    data = open(single, "rb").read()
    vp8l = data[12:]  # the VP8L chunk, header included
    body = b"WEBP"
    body += riff_chunk(b"VP8X", struct.pack("<I", 0x02)[:1] + b"\0\0\0" + (2000 - 1).to_bytes(3, "little")
                       + (2000 - 1).to_bytes(3, "little"))
    body += riff_chunk(b"ANIM", struct.pack("<IH", 0, 0))
    for i in range(300):
        x = (i * 2) % 2000
        frame = (x // 2).to_bytes(3, "little") + (0).to_bytes(3, "little") + (0).to_bytes(3, "little")
        frame += (0).to_bytes(3, "little") + (100).to_bytes(3, "little") + b"\x02"  # no blend
        body += riff_chunk(b"ANMF", frame + vp8l)
    open(path, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)


def bmp(path):
    width = height = 11000
    offset = 14 + 40 + 256 * 4
    out = b"BM" + struct.pack("<IHHI", offset + 2, 0, 0, offset)
    out += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, 2, 2835, 2835, 256, 0)
    out += b"".join(struct.pack("<I", i * 0x010101) for i in range(256))
    out += b"\0\1"  # end of bitmap
    open(path, "wb").write(out)


def jpeg(path, scratch):
    small = os.path.join(scratch, "cmyk.jpg")
    subprocess.run(["convert", "-size", "16x16", "plasma:", "-colorspace", "CMYK", "-quality", "90", small],
                   check=True)
    data = bytearray(open(small, "rb").read())
    for i in range(2, len(data) - 9):
        if data[i] == 0xFF and data[i + 1] in (0xC0, 0xC1, 0xC2):
            data[i + 5:i + 9] = struct.pack(">HH", 30000, 30000)
            break
    open(path, "wb").write(data)


def small_png(before_image_data):
    width, height = 4, 3
    rows = b"".join(b"\0" + b"".join(bytes([x * 60, y * 80, 128]) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + before_image_data + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def stated_png_chunk(path, kind):
    open(path, "wb").write(small_png(struct.pack(">I", 0x7FFFFFFF) + kind + b"a\0b"))


def inflating_text_png(path):
    text = chunk(b"zTXt", b"k\0\0" + zlib.compress(b"a" * 7_900_000, 9))
    open(path, "wb").write(small_png(text * 100))


def stated_exr_attribute(path, kind):
    attribute = b"comments\0" + kind + b"\0" + struct.pack("<i", 0x7FFFFFFF)
    open(path, "wb").write(b"\x76\x2f\x31\x01" + struct.pack("<I", 2) + attribute + b"x" * (36 - len(attribute)))


def main():
    dest = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(dest, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        gif(os.path.join(dest, "screen300.gif"))
        apng(os.path.join(dest, "screen300.apng"))
        webp(os.path.join(dest, "screen300.webp"), scratch)
        bmp(os.path.join(dest, "rle8-11000.bmp"))
        jpeg(os.path.join(dest, "cmyk-30000.jpg"), scratch)
    for kind in (b"tEXt", b"zTXt", b"iTXt", b"sPLT"):
        stated_png_chunk(os.path.join(dest, kind.decode() + "-2g.png"), kind)
    inflating_text_png(os.path.join(dest, "zTXt-790m.png"))
    for kind in (b"string", b"stringvector", b"floatvector"):
        stated_exr_attribute(os.path.join(dest, kind.decode() + "-2g.exr"), kind)


if __name__ == "__main__":
    main()
