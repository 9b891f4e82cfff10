// The page around the program: files in and out, the command line, the
// screen's canvas, keys and the console. The run itself is the program's
// (runner.js); nothing of its logic is here.
import { compileProgram, isExitStatus, runProgram } from "./runner.js";
import { zipSync } from "./fflate.js";
import { consoleText } from "./console_text.js";

const kWidth = 640;
const kHeight = 400;
const kMostFileBytes = 32 * 1024 * 1024;
const kMostFolderFiles = 5000;
const kMostFolderBytes = 128 * 1024 * 1024;
const kInterrupt = -1;

const $ = (id) => document.getElementById(id);
const canvas = $("screen");
const context = canvas.getContext("2d", { alpha: false });

const page = {
  folder: new Map(),   // name -> bytes: the program's folder between runs
  newFiles: new Map(), // what the last run made or changed
  running: false,
  keys: [],
  keyWaiter: null,
  stopAsked: false,
  output: [],
  lastExitCode: null,
  runs: 0,
  drops: 0,  // drops and picks whose files have been read
  timing: { dropAt: null, runAt: null, firstPictureMs: null, dropToPictureMs: null },
  program: null,
  font: null,
};
window.mektoPage = page;

// ------------------------------------------------------------------ notices

function notice(text) {
  $("notice").textContent = text;
}

function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

// ------------------------------------------------------------------- files

// A browser name is any string; the program's folder holds UTF-8 names, so
// a lone surrogate (no character) becomes U+FFFD.
function wellFormed(name) {
  if (typeof name.toWellFormed === "function") return name.toWellFormed();
  return name.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");
}

function folderBytes() {
  let total = 0;
  for (const bytes of page.folder.values()) total += bytes.length;
  return total;
}

// A dropped folder's files, under their paths inside it; the walk stops
// once more files are found than the folder may hold.
async function folderFiles(entry, prefix, out) {
  if (out.length > kMostFolderFiles) return;
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    out.push({ file, name: prefix + entry.name });
  } else if (entry.isDirectory) {
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (!batch.length || out.length > kMostFolderFiles) break;
      for (const child of batch) await folderFiles(child, prefix + entry.name + "/", out);
    }
  }
}

async function droppedFiles(dataTransfer) {
  const entries = [...dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  if (!entries.some((entry) => entry.isDirectory)) return [...dataTransfer.files].map((file) => ({ file, name: file.name }));
  const out = [];
  for (const entry of entries) await folderFiles(entry, "", out);
  return out;
}

// items: { file, name } with the name (a path inside a dropped folder) it
// takes in the program's folder.
async function addFiles(items) {
  const refused = [];
  let added = 0;
  let total = folderBytes();
  for (const { file, name: given } of items) {
    const name = given.split("/").map(wellFormed).join("/");
    if (file.size > kMostFileBytes) {
      refused.push(`${name}: ${formatSize(file.size)} is more than the ${formatSize(kMostFileBytes)} a file may have here; not added`);
      continue;
    }
    if (!page.folder.has(name) && page.folder.size >= kMostFolderFiles) {
      refused.push(`${name}: the folder holds ${kMostFolderFiles} files already; not added`);
      continue;
    }
    const replaced = page.folder.has(name) ? page.folder.get(name).length : 0;
    if (total - replaced + file.size > kMostFolderBytes) {
      refused.push(`${name}: the folder would pass ${formatSize(kMostFolderBytes)}; not added`);
      continue;
    }
    page.folder.set(name, new Uint8Array(await file.arrayBuffer()));
    total += file.size - replaced;
    ++added;
  }
  const shown = refused.slice(0, 8);
  if (refused.length > shown.length) shown.push(`… and ${refused.length - shown.length} more not added`);
  notice(shown.join("\n"));
  showFolder();
  return added;
}

function listItem(name, bytes, link) {
  const item = document.createElement("li");
  const label = document.createElement(link ? "a" : "span");
  label.className = "name";
  label.textContent = name;
  if (link) {
    label.href = "#";
    label.title = "download";
    label.addEventListener("click", (event) => {
      event.preventDefault();
      download(name.split("/").pop(), new Blob([bytes]));
    });
  }
  const size = document.createElement("span");
  size.className = "size";
  size.textContent = formatSize(bytes.length);
  item.append(label, size);
  return item;
}

// Long lists show their first entries; the rest is counted.
function fillList(list, entries, links) {
  list.replaceChildren();
  const kShown = 500;
  let count = 0;
  for (const [name, bytes] of entries) {
    if (count++ >= kShown) break;
    list.append(listItem(name, bytes, links));
  }
  if (entries.size > kShown) {
    const more = document.createElement("li");
    more.textContent = `… ${entries.size - kShown} more`;
    list.append(more);
  }
}

function showFolder() {
  fillList($("folder-list"), new Map([...page.folder].sort(([a], [b]) => (a < b ? -1 : 1))), false);
  fillList($("new-list"), page.newFiles, true);
  $("download-zip").disabled = page.newFiles.size === 0 || page.running;
}

function download(name, blob) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// The new files as one zip (stored: Pi files are compressed already).
function zipOfNewFiles() {
  const entries = {};
  for (const [name, bytes] of page.newFiles) entries[name] = [bytes, { level: 0 }];
  return zipSync(entries);
}
page.zipOfNewFiles = zipOfNewFiles;

// ----------------------------------------------------------------- console

page.consoleText = () => $("console").textContent;

function drawConsole() {
  const view = $("console");
  view.textContent = consoleText(page.output);
  view.scrollTop = view.scrollHeight;
}

// While a run prints, the console is drawn at most once a frame; at a key
// wait and at the run's end it is drawn at once, so that what the user (or
// a test) reads then is the whole output so far.
let consoleQueued = false;
function showConsole() {
  if (consoleQueued) return;
  consoleQueued = true;
  requestAnimationFrame(() => {
    consoleQueued = false;
    drawConsole();
  });
}

// ------------------------------------------------------------------ screen

const image = context.createImageData(kWidth, kHeight);
function drawFrame(rgb) {
  const pixels = image.data;
  for (let i = 0, j = 0; i < kWidth * kHeight; ++i, j += 3) {
    pixels[i * 4] = rgb[j];
    pixels[i * 4 + 1] = rgb[j + 1];
    pixels[i * 4 + 2] = rgb[j + 2];
    pixels[i * 4 + 3] = 255;
  }
  context.putImageData(image, 0, 0);
  if (page.timing.firstPictureMs === null && page.timing.runAt !== null) {
    const now = performance.now();
    page.timing.firstPictureMs = now - page.timing.runAt;
    if (page.timing.dropAt !== null) page.timing.dropToPictureMs = now - page.timing.dropAt;
  }
}

// Whole factors, so that every PC-98 pixel is the same number of screen
// pixels; monitor aspect shows 400 lines at a 4:3 monitor's 480.
function fitScreen() {
  const frame = $("screen-frame");
  const monitor = $("aspect").value === "monitor";
  const lineHeight = monitor ? 1.2 : 1;
  let factor = Number($("scale").value);
  if (!factor) {
    const full = document.fullscreenElement === frame;
    const width = full ? window.innerWidth : frame.clientWidth;
    const height = full ? window.innerHeight : Math.max(window.innerHeight - 120, kHeight * lineHeight);
    const room = Math.min(width / kWidth, height / (kHeight * lineHeight));
    // Below one whole factor (a phone), the screen shrinks to fit.
    factor = room >= 1 ? Math.floor(room) : Math.max(room, 0.25);
  }
  canvas.style.width = `${kWidth * factor}px`;
  canvas.style.height = `${kHeight * lineHeight * factor}px`;
}

// --------------------------------------------------------------------- keys

page.waitingForKey = () => page.keyWaiter !== null;

function giveKey(key) {
  if (!page.running) return;
  if (page.keyWaiter) {
    const waiter = page.keyWaiter;
    page.keyWaiter = null;
    waiter(key);
  } else if (page.keys.length < 64) {
    page.keys.push(key);
  }
}

function nextKey() {
  drawConsole();
  if (page.stopAsked) return Promise.resolve(kInterrupt);
  if (page.keys.length) return Promise.resolve(page.keys.shift());
  return new Promise((resolve) => { page.keyWaiter = resolve; });
}

function stopRun() {
  if (!page.running) return;
  page.stopAsked = true;
  giveKey(kInterrupt);
}

// As the window presenter reads them: printable characters as they are,
// Ctrl with a letter, Enter, Esc, Backspace, Tab; arrows, editing and
// function keys as 0, the first byte of a DOS extended key. F11 stays the
// browser's (full screen); Ctrl+\ ends the run as an interrupt.
const keysWithoutCode = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Insert",
  "Delete", "Home", "End", "PageUp", "PageDown"]);
function keyCode(event) {
  if (event.altKey || event.metaKey) return null;
  if (event.ctrlKey) {
    if (event.key === "\\") return kInterrupt;
    if (/^[a-z]$/i.test(event.key)) return event.key.toLowerCase().charCodeAt(0) - 96;
    return null;
  }
  switch (event.key) {
    case "Enter": return 13;
    case "Escape": return 27;
    case "Backspace": return 8;
    case "Tab": return 9;
    case "F11": return null;
  }
  if (keysWithoutCode.has(event.key) || /^F([1-9]|1[0-9]|2[0-4])$/.test(event.key)) return 0;
  if (event.key.length === 1 && event.key >= " " && event.key <= "~") return event.key.charCodeAt(0);
  return null;
}

document.addEventListener("keydown", (event) => {
  if (!page.running || event.target === $("command")) return;
  const key = keyCode(event);
  if (key === null) return;
  event.preventDefault();
  if (key === kInterrupt) stopRun();
  else giveKey(key);
});

// -------------------------------------------------------------------- runs

// The command line as mekto's arguments: split at spaces; "..." keeps a
// name with spaces in one argument.
function splitArguments(line) {
  const args = [];
  const pattern = /"([^"]*)"|(\S+)/g;
  let match;
  while ((match = pattern.exec(line))) args.push(match[1] ?? match[2]);
  return args;
}

function sameBytes(a, b) {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

async function run(line) {
  if (page.running || !page.program) return null;
  page.running = true;
  page.stopAsked = false;
  page.keys = [];
  page.output = [];
  page.timing.runAt = performance.now();
  page.timing.firstPictureMs = null;
  for (const id of ["start", "clear-files", "download-zip"]) $(id).disabled = true;
  $("stop").disabled = false;
  notice("");
  showConsole();
  const before = page.folder;
  let result;
  try {
    result = await runProgram(window.createMekto, page.program, {
      args: splitArguments(line),
      files: before,
      font: page.font,
      nextKey,
      onFrame: (rgb) => drawFrame(rgb),
      onOutput: (byte) => {
        page.output.push(byte);
        if (page.output.length > 4 * 1024 * 1024) page.output.splice(0, 1024 * 1024);
      },
    });
  } catch (error) {
    result = null;
    notice(`The run failed: ${error && error.message ? error.message : error}`);
  }
  drawConsole();
  page.running = false;
  page.keyWaiter = null;
  if (result) {
    page.lastExitCode = result.exitCode;
    page.folder = result.files;
    page.newFiles = new Map([...result.files].filter(([name, bytes]) => !sameBytes(before.get(name), bytes)));
    if (result.exitCode === 130) notice("Stopped: the run ended as an interrupt does.");
  }
  ++page.runs;
  $("start").disabled = false;
  $("clear-files").disabled = false;
  $("stop").disabled = true;
  page.timing.dropAt = null;
  showFolder();
  return result;
}
page.run = run;

function commonRun(base) {
  const [option, ...rest] = splitArguments(base);
  const extra = [];
  if ($("use-tone").checked) extra.push(`/T${$("tone").value}`);
  if ($("clear-screen").checked) extra.push("/C");
  const args = option.startsWith("/") ? [option, ...extra, ...rest] : [...extra, option, ...rest];
  const line = args.map((a) => (/\s/.test(a) ? `"${a}"` : a)).join(" ");
  $("command").value = line;
  return run(line);
}

// ------------------------------------------------------------------ wiring

$("command-form").addEventListener("submit", (event) => {
  event.preventDefault();
  run($("command").value);
});
$("stop").addEventListener("click", stopRun);
for (const button of document.querySelectorAll("[data-run]"))
  button.addEventListener("click", () => commonRun(button.dataset.run));
for (const button of document.querySelectorAll("[data-key]"))
  button.addEventListener("click", () => {
    giveKey(Number(button.dataset.key));
    button.blur();  // a later Space or Enter is a key for the run, not this button again
  });
$("use-tone").addEventListener("change", () => { $("tone").disabled = !$("use-tone").checked; });
$("tone").addEventListener("input", () => { $("tone-value").textContent = $("tone").value; });
$("clear-files").addEventListener("click", () => {
  page.folder = new Map();
  page.newFiles = new Map();
  notice("");
  showFolder();
});
$("download-zip").addEventListener("click", () => download("mekto-pi-files.zip", new Blob([zipOfNewFiles()])));
$("save-png").addEventListener("click", () => canvas.toBlob((blob) => download("mekto-screen.png", blob), "image/png"));
$("fullscreen").addEventListener("click", () => $("screen-frame").requestFullscreen?.());
canvas.addEventListener("dblclick", () => $("screen-frame").requestFullscreen?.());
document.addEventListener("fullscreenchange", fitScreen);
$("scale").addEventListener("change", fitScreen);
$("aspect").addEventListener("change", fitScreen);
window.addEventListener("resize", fitScreen);

// items: as addFiles takes them, or a promise of them.
async function dropped(items) {
  page.timing.dropAt = performance.now();
  const added = await addFiles(await items);
  ++page.drops;
  if (added && $("run-on-drop").checked && !page.running) await run($("command").value);
}
page.dropped = dropped;

const drop = $("drop");
drop.addEventListener("dragover", (event) => { event.preventDefault(); drop.classList.add("over"); });
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  dropped(droppedFiles(event.dataTransfer));
});
$("pick").addEventListener("change", async () => {
  await dropped([...$("pick").files].map((file) => ({ file, name: file.name })));
  $("pick").value = "";
});

// Leaving the page ends a run as an interrupt does.
window.addEventListener("pagehide", stopRun);
window.addEventListener("unhandledrejection", (event) => {
  if (isExitStatus(event.reason)) event.preventDefault();
});

page.ready = (async () => {
  const [wasm, font] = await Promise.all([
    fetch("mekto.wasm").then((response) => response.arrayBuffer()),
    fetch("unifont_jp.hex").then((response) => response.arrayBuffer()),
  ]);
  page.program = await compileProgram(wasm);
  page.font = new Uint8Array(font);
  context.fillStyle = "#000";
  context.fillRect(0, 0, kWidth, kHeight);
  fitScreen();
  showFolder();
})();
