// The Unifont JP glyphs the program reads (MEKTO_FONT, .hex text: "CODE:BITS"
// a line, four hex digits of code point and 32 or 64 of bitmap) kept packed
// for the page, not much more than a quarter of the text's size: the glyph
// count (four bytes), then each glyph's code point as the step from the one
// before (LEB128, the step less one), then each bitmap's length in bytes,
// then the bitmaps; the whole gzipped. Like with like, the bitmaps one
// after another, compresses best.
import { gunzipSync, gzipSync } from "fflate";

const hexDigits = "0123456789ABCDEF";

export function packFont(hexText) {
  const lines = hexText.split("\n").filter((line) => line.length);
  const steps = [], lengths = [], bitmaps = [];
  let previous = -1;
  for (const line of lines) {
    const match = /^([0-9A-F]{4}):([0-9A-F]{32}|[0-9A-F]{64})$/.exec(line);
    if (!match) throw new Error(`font line not packed: ${line.slice(0, 40)}`);
    const code = parseInt(match[1], 16);
    if (code <= previous) throw new Error(`font lines out of order at ${match[1]}`);
    for (let step = code - previous - 1; ; step >>= 7) {
      if (step < 0x80) {
        steps.push(step);
        break;
      }
      steps.push((step & 0x7f) | 0x80);
    }
    previous = code;
    const bits = match[2];
    lengths.push(bits.length / 2);
    for (let i = 0; i < bits.length; i += 2) bitmaps.push(parseInt(bits.slice(i, i + 2), 16));
  }
  const count = lines.length;
  const head = [count & 0xff, (count >> 8) & 0xff, (count >> 16) & 0xff, count >>> 24];
  return gzipSync(Uint8Array.from([...head, ...steps, ...lengths, ...bitmaps]), { level: 9, mtime: 0 });
}

// The .hex text's bytes again, exactly as they were packed.
export function unpackFont(packed) {
  const bytes = gunzipSync(packed);
  const count = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
  let at = 4;
  const codes = new Array(count);
  for (let i = 0, code = -1; i < count; ++i) {
    let step = 0;
    for (let shift = 0; ; shift += 7) {
      const byte = bytes[at++];
      step |= (byte & 0x7f) << shift;
      if (byte < 0x80) break;
    }
    code += step + 1;
    codes[i] = code;
  }
  const lengths = bytes.subarray(at, at + count);
  at += count;
  const hex = (value) => hexDigits[value >> 4] + hexDigits[value & 15];
  const text = [];
  for (let i = 0; i < count; ++i) {
    let line = hex(codes[i] >> 8) + hex(codes[i] & 0xff) + ":";
    for (let k = 0; k < lengths[i]; ++k) line += hex(bytes[at + k]);
    at += lengths[i];
    text.push(line);
  }
  return new TextEncoder().encode(text.join("\n") + "\n");
}
