#!/usr/bin/env python3
"""A plain model of the GRA to Pi conversion, used to cross-check mekto.

    convert_reference.py check MEKTO [COUNT [SEED]]

makes COUNT random input files (leading blocks of every shape, first 0x1A
anywhere, "Pi" starts, files that end inside or right after the header
block), converts them all in one run of mekto in plain convert mode, and
compares every output file and the whole console output with the model.
"""
import os
import random
import subprocess
import sys
import tempfile

LEAD = b"PiUser:MEKTO USER\r\n\x00"
FIXED = bytes([0, 0, 0, 0, 4])


def sjis(text):
    return text.encode("cp932")


def convert(data):
    """The output file's bytes, or None when the file is not supported."""
    k = 0
    while True:
        block = data[64 * k:64 * k + 64]
        k += 1
        at_end = 64 * k >= len(data)
        if at_end:
            return None, None
        if 0x1A in block:
            break
    if block[0] == 0x50 and block[1] == 0x69:
        header = bytearray(block)
    else:
        i = block.index(0x1A)
        header = bytearray(LEAD + block[i:])
        z = next((j for j in range(21, len(header)) if header[j] == 0), None)
        if z is not None:
            for j in range(5):
                if z + j < len(header):
                    header[z + j] = FIXED[j]
    body = data[64 * k:]
    return bytes(header) + body, len(body)


def make_input(rng):
    kind = rng.random()
    size = rng.choice([10, 63, 64, 65, 100, 127, 128, 129, 300, 2048 + 84, 5000, 9000])
    data = bytearray(rng.choice([0x00, 0x41, 0xFF, rng.randrange(256)]) for _ in range(size))
    data = bytearray(b if b != 0x1A else 0x1B for b in data)
    if kind < 0.9:
        pos = rng.choice([0, 5, 63, 64, 100, rng.randrange(size)])
        if pos < size:
            data[pos] = 0x1A
    if rng.random() < 0.3 and size >= 2:
        data[0:2] = rng.choice([b"Pi", b"PI", b"pi"])
    return bytes(data)


def pad(name, width):
    return name.ljust(width).encode()


def main_check(mekto, count, seed):
    rng = random.Random(seed)
    mekto = os.path.abspath(mekto)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in")
        dst = os.path.join(tmp, "out")
        os.mkdir(src)
        os.mkdir(dst)
        expected_console = b""
        expected_files = {}
        converted = 0
        names = ["F%04d" % i for i in range(count)]
        for name in names:
            data = make_input(rng)
            if name == names[0]:  # a first file that converts, so the walk goes on
                data = bytes(40) + b"\x1a" + bytes(100) + data
            with open(os.path.join(src, name + ".GRA"), "wb") as f:
                f.write(data)
        for index, name in enumerate(sorted(names)):
            with open(os.path.join(src, name + ".GRA"), "rb") as f:
                data = f.read()
            out, body = convert(data)
            gra, pi = name + ".GRA", name + ".PI"
            if out is None:
                expected_console += pad(gra, 12) + sjis(" : には対応していません\n")
                if index == 0:
                    break  # a first file that is not converted ends the walk
                continue
            marks = -(-body // 2048)
            expected_console += b" " + pad(gra, 12) + b" -> " + pad(pi, 11) + b" : o" + \
                b"o" * marks + b" Over!\n"
            expected_files[pi] = out
            converted += 1
        expected_console += sjis("\n %d 個のファイルを変換しました\n" % converted)
        env = dict(os.environ, MEKTO_CONSOLE="sjis", MEKTO_SCREEN="none")
        run = subprocess.run([mekto, "in\\*", "out"], cwd=tmp, capture_output=True, env=env,
                             stdin=subprocess.DEVNULL)
        problems = []
        if run.returncode != 0:
            problems.append("exit code %d" % run.returncode)
        if run.stdout != expected_console:
            problems.append("console output differs:\n%r\n%r" % (run.stdout[:400], expected_console[:400]))
        found = sorted(os.listdir(dst))
        if found != sorted(expected_files):
            problems.append("output files differ: %s" % sorted(set(found) ^ set(expected_files)))
        for name, data in expected_files.items():
            path = os.path.join(dst, name)
            if os.path.exists(path) and open(path, "rb").read() != data:
                problems.append("%s differs" % name)
        for p in problems[:10]:
            print(p)
        print("%d files, %d converted, %d problems" % (count, converted, len(problems)))
        return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "check":
        count = int(sys.argv[3]) if len(sys.argv) > 3 else 200
        seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        sys.exit(main_check(sys.argv[2], count, seed))
    print(__doc__)
    sys.exit(2)
