#!/usr/bin/env python3
"""An independent, deliberately plain model of the Pi loader and the PC-9801
screen, pixel by pixel with no tricks, used to cross-check the real loader.

The model's load() gives the load's result and the .vram dump that
`pitool load` writes (both pages' four planes, then the 16 palette entries),
starting from a cleared machine.

    pi_reference.py check PITOOL [COUNT [SEED [FILE...]]]

runs COUNT random files, and each FILE at three random placements, through
both and compares the result and every byte of the screen memory.
"""
import os
import random
import subprocess
import sys
import tempfile

PLANE = 32768
DEFAULT_PALETTE = [
    (0, 0, 0), (0, 0, 7), (7, 0, 0), (7, 0, 7), (0, 7, 0), (0, 7, 7), (7, 7, 0), (7, 7, 7),
    (0, 0, 0), (0, 0, 15), (15, 0, 0), (15, 0, 15), (0, 15, 0), (0, 15, 15), (15, 15, 0),
    (15, 15, 15),
]


class Stop(Exception):
    def __init__(self, result):
        self.result = result


class Machine:
    def __init__(self):
        self.planes = [[bytearray(PLANE) for _ in range(4)] for _ in range(2)]
        self.palette = [[0, 0, 0] for _ in range(16)]
        self.page = 0
        self.lines_200 = False

    def dump(self):
        out = bytearray()
        for page in self.planes:
            for plane in page:
                out += plane
        for entry in self.palette:
            out += bytes(entry)
        return bytes(out)


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def load(data, m, buffer_len=28672, align_skip=0, x=-1, y=-1, tone=100, flags=0x000F,
         comment_out=None, bit_budget=4_000_000):
    usable = buffer_len - align_skip
    if usable < 8098:
        return -8, None
    block_size = usable - 0x1F60
    state = {"file_pos": 0}
    block = bytearray(block_size)

    def read_block():
        chunk = data[state["file_pos"]:state["file_pos"] + block_size]
        state["file_pos"] += len(chunk)
        block[:len(chunk)] = chunk

    read_block()
    tone &= 0xFF
    lflags = flags & 0xFF
    trans = (flags >> 8) & 0xFF
    info = {}

    def send_palette(palette):
        table = [i * tone // 100 for i in range(16)]
        for k, (r, g, b) in enumerate(palette):
            if lflags & 0x10:
                level = (64 + 38 * r + 75 * g + 15 * b) // 256
                v = table[7 - level]
                m.palette[k] = [0x0F if v & 2 else 0, 0x0F if v & 4 else 0, 0x0F if v & 1 else 0]
            else:
                m.palette[k] = [min(table[r], 15), min(table[g], 15), min(table[b], 15)]

    # The header, from the first block; reading past what it holds refuses the file.
    p = [0]

    def byte():
        if p[0] >= block_size:
            raise Stop(-32)
        v = block[p[0]]
        p[0] += 1
        return v

    def word():
        return (byte() << 8) | byte()

    try:
        if block_size < 2 or block[0] != 0x50 or block[1] != 0x69:
            return -31, None
        p[0] = 2
        if lflags & 0x04:
            while True:
                c = byte()
                if c == 0x1A:
                    break
                if comment_out is not None:
                    comment_out.append(c)
        while byte() != 0:
            pass
        mode = byte()
        aspect = (byte(), byte())
        if byte() != 4:
            return -32, None
        if lflags & 0x08:
            m.lines_200 = aspect == (2, 1)
        p[0] += 4
        n = word()
        end = (p[0] + n) & 0xFFFF
        fx = fy = None
        while p[0] != end:
            t = byte()
            if t == 1:
                fx, fy = word(), word()
            elif t == 2:
                byte(); byte(); byte()
                c = byte()
                if not (lflags & 0x40) and trans != 0xFF:
                    trans = c
                    lflags |= 0x40
            else:
                break
        p[0] = end
        width, height = word(), word()
        if mode & 0x80:
            palette = DEFAULT_PALETTE
        else:
            palette = [tuple(byte() >> 4 for _ in range(3)) for _ in range(16)]
        if p[0] > block_size:
            raise Stop(-32)
    except Stop as stop:
        return stop.result, None
    pos_x = s16(x) if s16(x) >= 0 else (s16(fx) if fx is not None else 0)
    pos_y = s16(y) if s16(y) >= 0 else (s16(fy) if fy is not None else 0)
    vram = (((pos_x & 0xFFFF) >> 3) + 80 * pos_y) & 0xFFFF
    if width < 3 or width > 1280 or height == 0 or vram >= 32768:
        return -32, None
    info.update(width=width, height=height, x=pos_x, y=pos_y,
                transparent=(trans & 15) if lflags & 0x40 else None)
    if lflags & 0x01:
        send_palette(palette)

    w = width
    ring = bytearray(6 * w)
    rd = {"pos": p[0], "cur": 0, "left": 0, "reads": 0, "bits": 0}
    max_reads = (1 << 20) // block_size
    if rd["pos"] == block_size:
        read_block()
        rd["pos"] = 0
        rd["reads"] += 1

    def bit():
        if rd["left"] == 0:
            rd["cur"] = block[rd["pos"]]
            rd["pos"] += 1
            rd["left"] = 8
            if rd["pos"] == block_size:
                rd["reads"] += 1
                if rd["reads"] > max_reads:
                    raise Stop(-32)
                read_block()
                rd["pos"] = 0
        rd["left"] -= 1
        rd["bits"] += 1
        if rd["bits"] > bit_budget:
            raise Stop("budget")
        return (rd["cur"] >> rd["left"]) & 1

    lists = [[(k - j) % 16 for j in range(16)] for k in range(16)]

    def colour(prev):
        if bit():
            idx = bit()
        elif not bit():
            idx = 2 + bit()
        elif not bit():
            idx = 4 + 2 * bit()
            idx += bit()
        else:
            idx = 8 + 4 * bit()
            idx += 2 * bit()
            idx += bit()
        lst = lists[prev]
        c = lst.pop(idx)
        lst.insert(0, c)
        return c

    def pair(prev):
        a = colour(prev)
        return a, colour(a)

    out = {"vram": vram, "left": height, "moved": False}

    def draw_line(row):
        for i in range(w):
            c = ring[row * w + i]
            if (lflags & 0x40) and c == (trans & 15):
                continue
            bitpos = (pos_x & 7) + i
            offset = out["vram"] + bitpos // 8
            mask = 0x80 >> (bitpos % 8)
            if offset >= PLANE:
                continue
            planes = m.planes[m.page]
            for plane in range(4):
                if c & (1 << plane):
                    planes[plane][offset] |= mask
                else:
                    planes[plane][offset] &= ~mask & 0xFF

    def flush():
        rd["reads"] = 0
        if s16(out["vram"]) >= 32000:
            out["vram"] = (out["vram"] - 32000) & 0xFFFF
            out["moved"] = True
            m.page = 1
        ring[0:2 * w] = ring[4 * w:6 * w]
        for row in range(2, 6):
            draw_line(row)
            out["vram"] = (out["vram"] + 80) & 0xFFFF
            out["left"] -= 1
            if out["left"] == 0:
                raise Stop(0)

    distance_of = {0: 4, 1: w, 2: 2 * w, 3: w - 1, 4: w + 1}
    try:
        c1, c2 = pair(0)
        for i in range(w):
            ring[2 * i] = c1
            ring[2 * i + 1] = c2
        wp = 2 * w
        prev = None
        while True:
            if not bit():
                code = bit()
            elif not bit():
                code = 2
            else:
                code = 4 if bit() else 3
            if distance_of[code] == prev:
                while True:
                    a, b = pair(ring[wp - 1])
                    ring[wp], ring[wp + 1] = a, b
                    wp += 2
                    if wp == 6 * w:
                        flush()
                        wp = 2 * w
                    if not bit():
                        break
                prev = None
                continue
            prev = distance_of[code]
            dist = prev
            if code == 0 and ring[wp - 1] == ring[wp - 2]:
                dist = 2
            n = 0
            while bit():
                n += 1
            v = 0
            for _ in range(n):
                v = v * 2 + bit()
            length = ((1 << n) + v) & 0x1FFFF
            src = wp - dist
            for _ in range(length):
                ring[wp], ring[wp + 1] = ring[src], ring[src + 1]
                wp += 2
                src += 2
                if wp == 6 * w:
                    flush()
                    wp = 2 * w
                    src -= 4 * w
    except Stop as stop:
        m.page = 0
        if stop.result == "budget":
            return None, None
        return stop.result, info


def write_pi(rng):
    """A random Pi file: random header choices, random or cut-short data."""
    width = rng.choice([3, 4, 5, 6, 7, 8, 9, 13, 16, 20, 31, 64, 100, 479, 640, 1280])
    height = rng.choice([1, 2, 3, 4, 5, 7, 8, 9, 16, 33])
    head = bytearray(b"Pi")
    head += bytes(rng.randrange(32, 127) for _ in range(rng.randrange(0, 12)))
    if rng.random() < 0.3:
        head += b"\x00ab"  # a zero inside the comment, as converted files hold
    head += b"\x1a" + bytes(rng.randrange(1, 256) for _ in range(rng.randrange(0, 4))) + b"\x00"
    mode = 0x80 if rng.random() < 0.2 else 0
    head.append(mode)
    head += bytes(rng.choice([(0, 0), (1, 1), (2, 1), (1, 2)]))
    head.append(4)
    head += b"PC98"
    records = bytearray()
    for _ in range(rng.randrange(0, 3)):
        if rng.random() < 0.5:
            records += bytes([1]) + rng.randrange(0, 700).to_bytes(2, "big") + \
                rng.randrange(0, 420).to_bytes(2, "big")
        else:
            records += bytes([2, 0, 0, 0, rng.randrange(0, 16)])
    if rng.random() < 0.1:
        records += bytes([3, 9, 9, 9, 9])
    head += len(records).to_bytes(2, "big") + records
    head += width.to_bytes(2, "big") + height.to_bytes(2, "big")
    if not mode:
        head += bytes(rng.randrange(0, 256) for _ in range(48))
    # Data biased towards short codes so that pictures finish quickly.
    body = bytearray()
    for _ in range(rng.randrange(1, 3000)):
        body.append(rng.choice([rng.randrange(256), 0x00, 0x55, 0x42, 0x24, 0x10]))
    return bytes(head + body)


def main_check(pitool, count, seed, files):
    rng = random.Random(seed)
    failures = 0
    compared = 0
    real = [open(f, "rb").read() for f in files]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "t.pi")
        vram = os.path.join(tmp, "t.vram")
        for case in range(count + 3 * len(real)):
            if case < count:
                data = write_pi(rng)
            else:
                data = real[(case - count) // 3]
            buffer_len = rng.choice([28672, 8098, 8100, 8200, 9000])
            align = rng.randrange(0, 3) if buffer_len > 8200 else 0
            x = rng.choice([-1, -1, 0, 5, 13, 600])
            y = rng.choice([-1, -1, 0, 2, 398])
            tone = rng.choice([100, 100, 40, 0, 107, 300])
            flags = rng.choice([0x0F, 0x0F, 0x0B, 0x1F, 0x4F | (rng.randrange(16) << 8), 0xFF0F])
            m = Machine()
            result, info = load(data, m, buffer_len, align, x, y, tone, flags)
            if result is None:
                continue  # too long for this plain model
            with open(path, "wb") as f:
                f.write(data)
            args = [pitool, "load", path, "--x", str(x), "--y", str(y), "--tone", str(tone),
                    "--flags", str(flags), "--buffer-len", str(buffer_len),
                    "--align-skip", str(align), "--vram-out", vram]
            run = subprocess.run(args, capture_output=True, env=dict(os.environ, MEKTO_CONSOLE="sjis"))
            first = run.stdout.split(b"\n", 1)[0].decode("latin-1")
            fields = first.split()
            compared += 1
            problem = None
            if run.returncode != 0 or len(fields) < 2 or fields[1] != str(result):
                problem = "result %r, reference %r" % (first, result)
            else:
                with open(vram, "rb") as f:
                    if f.read() != m.dump():
                        problem = "screen memory differs"
            if problem:
                failures += 1
                print("case %d (%s): %s; args %s" % (case, seed, problem, args[3:-2]))
                if failures > 5:
                    break
    print("%d files compared, %d differ" % (compared, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "check":
        count = int(sys.argv[3]) if len(sys.argv) > 3 else 200
        seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        sys.exit(main_check(sys.argv[2], count, seed, sys.argv[5:]))
    print(__doc__)
    sys.exit(2)
