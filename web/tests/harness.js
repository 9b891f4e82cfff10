// Test support: the WebAssembly program and the native one run side by side
// on the same files and keys.
import { createRequire } from "node:module";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { compileProgram, runProgram, vramDump, textScreen } from "../runner.js";
import { unpackFont } from "../font_pack.js";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, "../..");
export const site = process.env.MEKTO_WEB_SITE || path.join(repo, "build-web/site");
export const nativeMekto = process.env.MEKTO_NATIVE || path.join(repo, "build/src/driver/mekto");
export const nativePitool = process.env.MEKTO_PITOOL || path.join(path.dirname(nativeMekto), "../pitool/pitool");
export const corpus = process.env.MEKTO_CORPUS_DIR || path.resolve(repo, "../shared/corpus/real");
// The real pictures live outside the repository: without them the tests
// that need them are skipped, with this note.
export const haveCorpus = fs.existsSync(path.join(corpus, "E004.PI"));
export const corpusNote = `needs the real pictures in ${corpus} (the project's shared corpus; MEKTO_CORPUS_DIR points at it)`;

const require = createRequire(import.meta.url);
const createMekto = require(path.join(site, "mekto.js"));
// The font as the page unpacks it.
const font = unpackFont(fs.readFileSync(path.join(site, "font.bin")));
export const program = await compileProgram(fs.readFileSync(path.join(site, "mekto.wasm")));
export { createMekto };

export function sampleFiles(names) {
  const files = new Map();
  for (const name of names) files.set(name, fs.readFileSync(path.join(repo, "samples", name)));
  return files;
}

export const sampleGra = ["DOCUMENT.GRA", "EMBLEM.GRA", "SHAPES.GRA", "SKYLINE.GRA", "SUNSET.GRA"];

// The WebAssembly run: its files, console bytes and, at each key wait, the
// screen, graphic memory and text screen. fault(settings), if given, changes
// the module's settings before the instance is made (a failing file system).
export async function runWasm(args, files, keys, { fault } = {}) {
  const queue = [...keys];
  const frames = [];
  const create = fault ? (settings) => { fault(settings); return createMekto(settings); } : createMekto;
  const result = await runProgram(create, program, {
    args,
    files,
    font,
    nextKey: async () => (queue.length ? queue.shift() : 27),
    onFrame: (rgb, width, height, name, instance) =>
      frames.push({ rgb, vram: vramDump(instance), text: textScreen(instance) }),
  });
  return { ...result, frames };
}

function readTree(root, prefix = "", out = new Map()) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    const full = path.join(root, entry.name);
    if (entry.isDirectory()) readTree(full, prefix + entry.name + "/", out);
    else if (entry.isFile()) out.set(prefix + entry.name, new Uint8Array(fs.readFileSync(full)));
  }
  return out;
}

function scratchFolder(files) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "mekto-web-"));
  const folder = path.join(scratch, "files");
  fs.mkdirSync(folder);
  for (const [name, bytes] of files) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), bytes);
  }
  return { scratch, folder, framesDir: path.join(scratch, "frames") };
}

// The native run interrupted (SIGINT) at its first key wait: its files
// afterwards and its exit code.
export async function runNativeInterrupted(args, files) {
  const { scratch, folder, framesDir } = scratchFolder(files);
  const child = spawn(nativeMekto, args, {
    cwd: folder,
    stdio: ["pipe", "ignore", "ignore"],
    env: { PATH: process.env.PATH, TMP: folder, MEKTO_SCREEN: "png:" + framesDir },
  });
  const ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? 128)));
  for (let i = 0; i < 200 && !fs.existsSync(path.join(framesDir, "0001.vram")); ++i)
    await new Promise((resolve) => setTimeout(resolve, 25));
  child.kill("SIGINT");
  const exitCode = await ended;
  const tree = readTree(folder);
  fs.rmSync(scratch, { recursive: true, force: true });
  return { exitCode, files: tree };
}

// The native run in a scratch folder, keys on standard input, every key
// wait's frame through the png: presenter.
export function runNative(args, files, keys) {
  const { scratch, folder, framesDir } = scratchFolder(files);
  const run = spawnSync(nativeMekto, args, {
    cwd: folder,
    input: Buffer.from(keys),
    env: { PATH: process.env.PATH, TMP: folder, MEKTO_SCREEN: "png:" + framesDir },
  });
  const frames = [];
  if (fs.existsSync(framesDir)) {
    for (const name of fs.readdirSync(framesDir).filter((n) => n.endsWith(".png")).sort()) {
      const base = path.join(framesDir, name.slice(0, -4));
      frames.push({
        png: fs.readFileSync(base + ".png"),
        vram: new Uint8Array(fs.readFileSync(base + ".vram")),
        text: fs.readFileSync(base + ".txt", "utf8"),
      });
    }
  }
  const tree = readTree(folder);
  fs.rmSync(scratch, { recursive: true, force: true });
  return { exitCode: run.status, stdout: new Uint8Array(run.stdout), stderr: new Uint8Array(run.stderr), files: tree, frames };
}
