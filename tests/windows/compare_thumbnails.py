#!/usr/bin/env python3
"""The Windows thumbnail provider's bitmaps against the Linux `pitool thumbnail`.

  tests/windows/compare_thumbnails.py LINUX_PITOOL PPM_DIR PICTURE...

PPM_DIR holds the provider's 256-pixel bitmaps as NAME.ppm (written by
thumbnail_provider_test.exe with MEKTO_THUMBNAIL_OUT); each PICTURE's
thumbnail from the Linux pitool, a PNG file, must have the same pixels.
The PNG files are read here with the standard library (zlib): 8-bit RGB
or indexed at 1, 2, 4 or 8 bits, as pitool writes them.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError(f'{path}: not a PNG file')
    at, idat, palette = 8, b'', None
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'PLTE':
            palette = body
        elif kind == b'IDAT':
            idat += body
    if interlace or (colour, depth) not in {(2, 8), (3, 1), (3, 2), (3, 4), (3, 8)}:
        raise ValueError(f'{path}: colour type {colour}, depth {depth}: not one pitool writes')
    channels = 3 if colour == 2 else 1
    stride = (width * channels * depth + 7) // 8
    step = max(1, channels * depth // 8)
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    rgb = bytearray()
    for line in rows:
        if colour == 2:
            rgb += line
            continue
        per_byte = 8 // depth
        for x in range(width):
            index = (line[x // per_byte] >> (8 - depth * (x % per_byte + 1))) & ((1 << depth) - 1)
            rgb += palette[index * 3:index * 3 + 3]
    return width, height, bytes(rgb)


def read_ppm(path):
    # "P6\nWIDTH HEIGHT\n255\n" and the pixels, whose first bytes may
    # look like white space.
    data = open(path, 'rb').read()
    header = data.split(b'\n', 3)
    size = header[1].split()
    if header[0] != b'P6' or header[2] != b'255' or len(size) != 2:
        raise ValueError(f'{path}: not an 8-bit P6 file')
    return int(size[0]), int(size[1]), header[3]


def main():
    pitool, ppm_dir, pictures = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for picture in pictures:
            name = os.path.basename(picture)
            png = os.path.join(work, name + '.png')
            subprocess.run([pitool, 'thumbnail', picture, png], check=True)
            ppm = os.path.join(ppm_dir, name + '.ppm')
            if not os.path.exists(ppm):
                print(f'{name}: the provider gave no bitmap', file=sys.stderr)
                failures += 1
            elif read_png(png) != read_ppm(ppm):
                print(f'{name}: the provider\'s bitmap differs from pitool thumbnail\'s',
                      file=sys.stderr)
                failures += 1
    if failures:
        sys.exit(1)
    print(f'thumbnails: the Windows provider and the Linux pitool agree on {len(pictures)} pictures')


main()
