# An APNG of a black canvas followed by 1x1 frames at moving positions, each drawn over the last; cjxl keeps
# the frames as layers on the whole canvas. Usage: make_frames_apng.py OUT SIDE FRAMES, where SIDE is the
# canvas's side or WIDTHxHEIGHT
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)


def rows(width, height, rgb):
    return zlib.compress(b''.join(b'\0' + bytes(rgb) * width for _ in range(height)), 9)


def frame_control(sequence, width, height, x, y):
    # 10 ms, no disposal, drawn over what is there
    return chunk(b'fcTL', struct.pack('>IIIIIHHBB', sequence, width, height, x, y, 1, 100, 0, 0))


def write(path, width, height, frames):
    out = [b'\x89PNG\r\n\x1a\n', chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)),
           chunk(b'acTL', struct.pack('>II', frames, 0)), frame_control(0, width, height, 0, 0),
           chunk(b'IDAT', rows(width, height, (0, 0, 0)))]
    sequence = 1
    for i in range(1, frames):
        out.append(frame_control(sequence, 1, 1, (i * 37) % width, (i * 91) % height))
        out.append(chunk(b'fdAT', struct.pack('>I', sequence + 1) + rows(1, 1, (255, i % 256, 0))))
        sequence += 2
    out.append(chunk(b'IEND', b''))
    with open(path, 'wb') as f:
        f.write(b''.join(out))


size = [int(n) for n in sys.argv[2].split('x')]
write(sys.argv[1], size[0], size[-1], int(sys.argv[3]))
