#!/usr/bin/env python3
# Writes the crafted AVIF test files from avifenc's output (run in this folder; needs ImageMagick's convert
# and avifenc):
#   grid-huge-tiles.avif  `avifenc --grid 2x2` of a 256x192 image (four 128x96 AV1 tiles), then the tiles'
#                         shared ispe patched to declare 16384x16384
#   huge-ispe.avif        a 96x64 image whose ispe is patched to declare 11000x11000
#   huge-track.avif       a two-image sequence of 96x64 images (avifenc adds an alpha track) whose track headers are
#                         patched to declare 11000x11000
#   no-pixi.avif          the 96x64 image with its pixi property removed (ipma indices, box sizes and iloc
#                         offsets fixed), as older encoders wrote files
import struct
import subprocess
import tempfile
from pathlib import Path

CONTAINERS = {b'meta': 4, b'iprp': 0, b'ipco': 0}


def boxes(data, start, end, depth=0, found=None):
    found = [] if found is None else found
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        found.append((kind, at, size, depth))
        if kind in CONTAINERS:
            boxes(data, at + 8 + CONTAINERS[kind], at + size, depth + 1, found)
        at += size
    return found


def find(data, kind):
    return [(at, size) for k, at, size, _ in boxes(data, 0, len(data)) if k == kind]


def avifenc(png, args, tmp):
    out = Path(tmp) / 'out.avif'
    subprocess.run(['avifenc', '-s', '10', *args, str(png), str(out)], check=True, capture_output=True)
    return bytearray(out.read_bytes())


def patch_ispe(data, index, width, height):
    at, _ = find(data, b'ispe')[index]
    struct.pack_into('>II', data, at + 12, width, height)
    return data


def patch_tkhd(data, width, height):
    # Every track header (colour and alpha): width and height as 16.16 fixed point in its last 8 bytes.
    at = data.find(b'tkhd')
    while at >= 0:
        (size,) = struct.unpack('>I', data[at - 4:at])
        struct.pack_into('>II', data, at - 4 + size - 8, width << 16, height << 16)
        at = data.find(b'tkhd', at + 4)
    return data


def without_pixi(data):
    # Only the layout avifenc writes for one item: a version 0 iloc with 4-byte offsets and no base
    # offset, one ipma entry with 1-byte property indices.
    pixi_at, pixi_size = find(data, b'pixi')[0]
    ipco_at, _ = find(data, b'ipco')[0]
    pixi_index = [k for k, at, _, d in boxes(data, ipco_at + 8, ipco_at + find(data, b'ipco')[0][1], 0)].index(b'pixi') + 1
    ipma_at, ipma_size = find(data, b'ipma')[0]
    body = data[ipma_at + 12:ipma_at + ipma_size]
    (entries,) = struct.unpack('>I', body[:4])
    assert entries == 1
    item, count = struct.unpack('>HB', body[4:7])
    kept = []
    for byte in body[7:7 + count]:
        index = byte & 0x7F
        if index == pixi_index:
            continue
        kept.append((byte & 0x80) | (index - 1 if index > pixi_index else index))
    new_ipma_body = struct.pack('>IHB', 1, item, len(kept)) + bytes(kept)
    new_ipma = struct.pack('>I4s', 12 + len(new_ipma_body), b'ipma') + data[ipma_at + 8:ipma_at + 12] + new_ipma_body
    removed = pixi_size + (ipma_size - len(new_ipma))
    out = data[:pixi_at] + data[pixi_at + pixi_size:ipma_at] + new_ipma + data[ipma_at + ipma_size:]
    for kind in (b'meta', b'iprp', b'ipco'):
        at, size = find(out, kind)[0]
        struct.pack_into('>I', out, at, size - (pixi_size if kind == b'ipco' else removed))
    iloc_at, _ = find(out, b'iloc')[0]
    assert out[iloc_at + 8] == 0 and out[iloc_at + 12] == 0x44 and out[iloc_at + 13] == 0
    (items,) = struct.unpack('>H', out[iloc_at + 14:iloc_at + 16])
    at = iloc_at + 16
    for _ in range(items):
        (extents,) = struct.unpack('>H', out[at + 4:at + 6])
        at += 6
        for _ in range(extents):
            (offset,) = struct.unpack('>I', out[at:at + 4])
            struct.pack_into('>I', out, at, offset - removed)
            at += 8
    return out


with tempfile.TemporaryDirectory() as tmp:
    grid_png = Path(tmp) / 'grid.png'
    small_png = Path(tmp) / 'small.png'
    subprocess.run(['convert', '-size', '256x192', 'gradient:red-blue', '-depth', '8', '-strip', str(grid_png)], check=True)
    subprocess.run(['convert', '-size', '96x64', 'gradient:green-yellow', '-depth', '8', '-strip', str(small_png)], check=True)
    grid = avifenc(grid_png, ['--grid', '2x2'], tmp)
    Path('grid-huge-tiles.avif').write_bytes(patch_ispe(grid, 1, 16384, 16384))
    small = avifenc(small_png, [], tmp)
    Path('huge-ispe.avif').write_bytes(patch_ispe(bytearray(small), 0, 11000, 11000))
    second_png = Path(tmp) / 'second.png'
    subprocess.run(['convert', str(small_png), '-negate', '-alpha', 'off', '-depth', '8', str(second_png)], check=True)
    out = Path(tmp) / 'sequence.avif'
    subprocess.run(['avifenc', '-s', '10', str(small_png), str(second_png), str(out)], check=True, capture_output=True)
    Path('huge-track.avif').write_bytes(patch_tkhd(bytearray(out.read_bytes()), 11000, 11000))
    Path('no-pixi.avif').write_bytes(without_pixi(small))
