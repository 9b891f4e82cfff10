// Code page 932 by table (WebAssembly) against the host's iconv (native):
// every single byte, every lead byte with every second byte, and random
// runs of bytes, into UTF-8 and UTF-32LE, the same bytes and the same
// completeness.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";

import { repo } from "./harness.js";

const build = process.env.MEKTO_WEB_BUILD ? path.resolve(repo, process.env.MEKTO_WEB_BUILD) : path.join(repo, "build-web");

function records(list) {
  const parts = [];
  for (const bytes of list) {
    const length = Buffer.alloc(2);
    length.writeUInt16LE(bytes.length);
    parts.push(length, Buffer.from(bytes));
  }
  return Buffer.concat(parts);
}

function convertBoth(input) {
  const native = spawnSync(path.join(build, "cp932_check_native"), [], { input, maxBuffer: 1 << 28 });
  const wasm = spawnSync(process.execPath, ["--no-experimental-fetch", path.join(build, "cp932_check.js")],
    { input, maxBuffer: 1 << 28 });
  assert.equal(native.status, 0, String(native.stderr));
  assert.equal(wasm.status, 0, String(wasm.stderr));
  return { native: native.stdout, wasm: wasm.stdout };
}

test("every byte and every pair", () => {
  const list = [];
  for (let first = 0; first < 256; ++first) {
    list.push([first]);
    if (first >= 0x80) for (let second = 0; second < 256; ++second) list.push([first, second]);
  }
  const { native, wasm } = convertBoth(records(list));
  assert.ok(native.length > 0);
  assert.ok(native.equals(wasm));
});

test("random runs of bytes, Shift-JIS-like and not", () => {
  let state = 20251221;
  const next = () => (state = (state * 1103515245 + 12345) >>> 0) >>> 16;
  const list = [];
  for (let i = 0; i < 3000; ++i) {
    const length = 1 + (next() % 24);
    const bytes = [];
    for (let k = 0; k < length; ++k) {
      const r = next() % 4;
      bytes.push(r === 0 ? 0x81 + (next() % 31) : r === 1 ? 0xe0 + (next() % 29) : next() & 0xff);
    }
    list.push(bytes);
  }
  const { native, wasm } = convertBoth(records(list));
  assert.ok(native.equals(wasm));
});
