// The WebAssembly loader against the native one on E004.PI and the
// benchmark's dithered and noise pictures: the native figures from
// bench/piload_bench (Google Benchmark), the WebAssembly ones from
// loader_bench.wasm under node, on the same files (read from its
// in-memory file system, as the page's program reads its folder).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const webBuild = process.env.MEKTO_WEB_BUILD ? path.resolve(repo, process.env.MEKTO_WEB_BUILD) : path.join(repo, "build-web");
const nativeBench = process.env.MEKTO_PILOAD_BENCH || path.join(repo, "build/bench/piload_bench");
const corpus = process.env.MEKTO_CORPUS_DIR || path.resolve(repo, "../shared/corpus/real");

if (!fs.existsSync(nativeBench)) {
  console.error(`loader_bench: ${nativeBench} is missing: build the native benchmarks first (cmake --build build)`);
  process.exit(1);
}
// Native and WebAssembly runs alternate, MEKTO_BENCH_ROUNDS rounds (3), so
// that a change in the shared machine's load falls on both; each figure is
// the median of its rounds.
const rounds = Math.max(1, Number(process.env.MEKTO_BENCH_ROUNDS || 3));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const pictures = fs.mkdtempSync(path.join(os.tmpdir(), "mekto-loader-bench-"));
try {
  const files = {
    BM_LoadE004: path.resolve(corpus, "E004.PI"),
    BM_Load640x400Dithered: path.join(pictures, "piload_bench_dithered.PI"),
    BM_Load640x400Noise: path.join(pictures, "piload_bench_noise.PI"),
  };
  const nativeTimes = {}, wasmTimes = {};
  for (const name of Object.keys(files)) nativeTimes[name] = [], wasmTimes[name] = [];
  for (let round = 0; round < rounds; ++round) {
    const native = spawnSync(nativeBench, ["--benchmark_filter=E004|Dithered|Noise", "--benchmark_format=json",
      "--benchmark_min_time=0.5"], { env: { ...process.env, PILOAD_BENCH_PICTURES: pictures, MEKTO_CORPUS_DIR: corpus }, encoding: "utf8" });
    if (native.status !== 0) throw new Error(`piload_bench failed: ${native.stderr}`);
    for (const run of JSON.parse(native.stdout).benchmarks) nativeTimes[run.name]?.push(run.real_time);  // microseconds
    // piload_bench leaves its pictures where it is told to make them.
    const wasm = spawnSync(process.execPath, ["--no-experimental-fetch", path.join(webBuild, "loader_bench.js"), ...Object.values(files)],
      { encoding: "utf8" });
    if (wasm.status !== 0) throw new Error(`loader_bench.js failed: ${wasm.stderr}`);
    const byFile = Object.fromEntries(wasm.stdout.trim().split("\n").map((line) => JSON.parse(line)).map((r) => [r.file, r.us_per_load]));
    for (const [name, file] of Object.entries(files)) wasmTimes[name].push(byFile[file]);
  }

  console.log(`picture                 native µs   wasm µs   wasm/native   (median of ${rounds} alternating rounds)`);
  for (const name of Object.keys(files)) {
    const n = median(nativeTimes[name]), w = median(wasmTimes[name]);
    const each = wasmTimes[name].map((t, i) => (t / nativeTimes[name][i]).toFixed(2)).join(" ");
    console.log(`${name.replace("BM_Load", "").padEnd(22)} ${n.toFixed(1).padStart(9)} ${w.toFixed(1).padStart(9)} ${(w / n).toFixed(2).padStart(10)}×   rounds: ${each}`);
  }
} finally {
  fs.rmSync(pictures, { recursive: true, force: true });
}
