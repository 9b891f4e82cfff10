// The program's thread (a classic worker: the build bundles this module and
// what it imports into one script): the page hands it a run (the folder's files and the
// arguments) and its keys; it hands back the console bytes as they come,
// the screen at each key wait, a count of the files put in place, and at
// the end what the run changed. The page's thread never waits on the
// program, and Stop reaches a run between two files as well as at a key.
import { compileProgram, createViewer, isExitStatus, picturesAsPng, runProgram } from "./runner.js";
import { unpackFont } from "./font_pack.js";
import { indexedPng } from "./png_file.js";
import { zipSync } from "fflate";

const kInterrupt = -1;
const kMostQueuedKeys = 64;
const kFlushEvery = 50;  // ms between two posts of console bytes

// The loader script (emscripten's, a classic script) evaluated here, the
// program compiled and the packed font unpacked, from the site's files
// beside the page (base); the single-file page hands the same three parts
// over in its first message instead.
async function loadProgram(base, parts) {
  const fetched = async (name, as) => {
    const response = await fetch(new URL(name, base));
    if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
    return response[as]();
  };
  const [source, wasm, font] = parts
    ? [parts.source, parts.wasm, parts.font]
    : await Promise.all([fetched("mekto.js", "text"), fetched("mekto.wasm", "arrayBuffer"), fetched("font.bin", "arrayBuffer")]);
  const createMekto = new Function(`${source}\nreturn createMekto;`)();
  return { createMekto, program: await compileProgram(wasm), font: unpackFont(new Uint8Array(font)) };
}

let loaded = null;
let current = null;  // the run going on: its keys, its key waiter, Stop

function post(message, transfer = []) {
  self.postMessage(message, transfer);
}

// Four bytes a step where both are aligned: the folder may hold 100 MB.
function sameBytes(a, b) {
  if (!a || a.length !== b.length) return false;
  let i = 0;
  if (a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0) {
    const words = a.length >> 2;
    const x = new Int32Array(a.buffer, a.byteOffset, words);
    const y = new Int32Array(b.buffer, b.byteOffset, words);
    for (; i < words; ++i) if (x[i] !== y[i]) return false;
    i = words << 2;
  }
  for (; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

async function run({ args }, files) {
  const state = { keys: [], waiter: null, resume: null, stopAsked: false };
  current = state;
  let output = [];
  let lastFlush = performance.now();
  const flush = () => {
    if (output.length) post({ type: "output", bytes: Uint8Array.from(output) });
    output = [];
    lastFlush = performance.now();
  };
  let put = 0;
  let lastCount = 0;
  const count = (force) => {
    if (put === lastCount || (!force && performance.now() - lastFlush < kFlushEvery)) return;
    lastCount = put;
    post({ type: "progress", put });
  };
  try {
    const setup = globalThis.mektoWorkerSetup;  // a test's fault, set before this module ran
    const create = setup ? (settings) => { setup(settings); return loaded.createMekto(settings); } : loaded.createMekto;
    const result = await runProgram(create, loaded.program, {
      args,
      files,
      font: loaded.font,
      nextKey: () => {
        flush();
        count(true);
        if (state.stopAsked) return Promise.resolve(kInterrupt);
        if (state.keys.length) return Promise.resolve(state.keys.shift());
        post({ type: "waiting" });
        return new Promise((resolve) => { state.waiter = resolve; });
      },
      onFrame: (rgb, width, height) => post({ type: "frame", rgb, width, height }, [rgb.buffer]),
      onOutput: (byte) => {
        output.push(byte);
        if (performance.now() - lastFlush >= kFlushEvery) {
          flush();
          count(true);
        }
      },
      onPut: () => { ++put; },
      // A pause asks the page whether to go on: its answer comes after
      // every message it sent before (Stop, keys), in order.
      pause: () => {
        flush();
        count(true);
        if (state.stopAsked) return Promise.resolve(false);
        post({ type: "pause" });
        return new Promise((resolve) => { state.resume = resolve; });
      },
    });
    flush();
    count(true);
    // Only what the run changed goes back, each file's bytes handed over
    // (not copied): the page keeps the rest.
    const transfer = [];
    const own = (bytes) => {
      const copy = bytes.slice();
      transfer.push(copy.buffer);
      return copy;
    };
    const changed = new Map();
    for (const [name, bytes] of result.files) if (!sameBytes(files.get(name), bytes)) changed.set(name, own(bytes));
    const removed = [...files.keys()].filter((name) => !result.files.has(name));
    const outside = new Map([...result.outside].map(([name, bytes]) => [name, own(bytes)]));
    post({ type: "ended", exitCode: result.exitCode, changed, removed, outside }, transfer);
  } catch (error) {
    flush();
    post({ type: "failed", message: error && error.message ? error.message : String(error) });
  } finally {
    current = null;
  }
}

function resume(goOn) {
  const state = current;
  if (!state || !state.resume) return;
  const resolve = state.resume;
  state.resume = null;
  resolve(goOn && !state.stopAsked);
}

function key(code) {
  const state = current;
  if (!state) return;
  if (code === kInterrupt) {
    state.stopAsked = true;
    // At a pause or a key wait the run ends as an interrupt now: the page
    // need not end the thread.
    if (state.resume || state.waiter) post({ type: "stopping" });
    resume(false);
  }
  if (state.waiter) {
    const waiter = state.waiter;
    state.waiter = null;
    waiter(code);
  } else if (code !== kInterrupt && state.keys.length < kMostQueuedKeys) {
    state.keys.push(code);
  }
}

// An exit after a key wait leaves the loader's rejected promise behind
// (runner.js): the run has ended already.
self.addEventListener("unhandledrejection", (event) => {
  if (isExitStatus(event.reason)) event.preventDefault();
});

// The viewer: an instance of its own, made at its first use, that no run
// shares; pictures and PNG files for the page, one request at a time.
let viewer = null;
async function viewerInstance() {
  if (!viewer) viewer = createViewer(loaded.createMekto, loaded.program);
  return viewer;
}

const pngOf = (view) => indexedPng(view.width, view.height, view.pixels, view.palette, view.colours, view.comment);

async function answerViewer(data) {
  try {
    await ready;
    if (!loaded) throw new Error("the program is not ready");
    const instance = await viewerInstance();
    if (data.type === "view") {
      const view = instance.view(data.name, data.bytes, data.tone, data.number, data.count);
      post({ type: "answer", id: data.id, view }, view.pixels ? [view.pixels.buffer] : []);
    } else if (data.type === "png") {
      const view = instance.view(data.name, data.bytes, data.tone);
      const png = view.width ? pngOf(view) : null;
      post({ type: "answer", id: data.id, png, info: view.info }, png ? [png.buffer] : []);
    } else {
      const { pngs, lines } = picturesAsPng(instance, data.files, data.tone, pngOf, data.skipped);
      const zip = zipSync(Object.fromEntries([...pngs].map(([name, bytes]) => [name, [bytes, { level: 0 }]])));
      post({ type: "answer", id: data.id, zip, count: pngs.size, lines }, [zip.buffer]);
    }
  } catch (error) {
    // An instance that failed is not used again.
    viewer = null;
    post({ type: "answer", id: data.id, failed: error && error.message ? error.message : String(error) });
  }
}

let ready = null;
let incoming = new Map();  // the next run's files, as they come in parts
self.onmessage = async ({ data }) => {
  switch (data.type) {
    case "files":
      for (const [name, bytes] of data.part) incoming.set(name, bytes);
      break;
    case "load":
      ready = loadProgram(data.base, data.parts).then((program) => {
        loaded = program;
        post({ type: "ready" });
      }, (error) => post({ type: "load-failed", message: error && error.message ? error.message : String(error) }));
      break;
    case "run": {
      const files = incoming;
      incoming = new Map();
      await ready;
      if (loaded && !current) run(data, files);
      else post({ type: "failed", message: "the program is not ready" });
      break;
    }
    case "key":
      key(data.key);
      break;
    case "stop":
      key(kInterrupt);
      break;
    case "go":
      resume(true);
      break;
    case "view":
    case "png":
    case "zip":
      answerViewer(data);
      break;
  }
};
