// The WebAssembly program against the native one: the same files, console
// bytes, exit code and, at every key wait, the same composed screen,
// graphic memory and text screen.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { decodePng } from "./png_decode.js";
import { corpus, corpusNote, haveCorpus, runNative, runWasm, sampleFiles, sampleGra } from "./harness.js";

const Y = 89, N = 78, Esc = 27, Space = 32;

function corpusFiles(names) {
  if (!haveCorpus) return new Map();
  return new Map(names.map((name) => [name, fs.readFileSync(path.join(corpus, name))]));
}

// A GRA file cut short and a Pi file whose body is damaged.
function damagedFiles() {
  const gra = fs.readFileSync(path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), "../../samples/SUNSET.GRA"));
  const pi = haveCorpus ? Buffer.from(fs.readFileSync(path.join(corpus, "E004.PI"))) : Buffer.alloc(0);
  for (let i = 200; i < pi.length; i += 97) pi[i] ^= 0x5a;
  return new Map([
    ["CUT.GRA", gra.subarray(0, 300)],
    ["BROKEN.PI", pi.subarray(0, 5000)],
    ["NOTPI.PI", Buffer.from("just text, not a picture\n")],
  ]);
}

// A Pi file whose data is all 1 bits, longer than the loader's block (so
// that the block stays all ones once the file has ended): an endless
// length code, which the loader gives up on.
function runawayPi() {
  const palette = Buffer.alloc(48);
  for (let i = 0; i < 48; ++i) palette[i] = (i * 37) & 0xf0;
  return Buffer.concat([Buffer.from("Pi\x1a\x00\x00\x01\x01\x04TEST\x00\x00", "latin1"),
    Buffer.from([0x00, 0x40, 0x00, 0x40]), palette, Buffer.alloc(24000, 0xff)]);
}

const hostileName = "日本語 ファイル 'q' \\back $(x).GRA";

const runs = [
  { name: "usage", args: [], files: new Map(), keys: [] },
  { name: "convert all samples", args: ["*.GRA", "."], files: sampleFiles(sampleGra), keys: [] },
  { name: "convert with a look, Y N Y Esc", args: ["/K", "*.GRA", "."], files: sampleFiles(sampleGra), keys: [Y, N, Y, Esc] },
  { name: "look at GRA files", args: ["/G", "*.GRA"], files: sampleFiles(sampleGra), keys: [Space, Space, 13, Esc] },
  { name: "show E004 with a tone", corpus: true, args: ["/D", "/T50", "E004.PI"], files: corpusFiles(["E004.PI"]), keys: [Space] },
  { name: "show E004 on a cleared screen", corpus: true, args: ["/D", "/C", "*.PI"], files: corpusFiles(["E004.PI"]), keys: [Space, Space] },
  { name: "a hostile name", args: ["/K", "*.GRA", "."], files: new Map([[hostileName, sampleFiles(["EMBLEM.GRA"]).get("EMBLEM.GRA")]]), keys: [Y] },
  { name: "a name too long for the buffers", args: ["*.GRA", "."], files: new Map([["L".repeat(251) + ".GRA", sampleFiles(["EMBLEM.GRA"]).get("EMBLEM.GRA")]]), keys: [] },
  { name: "damaged files", corpus: true, args: ["/D", "*.PI"], files: damagedFiles(), keys: [Space, Space, Space] },
  { name: "a GRA file cut short", corpus: true, args: ["/K", "*.GRA", "."], files: damagedFiles(), keys: [Y] },
  { name: "a stream that draws nothing for ever", args: ["/D", "*.PI"], files: new Map([["RUNAWAY.PI", runawayPi()], ["NEXT.PI", runawayPi()]]), keys: [Space, Space] },
];

function text(bytes) {
  return Buffer.from(bytes).toString("utf8");
}

for (const run of runs) {
  test(run.name, { skip: run.corpus && !haveCorpus && corpusNote }, async () => {
    const native = runNative(run.args, run.files, run.keys);
    const wasm = await runWasm(run.args, run.files, run.keys);
    assert.equal(text(wasm.stdout), text(native.stdout), "console text");
    assert.deepEqual(wasm.stdout, native.stdout, "console bytes");
    assert.equal(text(wasm.stderr), text(native.stderr), "error output");
    assert.equal(wasm.exitCode, native.exitCode, "exit code");
    assert.deepEqual([...wasm.files.keys()].sort(), [...native.files.keys()].sort(), "file names");
    for (const [name, bytes] of native.files) assert.deepEqual(wasm.files.get(name), bytes, name);
    assert.equal(wasm.frames.length, native.frames.length, "key waits");
    native.frames.forEach((frame, i) => {
      const picture = decodePng(frame.png);
      assert.equal(picture.width * picture.height * 3, wasm.frames[i].rgb.length);
      assert.ok(Buffer.from(picture.rgb).equals(Buffer.from(wasm.frames[i].rgb)), `frame ${i + 1} pixels`);
      assert.ok(Buffer.from(frame.vram).equals(Buffer.from(wasm.frames[i].vram)), `frame ${i + 1} .vram`);
      assert.equal(wasm.frames[i].text, frame.text, `frame ${i + 1} text screen`);
    });
  });
}
