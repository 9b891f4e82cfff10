// The Unifont JP glyphs the program reads (MEKTO_FONT, .hex text: "CODE:BITS"
// a line, four hex digits of code point and 32 or 64 of bitmap) kept packed
// for the page, a third of the text's size: per glyph the code point (two
// bytes), the bitmap's length in bytes, the bitmap; the whole gzipped.
import { gunzipSync, gzipSync } from "fflate";

const hexDigits = "0123456789ABCDEF";

export function packFont(hexText) {
  const lines = hexText.split("\n").filter((line) => line.length);
  const out = [];
  for (const line of lines) {
    const match = /^([0-9A-F]{4}):([0-9A-F]{32}|[0-9A-F]{64})$/.exec(line);
    if (!match) throw new Error(`font line not packed: ${line.slice(0, 40)}`);
    const code = parseInt(match[1], 16);
    const bits = match[2];
    out.push(code >> 8, code & 0xff, bits.length / 2);
    for (let i = 0; i < bits.length; i += 2) out.push(parseInt(bits.slice(i, i + 2), 16));
  }
  return gzipSync(Uint8Array.from(out), { level: 9, mtime: 0 });
}

// The .hex text's bytes again, exactly as they were packed.
export function unpackFont(packed) {
  const bytes = gunzipSync(packed);
  const text = [];
  const hex = (value) => hexDigits[value >> 4] + hexDigits[value & 15];
  for (let i = 0; i < bytes.length;) {
    const length = bytes[i + 2];
    let line = hex(bytes[i]) + hex(bytes[i + 1]) + ":";
    for (let k = 0; k < length; ++k) line += hex(bytes[i + 3 + k]);
    text.push(line);
    i += 3 + length;
  }
  return new TextEncoder().encode(text.join("\n") + "\n");
}
