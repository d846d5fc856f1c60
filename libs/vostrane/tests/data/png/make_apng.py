#!/usr/bin/env python3
"""Writes the APNG fixtures of the PNG decoder tests (run in this folder): anim3.apng, hidden-default.apng."""
import struct
import zlib


def chunk(kind, data):
    body = kind.encode() + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))


def rows(width, height, rgba):
    raw = b''.join(b'\0' + bytes(rgba) * width for _ in range(height))
    return zlib.compress(raw, 9)


def fctl(seq, w, h, x, y, num, den, dispose, blend):
    return chunk('fcTL', struct.pack('>IIIIIHHBB', seq, w, h, x, y, num, den, dispose, blend))


def apng(width, height, frames, plays, hidden_default=None):
    out = b'\x89PNG\r\n\x1a\n' + chunk('IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
    out += chunk('acTL', struct.pack('>II', len(frames), plays))
    if hidden_default is not None:
        out += chunk('IDAT', rows(width, height, hidden_default))
    seq = 0
    for i, (w, h, x, y, num, den, dispose, blend, rgba) in enumerate(frames):
        out += fctl(seq, w, h, x, y, num, den, dispose, blend)
        seq += 1
        if i == 0 and hidden_default is None:
            out += chunk('IDAT', rows(w, h, rgba))
        else:
            out += chunk('fdAT', struct.pack('>I', seq) + rows(w, h, rgba))
            seq += 1
    return out + chunk('IEND', b'')


RED, BLUE_HALF, GREEN = (255, 0, 0, 255), (0, 0, 255, 128), (0, 255, 0, 255)
with open('anim3.apng', 'wb') as f:
    # dispose: 0 none, 1 background, 2 previous; blend: 0 source, 1 over
    f.write(apng(6, 4, [(6, 4, 0, 0, 1, 10, 0, 0, RED),
                        (2, 2, 2, 1, 1, 3, 2, 1, BLUE_HALF),
                        (3, 1, 0, 3, 5, 0, 1, 0, GREEN)], plays=2))
with open('hidden-default.apng', 'wb') as f:
    f.write(apng(4, 4, [(4, 4, 0, 0, 1, 10, 0, 0, RED), (4, 4, 0, 0, 1, 10, 0, 0, GREEN)], plays=0,
                 hidden_default=(255, 255, 255, 255)))
