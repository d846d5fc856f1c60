# An APNG of a textured canvas, then frames that each draw a small box of a new colour at a moving place, drawn
# over the frames before (the way a screen recording changes little from frame to frame); cjxl keeps each frame
# as a layer libjxl composes onto the whole canvas. Usage: make_boxes_apng.py OUT WIDTH HEIGHT FRAMES BOX
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)


def frame_control(sequence, width, height, x, y):
    # 40 ms, no disposal, blended over what is there (opaque, so drawn over it)
    return chunk(b'fcTL', struct.pack('>IIIIIHHBB', sequence, width, height, x, y, 1, 25, 0, 1))


def rows_data(rows):
    return zlib.compress(b''.join(b'\0' + bytes(row) for row in rows), 9)


def write(path, width, height, frames, box):
    canvas = [bytes(v for x in range(width) for v in ((x * 255 // width) ^ (y >> 3 & 15), y * 255 // height,
                                                        (x + y) >> 2 & 255))
              for y in range(height)]
    out = [b'\x89PNG\r\n\x1a\n', chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)),
           chunk(b'acTL', struct.pack('>II', frames, 0)), frame_control(0, width, height, 0, 0),
           chunk(b'IDAT', rows_data(canvas))]
    sequence = 1
    for i in range(1, frames):
        colour = bytes([i * 5 % 256, 255 - i * 3 % 256, i * 11 % 256])
        out.append(frame_control(sequence, box, box, i * 13 % (width - box), i * 7 % (height - box)))
        out.append(chunk(b'fdAT', struct.pack('>I', sequence + 1) + rows_data([colour * box] * box)))
        sequence += 2
    out.append(chunk(b'IEND', b''))
    with open(path, 'wb') as f:
        f.write(b''.join(out))


write(sys.argv[1], *(int(arg) for arg in sys.argv[2:6]))
