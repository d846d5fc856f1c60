# A Y4M of flat grey frames that differ in their first luma sample only, for avifenc to make a small sequence
# of large frames. Usage: make_flat_y4m.py OUT SIDE FRAMES [444p10]
import sys

side, frames = int(sys.argv[2]), int(sys.argv[3])
ten_bit_444 = len(sys.argv) > 4 and sys.argv[4] == '444p10'
with open(sys.argv[1], 'wb') as out:
    out.write(f"YUV4MPEG2 W{side} H{side} F30:1 Ip A1:1 {'C444p10' if ten_bit_444 else 'C420jpeg'}\n".encode())
    if ten_bit_444:
        plane = (512).to_bytes(2, 'little') * (side * side)
        for i in range(frames):
            out.write(b'FRAME\n' + (100 + i * 40).to_bytes(2, 'little') + plane[2:] + plane + plane)
    else:
        luma = bytes([128]) * (side * side)
        chroma = bytes([128]) * (((side + 1) // 2) ** 2)
        for i in range(frames):
            out.write(b'FRAME\n' + bytes([16 + i * 8]) + luma[1:] + chroma + chroma)
