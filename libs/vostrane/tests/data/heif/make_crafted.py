#!/usr/bin/env python3
# Writes the derived-image HEIC test files from heif-enc's output (run in this folder; needs ImageMagick's
# convert and heif-enc). Every file takes its HEVC tiles (hvcC, ispe and pixi properties and coded data) from
# heif-enc's encoding of a 64x64 solid colour, and writes the boxes around them itself:
#   grid-2x2.heic           a 2x2 grid of red, lime, blue and white 64x64 tiles composed at 128x100 (the
#                           bottom tiles overhang the canvas), as a camera writes a large photo
#   grid-1x1-32767.heic     a 1x1 grid of one 64x64 tile whose grid data states a 32767x32767 canvas while its
#                           ispe says 64x64
#   overlay-30000.heic      an overlay (iovl, 32-bit fields) of one 64x64 tile stating a 30000x30000 canvas,
#                           ispe 64x64
#   iden-of-huge-grid.heic  an identity (iden) primary image, ispe 64x64, of a grid stating 16384x16384
#   grid-of-huge-grid.heic  a 64x64 grid whose one tile is itself a grid stating 16384x16384 (32-bit fields)
#   grid-cycle.heic         two 64x64 grids (with pixi properties), each the other's one tile
#   alpha-huge-grid.heic    a 64x64 grid whose alpha image (auxl, auxC alpha) is a grid stating 16384x16384
#   hevc-12000-ispe-64.heic heif-enc's encoding of a 12000x12000 grey image (a plain HEVC image, 33 KB), its
#                           ispe patched to 64x64; heif-enc holds about 2.2 GB and takes 10 s to write it
# (grid-16384-ispe-64.heic, a 2x2 grid of one 256x256 tile stating 16384x16384 with an ispe of 64x48, was made
# by hand and is kept as it is.)
import struct
import subprocess
import zlib
import tempfile
from pathlib import Path


def box(kind, body):
    return struct.pack('>I4s', 8 + len(body), kind) + body


def full_box(kind, version, flags, body):
    return box(kind, struct.pack('>I', version << 24 | flags) + body)


def children(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        yield kind, at, size
        at += size


def child(data, start, end, kind):
    return next((at, size) for k, at, size in children(data, start, end) if k == kind)


def hevc_tile(colour, tmp):
    # heif-enc writes a 64x64 image as one hvc1 item: its properties and its coded data (iloc version 1,
    # construction method 0) are what the crafted files reuse.
    png = Path(tmp) / f'{colour}.png'
    heic = Path(tmp) / f'{colour}.heic'
    subprocess.run(['convert', '-size', '64x64', f'xc:{colour}', '-strip', f'PNG24:{png}'], check=True)
    subprocess.run(['heif-enc', '-q', '90', str(png), '-o', str(heic)], check=True, capture_output=True)
    data = heic.read_bytes()
    meta_at, meta_size = child(data, 0, len(data), b'meta')
    body = (meta_at + 12, meta_at + meta_size)
    iprp_at, iprp_size = child(data, *body, b'iprp')
    ipco_at, ipco_size = child(data, iprp_at + 8, iprp_at + iprp_size, b'ipco')
    properties = [data[at:at + size] for _, at, size in children(data, ipco_at + 8, ipco_at + ipco_size)]
    iinf_at, iinf_size = child(data, *body, b'iinf')
    infes = list(children(data, iinf_at + 14, iinf_at + iinf_size))
    assert len(infes) == 1 and data[infes[0][1] + 16:infes[0][1] + 20] == b'hvc1', 'heif-enc wrote a grid'
    iloc_at, _ = child(data, *body, b'iloc')
    # One item, one extent in the file: iloc version 0 with 4-byte offsets, lengths and base offset.
    version, sizes, more_sizes = data[iloc_at + 8], data[iloc_at + 12], data[iloc_at + 13]
    assert version == 0 and sizes == 0x44 and more_sizes == 0x40
    count, _, _, base, extents, offset, length = struct.unpack('>HHHIHII', data[iloc_at + 14:iloc_at + 34])
    assert count == 1 and extents == 1
    offset += base
    ipma_at, _ = child(data, iprp_at + 8, iprp_at + iprp_size, b'ipma')
    associated = data[ipma_at + 19:ipma_at + 19 + data[ipma_at + 18]]
    return {'type': b'hvc1', 'properties': [(properties[(a & 0x7F) - 1], a >> 7) for a in associated],
            'mdat': data[offset:offset + length]}


def grey_png(path, width, height):
    # ImageMagick's default resource policy refuses a picture this large: the PNG is written here.
    row = b'\0' + bytes([128, 128, 128]) * width
    compressor = zlib.compressobj(6)
    pixels = b''.join(compressor.compress(row) for _ in range(height)) + compressor.flush()

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    Path(path).write_bytes(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
                           chunk(b'IDAT', pixels) + chunk(b'IEND', b''))


def large_frame_small_ispe(tmp):
    png = Path(tmp) / 'grey.png'
    heic = Path(tmp) / 'grey.heic'
    grey_png(png, 12000, 12000)
    subprocess.run(['heif-enc', '-q', '10', str(png), '-o', str(heic)], check=True, capture_output=True)
    data = bytearray(heic.read_bytes())
    at = data.find(b'ispe')
    assert struct.unpack('>II', data[at + 8:at + 16]) == (12000, 12000) and data.find(b'ispe', at + 4) < 0
    struct.pack_into('>II', data, at + 8, 64, 64)
    return bytes(data)


def ispe(width, height):
    return full_box(b'ispe', 0, 0, struct.pack('>II', width, height))


def grid_data(rows, columns, width, height, wide=False):
    if wide:
        return struct.pack('>BBBBII', 0, 1, rows - 1, columns - 1, width, height)
    return struct.pack('>BBBBHH', 0, 0, rows - 1, columns - 1, width, height)


def overlay_data(width, height, offsets):
    # 32-bit fields; a fill colour of opaque grey.
    return struct.pack('>BB4HII', 0, 1, 0x8000, 0x8000, 0x8000, 0xFFFF, width, height) + b''.join(
        struct.pack('>ii', x, y) for x, y in offsets)


def heic(items, primary):
    # items: id -> {'type', 'properties': [(box, essential)], 'mdat' or 'idat': bytes, b'dimg' and b'auxl': [ids]}
    properties, associations = [], []
    for item_id, item in items.items():
        indices = []
        for prop, essential in item['properties']:
            if prop not in properties:
                properties.append(prop)
            indices.append(properties.index(prop) + 1 | (0x80 if essential else 0))
        associations.append(struct.pack('>HB', item_id, len(indices)) + bytes(indices))
    iprp = box(b'iprp', box(b'ipco', b''.join(properties)) +
               full_box(b'ipma', 0, 0, struct.pack('>I', len(associations)) + b''.join(associations)))
    iinf = full_box(b'iinf', 0, 0, struct.pack('>H', len(items)) + b''.join(
        # Every item but the primary is hidden: a tile, not an image of its own.
        full_box(b'infe', 2, 0 if item_id == primary else 1, struct.pack('>HH4s', item_id, 0, item['type']) + b'\0')
        for item_id, item in items.items()))
    references = b''.join(box(kind, struct.pack('>HH', item_id, len(item[kind])) +
                              b''.join(struct.pack('>H', r) for r in item[kind]))
                          for item_id, item in items.items() for kind in (b'dimg', b'auxl') if item.get(kind))
    iref = full_box(b'iref', 0, 0, references) if references else b''
    idat = b''.join(item.get('idat', b'') for item in items.values())
    mdat = b''.join(item.get('mdat', b'') for item in items.values())
    ftyp = box(b'ftyp', b'heic' + struct.pack('>I', 0) + b'mif1heic')

    def meta(mdat_start):
        # iloc version 1: 4-byte offsets and lengths, no base offset; method 1 reads from idat, 0 from the file.
        entries, idat_at, mdat_at = [], 0, mdat_start
        for item_id, item in items.items():
            if 'idat' in item:
                entries.append(struct.pack('>HHHHII', item_id, 1, 0, 1, idat_at, len(item['idat'])))
                idat_at += len(item['idat'])
            elif 'mdat' in item:
                entries.append(struct.pack('>HHHHII', item_id, 0, 0, 1, mdat_at, len(item['mdat'])))
                mdat_at += len(item['mdat'])
            else:  # an identity has no data of its own, and no extent
                entries.append(struct.pack('>HHHH', item_id, 0, 0, 0))
        iloc = full_box(b'iloc', 1, 0, struct.pack('>BBH', 0x44, 0x00, len(entries)) + b''.join(entries))
        hdlr = full_box(b'hdlr', 0, 0, struct.pack('>I4s', 0, b'pict') + bytes(13))
        pitm = full_box(b'pitm', 0, 0, struct.pack('>H', primary))
        return full_box(b'meta', 0, 0, hdlr + pitm + iloc + iinf + iref + iprp + (box(b'idat', idat) if idat else b''))

    start = len(ftyp) + len(meta(0)) + 8
    return ftyp + meta(start) + box(b'mdat', mdat)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        red, lime, blue, white = (hevc_tile(c, tmp) for c in ('red', 'lime', 'blue', 'white'))
        Path('hevc-12000-ispe-64.heic').write_bytes(large_frame_small_ispe(tmp))

    def derived(kind, size, data, references):
        return {'type': kind, 'properties': [(ispe(*size), 0)], 'idat': data, b'dimg': references}

    def cyclic(tile):
        grid = derived(b'grid', (64, 64), grid_data(1, 1, 64, 64), [tile])
        grid['properties'].append((full_box(b'pixi', 0, 0, bytes([3, 8, 8, 8])), 0))
        return grid

    def alpha(item, of):
        item['properties'].append((full_box(b'auxC', 0, 0, b'urn:mpeg:hevc:2015:auxid:1\0'), 0))
        item[b'auxl'] = [of]
        return item

    files = {
        'grid-2x2.heic': ({1: derived(b'grid', (128, 100), grid_data(2, 2, 128, 100), [2, 3, 4, 5]),
                           2: red, 3: lime, 4: blue, 5: white}, 1),
        'grid-1x1-32767.heic': ({1: derived(b'grid', (64, 64), grid_data(1, 1, 32767, 32767), [2]), 2: red}, 1),
        'overlay-30000.heic': ({1: derived(b'iovl', (64, 64), overlay_data(30000, 30000, [(0, 0)]), [2]), 2: red}, 1),
        'iden-of-huge-grid.heic': ({1: {'type': b'iden', 'properties': [(ispe(64, 64), 0)], b'dimg': [2]},
                                    2: derived(b'grid', (64, 64), grid_data(1, 1, 16384, 16384), [3]), 3: red}, 1),
        'grid-of-huge-grid.heic': ({1: derived(b'grid', (64, 64), grid_data(1, 1, 64, 64), [2]),
                                    2: derived(b'grid', (64, 64), grid_data(1, 1, 16384, 16384, wide=True), [3]),
                                    3: red}, 1),
        'grid-cycle.heic': ({1: cyclic(2), 2: cyclic(1), 3: red}, 1),
        'alpha-huge-grid.heic': ({1: derived(b'grid', (64, 64), grid_data(1, 1, 64, 64), [2]), 2: red,
                                  3: alpha(derived(b'grid', (64, 64), grid_data(1, 1, 16384, 16384), [4]), 1), 4: white},
                                 1),
    }
    for name, (items, primary) in files.items():
        Path(name).write_bytes(heic(items, primary))


if __name__ == '__main__':
    main()
