// PNG files of the viewer's pictures, as pitool topng writes them: indexed
// at the smallest bit depth that holds the palette (4 bits for 16 colours,
// 8 for 256), rows unfiltered, the palette as given, and a tEXt "Comment"
// where topng writes one (a 256-colour file without a palette); the data
// compressed at zlib's level 4, topng's default (by fflate, so the bytes
// differ from libpng's, the pixels do not).
import { zlibSync } from "fflate";

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function chunk(type, body) {
  const out = new Uint8Array(12 + body.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, body.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(body, 8);
  let crc = 0xffffffff;
  for (let i = 4; i < 8 + body.length; ++i) crc = crcTable[(crc ^ out[i]) & 0xff] ^ (crc >>> 8);
  view.setUint32(8 + body.length, (crc ^ 0xffffffff) >>> 0);
  return out;
}

function latin1(text) {
  return Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);
}

// indices: width * height palette indices; palette: colours * 3 bytes.
export function indexedPng(width, height, indices, palette, colours, comment = "") {
  const depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
  const stride = Math.ceil((width * depth) / 8);
  const raw = new Uint8Array((stride + 1) * height);
  const perByte = 8 / depth;
  for (let y = 0; y < height; ++y) {
    const row = y * (stride + 1) + 1;  // its filter byte, 0, before it
    const line = indices.subarray(y * width, (y + 1) * width);
    if (depth === 8) {
      raw.set(line, row);
      continue;
    }
    for (let x = 0; x < width; ++x)
      raw[row + Math.floor(x / perByte)] |= line[x] << (8 - depth * (1 + (x % perByte)));
  }
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([depth, 3, 0, 0, 0], 8);
  const parts = [Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), chunk("IHDR", header),
    chunk("PLTE", palette.subarray(0, colours * 3))];
  if (comment) parts.push(chunk("tEXt", latin1(`Comment\0${comment}`)));
  parts.push(chunk("IDAT", zlibSync(raw, { level: 4 })), chunk("IEND", new Uint8Array(0)));
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
