# PNG files of mixed content for the topng timings (scripts/bench_topng.sh,
# scripts/bench_topng_tree.sh): blocks of noise among flat and striped
# areas, 16 colours, so that pictures of any shape code alike.
#   python3 scripts/bench_mixed_png.py OUT.png WIDTH HEIGHT [SEED [RANDOM_SEED]]
# SEED shifts the pattern; RANDOM_SEED (SEED unless given) draws the noise.
import random
import struct
import sys
import zlib


def png(path, width, height, seed=0, random_seed=None):
    rnd = random.Random(seed if random_seed is None else random_seed)
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            block = (x // 64 + y // 64 + seed) % 3
            rows.append(rnd.randrange(16) if block == 0 else ((x // 30) + (y // 20) + seed) % 16)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    palette = b''.join(bytes([i * 17, (i * 53) & 255, (i * 101) & 255]) for i in range(16))
    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 3, 0, 0, 0))
                  + chunk(b'PLTE', palette) + chunk(b'IDAT', zlib.compress(bytes(rows), 6)) + chunk(b'IEND', b''))


if __name__ == '__main__':
    args = sys.argv[1:]
    png(args[0], int(args[1]), int(args[2]), *(int(a) for a in args[3:5]))
