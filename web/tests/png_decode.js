// Reads the native program's PNG frames into RGB bytes for comparison:
// 8-bit truecolour, or indexed at 1, 2, 4 or 8 bits, not interlaced (what
// its writer makes).
import zlib from "node:zlib";

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

export function decodePng(bytes) {
  const data = Buffer.from(bytes);
  if (data.readUInt32BE(0) !== 0x89504e47) throw new Error("not a PNG file");
  let at = 8, width = 0, height = 0, depth = 0, type = 0, palette = null;
  const idat = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at);
    const kind = data.toString("latin1", at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (kind === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      depth = body[8];
      type = body[9];
      if (body[12] !== 0) throw new Error("interlaced PNG");
    } else if (kind === "PLTE") {
      palette = body;
    } else if (kind === "IDAT") {
      idat.push(body);
    }
    at += 12 + length;
  }
  const indexed = type === 3 && [1, 2, 4, 8].includes(depth);
  if (!(type === 2 && depth === 8) && !indexed) throw new Error(`PNG colour type ${type} depth ${depth}`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  // Filters work on bytes, a pixel's worth (at least one byte) apart.
  const pixelBytes = type === 2 ? 3 : 1;
  const stride = type === 2 ? width * 3 : Math.ceil((width * depth) / 8);
  const lines = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= pixelBytes ? lines[y * stride + x - pixelBytes] : 0;
      const b = y > 0 ? lines[(y - 1) * stride + x] : 0;
      const c = x >= pixelBytes && y > 0 ? lines[(y - 1) * stride + x - pixelBytes] : 0;
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      lines[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  if (type === 2) return { width, height, rgb: lines };
  const rgb = new Uint8Array(width * height * 3);
  const perByte = 8 / depth;
  const mask = (1 << depth) - 1;
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) {
      const byte = lines[y * stride + Math.floor(x / perByte)];
      const index = (byte >> (8 - depth * (1 + (x % perByte)))) & mask;
      rgb.set(palette.subarray(index * 3, index * 3 + 3), (y * width + x) * 3);
    }
  return { width, height, rgb };
}
