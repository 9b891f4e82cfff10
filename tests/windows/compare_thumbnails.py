#!/usr/bin/env python3
"""The Windows thumbnail provider's bitmaps against the Linux `pitool thumbnail`.

  tests/windows/compare_thumbnails.py LINUX_PITOOL PNG_PIXELS PPM_DIR PICTURE...

PPM_DIR holds the provider's 256-pixel bitmaps as NAME.ppm (written by
thumbnail_provider_test.exe with MEKTO_THUMBNAIL_OUT); each PICTURE's
thumbnail from the Linux pitool, a PNG file read by png_pixels (the libpng
build's reading), must have the same size and RGB pixels, by png_pixels'
digest of them.
"""
import os
import subprocess
import sys
import tempfile


def digest(data):
    """FNV-1a, 64 bits, as png_pixels takes it."""
    value = 0xcbf29ce484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return value


def ppm_line(path):
    # "P6\nWIDTH HEIGHT\n255\n" and the pixels, whose first bytes may look
    # like white space.
    with open(path, 'rb') as file:
        data = file.read()
    header = data.split(b'\n', 3)
    size = header[1].split()
    if header[0] != b'P6' or header[2] != b'255' or len(size) != 2:
        raise ValueError(f'{path}: not an 8-bit P6 file')
    return f'{int(size[0])}x{int(size[1])} rgb {digest(header[3]):016x}'


def main():
    pitool, png_pixels, ppm_dir, pictures = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for picture in pictures:
            name = os.path.basename(picture)
            png = os.path.join(work, name + '.png')
            subprocess.run([pitool, 'thumbnail', picture, png], check=True)
            line = subprocess.run([png_pixels, png], check=True, capture_output=True,
                                  text=True).stdout
            linux = ' '.join(line.split(': ', 1)[1].split()[:3])
            ppm = os.path.join(ppm_dir, name + '.ppm')
            if not os.path.exists(ppm):
                print(f'{name}: the provider gave no bitmap', file=sys.stderr)
                failures += 1
            elif ppm_line(ppm) != linux:
                print(f'{name}: the provider\'s bitmap ({ppm_line(ppm)}) is not pitool '
                      f'thumbnail\'s ({linux})', file=sys.stderr)
                failures += 1
    if failures:
        sys.exit(1)
    print(f'thumbnails: the Windows provider and the Linux pitool agree on {len(pictures)} pictures')


main()
