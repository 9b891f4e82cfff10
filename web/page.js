// The page around the program: files in and out, the command line, the
// screen's canvas, keys and the console. The run itself is the program's,
// on its own thread (worker.js, runner.js); nothing of its logic is here.
import { folderNames, nameFault, pictureNames, placeFault, pngName } from "./runner.js";
import { zipSync } from "fflate";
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
  waiting: false,      // the run waits for a key
  put: 0,              // files the run has put in place so far
  reading: null,       // { done, total } while dropped files are read
  output: [],
  lastExitCode: null,
  runs: 0,
  drops: 0,  // drops and picks whose files have been read
  timing: { dropAt: null, runAt: null, firstPictureMs: null, dropToPictureMs: null, stopAt: null, stopToEndMs: null },
  program: null,       // the program's thread once it is ready
  loadError: null,
  heldRun: false,      // a drop before the program was ready runs once it is
  savedNew: new Set(), // new files downloaded (alone or in the zip)
};
window.mektoPage = page;

// ------------------------------------------------------------------ notices

// The run's state in words, and the controls that fit it: Run only when
// the program is there and no run goes on, the on-screen keys only while a
// run waits for one.
function showState() {
  const waiting = page.waiting;
  let status;
  if (page.loadError) status = `The program could not be loaded: ${page.loadError}`;
  else if (!page.program) status = page.heldRun ? "Loading the program… the files dropped run when it is ready" : "Loading the program…";
  else if (waiting) status = "Waiting for a key";
  else if (page.reading && !page.running) status = `Reading the files: ${page.reading.done} of ${page.reading.total}`;
  else if (page.running) {
    status = `Running over ${page.folder.size} file${page.folder.size === 1 ? "" : "s"}`;
    if (page.put) status += `: ${page.put} written`;
  }
  else if (page.lastExitCode !== null) status = `Ended with exit code ${page.lastExitCode}${page.lastExitCode === 130 ? " (stopped)" : ""}`;
  else if (page.runs > 0) status = "Ended: the run failed";
  else status = "Ready";
  $("run-status").textContent = status;
  $("run-status").dataset.state = page.loadError ? "failed" : !page.program ? "loading" : waiting ? "waiting"
    : page.running ? "running" : page.runs > 0 ? "ended" : "ready";
  const idle = Boolean(page.program) && !page.running;
  $("start").disabled = !idle;
  for (const button of document.querySelectorAll("[data-run]")) button.disabled = !idle;
  $("clear-files").disabled = page.running;
  for (const id of ["open-folder", "disk-output", "disk-same", "disk-close"]) $(id).disabled = page.running;
  $("stop").disabled = !page.running;
  for (const button of document.querySelectorAll("[data-key]")) button.disabled = !waiting;
  $("download-zip").disabled = page.newFiles.size === 0 || page.running;
}
page.status = () => $("run-status").textContent;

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

// A dropped or chosen folder is the folder the commands work in: its files
// go in under their paths inside it (its own name left out), so that
// "*.GRA" finds its pictures and nested folders keep their paths. The walk
// stops once more files are found than the folder may hold. A name that
// the browser cannot give as text is passed over with a line (passed).
const kNotText = "(a name that is not valid text)";

// Chromium: the drop's file system handles, which list every name of a
// folder (one that is not valid text comes without its name). A folder
// opened on the disk is walked whole (limit Infinity), its files' handles
// kept for writing.
async function handleFiles(handle, prefix, shown, out, passed, limit = kMostFolderFiles) {
  if (out.length > limit) return;
  if (handle.kind === "file") {
    try {
      if (!handle.name) throw new Error("no name");
      out.push({ file: await handle.getFile(), name: prefix + handle.name, handle });
    } catch (error) {
      passed.push(handle.name ? `${shown}${handle.name}: passed over (${error.name || error})` : `${shown}${kNotText}: passed over`);
    }
    return;
  }
  try {
    for await (const child of handle.values()) {
      if (out.length > limit) break;
      const inner = child.kind === "directory" ? `${child.name}/` : "";
      if (child.kind === "directory" && !child.name) {
        passed.push(`${shown}${kNotText}/: a folder passed over (its name is not valid text)`);
        continue;
      }
      await handleFiles(child, prefix + inner, shown + inner, out, passed, limit);
    }
  } catch (error) {
    passed.push(`${shown}: could not be read whole (${error.name || error}); the rest was added`);
  }
}

// Other browsers: the drop's entries.
async function entryFiles(entry, prefix, shown, out, passed) {
  if (out.length > kMostFolderFiles) return;
  if (entry.isFile) {
    try {
      out.push({ file: await new Promise((resolve, reject) => entry.file(resolve, reject)), name: prefix + entry.name });
    } catch (error) {
      passed.push(`${shown}${entry.name || kNotText}: passed over (${error.name || error})`);
    }
    return;
  }
  if (!entry.isDirectory) return;
  const reader = entry.createReader();
  for (;;) {
    let batch;
    try {
      batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    } catch (error) {
      passed.push(`${shown}: could not be read whole (${error.name || error}); the rest was added`);
      return;
    }
    if (!batch.length || out.length > kMostFolderFiles) break;
    for (const child of batch) {
      const inner = child.isDirectory ? `${child.name}/` : "";
      await entryFiles(child, prefix + inner, shown + inner, out, passed);
    }
  }
}

// Reads the drop's items while the drop event lasts; resolves to its files
// and the lines of what was passed over.
function droppedFiles(dataTransfer) {
  const items = [...dataTransfer.items].filter((item) => item.kind === "file");
  const files = [...dataTransfer.files];
  if (items.length && typeof items[0].getAsFileSystemHandle === "function") {
    const handles = items.map((item) => item.getAsFileSystemHandle());
    return (async () => {
      const out = [], passed = [];
      for (const [i, promise] of handles.entries()) {
        let handle = null;
        try { handle = await promise; } catch (error) { /* not a file system item */ }
        if (!handle) {
          if (files[i]) out.push({ file: files[i], name: files[i].name });
          continue;
        }
        await handleFiles(handle, "", handle.kind === "directory" ? `${handle.name}/` : "", out, passed);
      }
      return { items: out, passed };
    })();
  }
  const entries = items.map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  if (!entries.some((entry) => entry.isDirectory))
    return Promise.resolve({ items: files.map((file) => ({ file, name: file.name })), passed: [] });
  return (async () => {
    const out = [], passed = [];
    for (const entry of entries) await entryFiles(entry, "", entry.isDirectory ? `${entry.name}/` : "", out, passed);
    return { items: out, passed };
  })();
}

// A chosen folder's files: their paths inside it, its own name left out.
function chosenFiles(fileList) {
  return {
    items: [...fileList].map((file) => ({
      file,
      name: file.webkitRelativePath ? file.webkitRelativePath.split("/").slice(1).join("/") : file.name,
    })),
    passed: [],
  };
}

// items: { file, name } with the name (a path inside a dropped folder) it
// takes in the program's folder; passed: lines of what was passed over.
async function addFiles({ items, passed = [] }) {
  const refused = [...passed];
  let total = folderBytes();
  const folders = folderNames(page.folder.keys());
  const names = new Set(page.folder.keys());
  // Every check first, in the order given; then the accepted files are
  // read, several at a time, into the page's memory (a file changed on the
  // disk later does not change the folder).
  const accepted = [];
  for (const { file, name: given } of items) {
    const name = given.split("/").map(wellFormed).join("/");
    const fault = nameFault(name) ?? placeFault(name, names, folders);
    if (fault) {
      refused.push(`${name}: ${fault}; not added`);
      continue;
    }
    if (file.size > kMostFileBytes) {
      refused.push(`${name}: ${formatSize(file.size)} is more than the ${formatSize(kMostFileBytes)} a file may have here; not added`);
      continue;
    }
    if (!names.has(name) && names.size >= kMostFolderFiles) {
      refused.push(`${name}: the folder holds ${kMostFolderFiles} files already; not added`);
      continue;
    }
    const replaced = page.folder.has(name) ? page.folder.get(name).length : 0;
    if (total - replaced + file.size > kMostFolderBytes) {
      refused.push(`${name}: the folder would pass ${formatSize(kMostFolderBytes)}; not added`);
      continue;
    }
    names.add(name);
    for (const folder of folderNames([name])) folders.add(folder);
    total += file.size - replaced;
    accepted.push({ file, name });
  }
  const kReadAtOnce = 32;
  let added = 0;
  page.reading = { done: 0, total: accepted.length };
  for (let i = 0; i < accepted.length; i += kReadAtOnce) {
    const batch = accepted.slice(i, i + kReadAtOnce);
    const read = await Promise.all(batch.map(({ file }) => file.arrayBuffer().then((bytes) => new Uint8Array(bytes), (error) => error)));
    batch.forEach(({ name }, k) => {
      if (read[k] instanceof Uint8Array) {
        page.folder.set(name, read[k]);
        ++added;
      } else {
        // Gone or changed on the disk since it was chosen.
        refused.push(`${name}: could not be read (${read[k].name || read[k]}); not added`);
      }
    });
    page.reading.done += batch.length;
    if (accepted.length > kReadAtOnce) showState();
  }
  page.reading = null;
  const shown = refused.slice(0, 8);
  if (refused.length > shown.length) shown.push(`… and ${refused.length - shown.length} more not added`);
  notice(shown.join("\n"));
  showFolder();
  return added;
}

// ------------------------------------------------------------ disk folder

// Chromium's File System Access: a folder on the disk is the folder the
// commands work in. Before each run its files are read (again where they
// changed); after it, what the run made or changed is written back into it
// (or into another folder picked for them) by the program's own rules: a
// file is replaced only where the program replaced it and the disk's file
// is still the one it read, a file that appeared on the disk meanwhile is
// never replaced, and each file is written whole through a writable stream
// that takes the file's place when it is closed, or not at all. The page's
// in-memory limits do not apply to it.
page.disk = null;  // { handle, output, read: Map name -> { size, lastModified } }
// The pickers; a test puts its own (handles of the origin's private file
// system) in their place.
page.pickDirectory = () => window.showDirectoryPicker({ id: "mekto-folder", mode: "readwrite" });
page.pickOutputDirectory = () => window.showDirectoryPicker({ id: "mekto-output", mode: "readwrite" });

function showDisk() {
  const disk = page.disk;
  $("disk-folder").hidden = !disk;
  if (!disk) return;
  $("disk-name").textContent = disk.handle.name;
  $("disk-output-name").textContent = disk.output ? disk.output.name : "the folder itself";
  $("disk-same").hidden = !disk.output;
}

async function writable(handle) {
  if (typeof handle.queryPermission !== "function") return true;
  if ((await handle.queryPermission({ mode: "readwrite" })) === "granted") return true;
  return (await handle.requestPermission({ mode: "readwrite" })) === "granted";
}

// The folder's files into the page's folder: a file whose size and time
// are those read before keeps the bytes read then. Resolves to the lines
// of what was passed over.
async function readDiskFolder() {
  const disk = page.disk;
  const found = [], passed = [];
  await handleFiles(disk.handle, "", `${disk.handle.name}/`, found, passed, Infinity);
  const folder = new Map(), read = new Map(), toRead = [];
  const folders = new Set();
  for (const entry of found) {
    const name = entry.name.split("/").map(wellFormed).join("/");
    const fault = nameFault(name) ?? placeFault(name, folder, folders);
    if (fault) {
      passed.push(`${name}: ${fault}; passed over`);
      continue;
    }
    const stamp = { size: entry.file.size, lastModified: entry.file.lastModified };
    const before = disk.read.get(name);
    if (before && before.size === stamp.size && before.lastModified === stamp.lastModified && page.folder.has(name))
      folder.set(name, page.folder.get(name));
    else
      toRead.push({ name, file: entry.file });
    read.set(name, stamp);
    folder.set(name, folder.get(name) ?? null);
    for (const inner of folderNames([name])) folders.add(inner);
  }
  const kReadAtOnce = 32;
  page.reading = { done: 0, total: toRead.length };
  showState();
  for (let i = 0; i < toRead.length; i += kReadAtOnce) {
    const batch = toRead.slice(i, i + kReadAtOnce);
    const bytes = await Promise.all(batch.map(({ file }) => file.arrayBuffer().then((b) => new Uint8Array(b), (error) => error)));
    batch.forEach(({ name }, k) => {
      if (bytes[k] instanceof Uint8Array) {
        folder.set(name, bytes[k]);
      } else {
        passed.push(`${name}: could not be read (${bytes[k].name || bytes[k]}); passed over`);
        folder.delete(name);
        read.delete(name);
      }
    });
    page.reading.done += batch.length;
    showState();
  }
  page.reading = null;
  page.folder = folder;
  disk.read = read;
  showFolder();
  return passed;
}

// The folder that holds `name` inside `root`, made where `create` asks, and
// the name's last part.
async function placeOf(root, name, create) {
  const parts = name.split("/");
  let folder = root;
  for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part, { create });
  return { folder, base: parts[parts.length - 1] };
}

// The size and time of the file there now, or null when there is none.
async function stampOf(root, name) {
  try {
    const { folder, base } = await placeOf(root, name, false);
    const file = await (await folder.getFileHandle(base)).getFile();
    return { size: file.size, lastModified: file.lastModified };
  } catch (error) {
    if (error.name === "NotFoundError" || error.name === "TypeMismatchError") return null;
    throw error;
  }
}

// The file written whole or not at all: the stream writes into a copy that
// takes the file's place on close; on an error the copy is dropped, and the
// empty file made for it is removed again (once the dropped stream has let
// go of it, which the browser may finish a little after the abort).
async function writeWhole(root, name, bytes, isNew) {
  const { folder, base } = await placeOf(root, name, true);
  const handle = await folder.getFileHandle(base, { create: true });
  let stream = null;
  try {
    stream = await handle.createWritable();
    await stream.write(bytes);
    await stream.close();
  } catch (error) {
    if (stream) await stream.abort().catch(() => {});
    if (isNew) {
      for (let wait = 5; ; wait *= 2) {
        try {
          await folder.removeEntry(base);
          break;
        } catch (removal) {
          if (removal.name === "NotFoundError") break;
          if (wait > 640) {
            error.left = `an empty ${name} is left (${removal.name || removal})`;
            break;
          }
          await new Promise((resolve) => setTimeout(resolve, wait));
        }
      }
    }
    throw error;
  }
}

function sameStamp(a, b) {
  return Boolean(a) && Boolean(b) && a.size === b.size && a.lastModified === b.lastModified;
}

// What the run made, changed and removed, put on the disk. Resolves to
// { lines, failed }: failed, the names whose change did not reach the disk.
async function writeBack(answer) {
  const disk = page.disk;
  const target = disk.output ?? disk.handle;
  const into = disk.output ? disk.output.name : disk.handle.name;
  const lines = [], failed = new Set();
  let written = 0;
  for (const [name, bytes] of answer.changed) {
    try {
      const now = await stampOf(target, name);
      const read = disk.output ? null : disk.read.get(name);
      if (now && !read) {
        lines.push(disk.output ? `${name}: ${into} holds a file of that name; not replaced`
          : `${name}: a file of that name was made in ${into} during the run; not replaced`);
        failed.add(name);
        continue;
      }
      if (read && !sameStamp(now, read)) {
        lines.push(`${name}: changed on the disk during the run; not replaced`);
        failed.add(name);
        continue;
      }
      await writeWhole(target, name, bytes, !now);
      page.savedNew.add(name);
      ++written;
    } catch (error) {
      lines.push(`${name}: could not be written into ${into} (${error.name || error}); ${error.left ?? "nothing of it is there"}`);
      failed.add(name);
    }
  }
  for (const name of answer.removed) {
    if (disk.output) continue;  // the folder read is left as it is
    try {
      if (!sameStamp(await stampOf(disk.handle, name), disk.read.get(name))) {
        lines.push(`${name}: removed by the run, but changed on the disk meanwhile; kept`);
        failed.add(name);
        continue;
      }
      const { folder, base } = await placeOf(disk.handle, name, false);
      await folder.removeEntry(base);
    } catch (error) {
      lines.push(`${name}: removed by the run, but could not be removed from the disk (${error.name || error})`);
      failed.add(name);
    }
  }
  if (written) lines.unshift(`${written} file${written === 1 ? "" : "s"} written into ${into}`);
  return { lines, failed };
}

async function openDiskFolder() {
  if (page.running) return;
  let handle;
  try {
    handle = await page.pickDirectory();
  } catch (error) {
    if (error.name !== "AbortError") notice(`The folder could not be opened: ${error.name || error}`);
    return;
  }
  if (!handle) return;
  if (!(await writable(handle))) {
    notice(`${handle.name}: the browser was not allowed to write into it; not opened`);
    return;
  }
  page.disk = { handle, output: null, read: new Map() };
  page.folder = new Map();
  page.newFiles = new Map();
  showDisk();
  const passed = await readDiskFolder();
  ++page.drops;
  const shown = passed.slice(0, 8);
  if (passed.length > shown.length) shown.push(`… and ${passed.length - shown.length} more passed over`);
  notice([`${handle.name}: ${page.folder.size} file${page.folder.size === 1 ? "" : "s"} read from the disk`, ...shown].join("\n"));
}
page.openDiskFolder = openDiskFolder;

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
      page.savedNew.add(name);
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
  showState();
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
  // Files from outside the folder go under a folder of their own.
  for (const [name, bytes] of page.newFiles)
    entries[name.startsWith("/") ? `outside-the-folder${name}` : name] = [bytes, { level: 0 }];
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

// Whole factors of the display's own pixels where they fit, so that every
// PC-98 pixel is the same number of them; monitor aspect shows 400 lines at
// a 4:3 monitor's 480. Where a whole factor would leave much of the room
// empty (a phone's column at two or three display pixels to the CSS pixel),
// the screen fills the room with the nearest pixel (uneven by at most one
// display pixel); below one display pixel to the PC-98 pixel it is smoothed,
// as the nearest pixel would drop whole lines of text.
function screenScale(room, ratio) {
  const whole = Math.floor(room * ratio);
  if (whole >= 1 && (ratio < 2 || whole >= 0.75 * room * ratio)) return { factor: whole / ratio, crisp: true };
  return { factor: Math.max(room, 0.25), crisp: room * ratio >= 1 };
}

function fitScreen() {
  const frame = $("screen-frame");
  const monitor = $("aspect").value === "monitor";
  const lineHeight = monitor ? 1.2 : 1;
  const ratio = window.devicePixelRatio || 1;
  let scale = { factor: Number($("scale").value), crisp: true };
  if (!scale.factor) {
    const full = document.fullscreenElement === frame;
    const width = full ? window.innerWidth : frame.clientWidth;
    const height = full ? window.innerHeight : Math.max(window.innerHeight - 120, kHeight * lineHeight * Math.min(1, width / kWidth));
    scale = screenScale(Math.min(width / kWidth, height / (kHeight * lineHeight)), ratio);
  }
  canvas.style.width = `${kWidth * scale.factor}px`;
  canvas.style.height = `${kHeight * lineHeight * scale.factor}px`;
  canvas.classList.toggle("smooth", !scale.crisp);
}

// --------------------------------------------------------------------- keys

page.waitingForKey = () => page.waiting;

// Keys go to the program's thread in the order they come; it holds those
// typed ahead of a key wait.
function giveKey(key) {
  if (!page.running || !page.program) return;
  page.program.worker.postMessage({ type: "key", key });
  if (page.waiting) {
    page.waiting = false;
    showState();
  }
}

// At a key wait the screen and its keys are brought into view if they are
// not (a phone's narrow column puts them below the command line).
function showScreenAndKeys() {
  const frame = $("screen-frame").getBoundingClientRect();
  const keys = $("keys").getBoundingClientRect();
  if (frame.top < 0 || keys.bottom > window.innerHeight)
    $("screen-frame").scrollIntoView({ block: "start", behavior: "instant" });
}

// Stop reaches the run at its key wait or its next pause between two
// files; a run that has neither soon enough (one long file) is ended with
// its thread, and the folder stays as it was before the run.
const kStopGrace = 150;
function stopRun() {
  if (!page.running || !page.program) return;
  const program = page.program;
  if (page.timing.stopAt === null) page.timing.stopAt = performance.now();
  program.worker.postMessage({ type: "stop" });
  page.waiting = false;
  setTimeout(() => {
    if (page.program !== program || !program.pending || program.stopping) return;
    const pending = program.pending;
    program.pending = null;
    program.worker.terminate();
    for (const asked of program.asks.values()) asked({ failed: "the program's thread was ended" });
    program.asks.clear();
    page.program = null;
    startProgram();
    pending.resolve({ ended: "at once" });
  }, kStopGrace);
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

// While a run goes on, the keyboard is the program's, whatever has focus.
document.addEventListener("keydown", (event) => {
  if (!page.running) return;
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

// The folder after a run: what the run left, and the files dropped while it
// went on (now: the page's folder then; before: what the run was given),
// unless the run made a file of the same name, which stays.
function keepDropsOfTheRun(before, left, now, lines) {
  const folder = new Map(left);
  const folders = folderNames(folder.keys());
  for (const [name, bytes] of now) {
    if (before.get(name) === bytes) continue;
    if (folder.has(name) && folder.get(name) !== before.get(name)) {
      lines.push(`${name}: dropped during the run, which made a file of that name; the run's is kept`);
      continue;
    }
    const fault = placeFault(name, folder, folders);
    if (fault) {
      lines.push(`${name}: dropped during the run; ${fault}; not added`);
      continue;
    }
    folder.set(name, bytes);
    for (const inner of folderNames([name])) folders.add(inner);
  }
  return folder;
}

// One run on the program's thread: resolves to { exitCode, changed,
// removed, outside }, { failed: message }, or { ended: "at once" } after a
// Stop that had to end the thread.
//
// The files go over in parts of a few megabytes, one task each, so that
// copying a large folder never holds the page's thread for long.
const kPartBytes = 4 * 1024 * 1024;
async function runOnThread(args, files) {
  const program = page.program;
  const answer = new Promise((resolve) => {
    program.pending = { resolve };
    program.stopping = false;
  });
  let part = [];
  let bytes = 0;
  for (const entry of files) {
    part.push(entry);
    bytes += entry[1].length;
    if (bytes >= kPartBytes) {
      program.worker.postMessage({ type: "files", part });
      part = [];
      bytes = 0;
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }
  program.worker.postMessage({ type: "files", part });
  program.worker.postMessage({ type: "run", args });
  return answer;
}

async function run(line) {
  if (page.running || !page.program) return null;
  page.running = true;
  page.waiting = false;
  page.put = 0;
  page.output = [];
  page.timing.runAt = performance.now();
  page.timing.firstPictureMs = null;
  page.timing.stopAt = null;
  showState();
  canvas.focus({ preventScroll: true });
  notice("");
  showConsole();
  const disk = page.disk;
  let diskLines = [];
  if (disk) {
    try {
      if (!(await writable(disk.output ?? disk.handle))) throw new Error("the browser was not allowed to write into it");
      diskLines = await readDiskFolder();
    } catch (error) {
      page.running = false;
      ++page.runs;
      notice(`${disk.handle.name}: could not be read from the disk (${error.message || error.name || error}); nothing was run`);
      showFolder();
      return null;
    }
  }
  // The run takes the folder as it is now; files dropped while it goes on
  // join what it leaves.
  const before = new Map(page.folder);
  const answer = await runOnThread(splitArguments(line), before);
  if (page.timing.stopAt !== null) page.timing.stopToEndMs = performance.now() - page.timing.stopAt;
  drawConsole();
  page.running = false;
  page.waiting = false;
  page.lastExitCode = null;
  let result = null;
  if (answer.failed !== undefined) {
    notice(`The run failed: ${answer.failed}`);
  } else if (answer.ended) {
    page.lastExitCode = 130;
    notice("Stopped at once: the folder is as it was before the run.");
  } else {
    result = answer;
    page.lastExitCode = answer.exitCode;
    const lines = [];
    const left = new Map(before);
    for (const name of answer.removed) left.delete(name);
    for (const [name, bytes] of answer.changed) left.set(name, bytes);
    page.newFiles = new Map(answer.changed);
    page.savedNew = new Set();
    if (disk && page.disk === disk) {
      const { lines: written, failed } = await writeBack(answer);
      lines.push(...diskLines, ...written);
      // The folder as the disk holds it: a change that did not reach it is
      // not in the folder either.
      for (const name of failed) {
        if (before.has(name)) left.set(name, before.get(name));
        else left.delete(name);
      }
      if (disk.output) page.folder = before;
      else page.folder = left;
    } else {
      page.folder = keepDropsOfTheRun(before, left, page.folder, lines);
    }
    // Files written outside the page's folder are listed with the new ones
    // under their names in the run's file system.
    for (const [name, bytes] of answer.outside) page.newFiles.set(name, bytes);
    if (answer.outside.size)
      lines.push(`${[...answer.outside.keys()].join(", ")}: written outside the page's folder; listed with the new files, not kept in the folder`);
    if (answer.exitCode === 130) lines.unshift("Stopped: the run ended as an interrupt does.");
    if (lines.length) notice(lines.join("\n"));
  }
  ++page.runs;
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

// ------------------------------------------------------------------ viewer

// "View pictures": the folder's Pi and GRA files one at a time, as pitool
// view reads them, each picture as pitool topng makes it (the program's
// thread reads and decodes it: worker.js, web/viewer.cc), drawn into a
// canvas of the picture's own size that CSS scales with crisp pixels.
const pictureCanvas = $("picture");
const pictureContext = pictureCanvas.getContext("2d", { alpha: false });
const viewer = { open: false, names: [], at: 0, token: 0, shown: null };
page.viewer = viewer;
let askCount = 0;

// A question to the program's thread: resolves to its answer.
async function ask(message) {
  await page.ready;
  const program = page.program;
  if (!program) return { failed: "the program is not ready" };
  const id = ++askCount;
  return new Promise((resolve) => {
    program.asks.set(id, resolve);
    program.worker.postMessage({ ...message, id });
  });
}

const viewerTone = () => ($("use-tone").checked ? Number($("tone").value) : 100);

function drawPicture({ width, height, palette, pixels }) {
  pictureCanvas.width = width;
  pictureCanvas.height = height;
  const picture = pictureContext.createImageData(width, height);
  const out = picture.data;
  for (let i = 0; i < width * height; ++i) {
    const colour = pixels[i] * 3;
    out[i * 4] = palette[colour];
    out[i * 4 + 1] = palette[colour + 1];
    out[i * 4 + 2] = palette[colour + 2];
    out[i * 4 + 3] = 255;
  }
  pictureContext.putImageData(picture, 0, 0);
}

// Fit: the largest whole factor of the display's pixels that fits the
// room, or, for a picture larger than the room, the room itself (smoothed
// below one display pixel a picture pixel). 1:1: a CSS pixel a picture
// pixel, the frame scrolls.
function fitPicture() {
  const shown = viewer.shown;
  if (!shown || !shown.width) return;
  const frame = $("picture-frame");
  const actual = $("picture-scale").value === "1";
  frame.classList.toggle("actual", actual);
  let factor = 1, crisp = true;
  if (!actual) {
    const ratio = window.devicePixelRatio || 1;
    const room = Math.min(frame.clientWidth / shown.width, Math.max(window.innerHeight - 140, 120) / shown.height);
    const whole = Math.floor(room * ratio);
    factor = whole >= 1 ? whole / ratio : room;
    crisp = room * ratio >= 1;
  }
  pictureCanvas.style.width = `${shown.width * factor}px`;
  pictureCanvas.style.height = `${shown.height * factor}px`;
  pictureCanvas.classList.toggle("smooth", !crisp);
}

function showPictureInfo(info) {
  const rows = [["File", info.name]];
  if (info.width !== undefined) {
    rows.push(["Size", `${info.width} × ${info.height}, ${info.kind === "256" ? "256" : "16"} colours`],
      ["Comment", info.comment], ["Planes", String(info.planes)], ["Mode", `0x${info.mode.toString(16).padStart(2, "0")}`],
      ["Aspect", info.aspect], ["Machine", info.machine], ["Palette", info.palette],
      ["Machine data", `${info.records} record${info.records === 1 ? "" : "s"}`], ["Data at byte", String(info.dataOffset)]);
  }
  rows.push(["File size", `${info.fileSize} bytes${info.fromGra ? " (GRA, converted in memory)" : ""}`]);
  const list = $("picture-info");
  list.replaceChildren();
  for (const [term, value] of rows) {
    const dt = document.createElement("dt");
    dt.textContent = term;
    const dd = document.createElement("dd");
    dd.textContent = value;
    list.append(dt, dd);
  }
}

async function showPicture() {
  const count = viewer.names.length;
  const name = viewer.names[viewer.at];
  $("picture-place").textContent = count ? `${viewer.at + 1} of ${count}: ${name}` : "No Pi or GRA files in the folder";
  for (const id of ["picture-first", "picture-previous", "picture-next", "picture-last", "picture-png", "pictures-zip"])
    $(id).disabled = !count;
  if (!count) {
    viewer.shown = null;
    pictureCanvas.width = pictureCanvas.height = 1;
    $("picture-info").replaceChildren();
    $("picture-problem").textContent = "";
    return;
  }
  const token = ++viewer.token;
  const answer = await ask({ type: "view", name, bytes: page.folder.get(name), tone: viewerTone(), number: viewer.at + 1, count });
  if (token !== viewer.token) return;  // a later step was asked for meanwhile
  if (answer.failed) {
    $("picture-problem").textContent = `${name}: ${answer.failed}`;
    return;
  }
  const shown = answer.view;
  viewer.shown = { name, ...shown };
  if (shown.width) drawPicture(shown);
  else pictureCanvas.width = pictureCanvas.height = 1;
  fitPicture();
  showPictureInfo(shown.info);
  $("picture-problem").textContent = shown.info.dataEnd ? `${name}: ${shown.info.dataEnd}`
    : shown.width ? "" : `${name}: ${shown.info.title.split(" — ").pop()}${shown.info.problem ? `: ${shown.info.problem}` : ""}`;
  page.viewer.shownName = name;
}

function stepPicture(to) {
  if (!viewer.open || !viewer.names.length) return;
  const at = Math.max(0, Math.min(viewer.names.length - 1, to));
  if (at === viewer.at && viewer.shown && viewer.shown.name === viewer.names[at]) return;
  viewer.at = at;
  showPicture();
}

function openViewer() {
  viewer.open = true;
  viewer.names = pictureNames(page.folder.keys());
  viewer.at = 0;
  viewer.shown = null;
  $("viewer").hidden = false;
  showPicture();
  $("viewer").scrollIntoView({ block: "start", behavior: "instant" });
}
page.openViewer = openViewer;

function closeViewer() {
  viewer.open = false;
  viewer.shown = null;
  ++viewer.token;
  $("viewer").hidden = true;
}

async function savePicturePng() {
  const name = viewer.names[viewer.at];
  if (!name) return;
  const answer = await ask({ type: "png", name, bytes: page.folder.get(name), tone: viewerTone() });
  if (answer.failed || !answer.png) {
    $("picture-problem").textContent = `${name}: ${answer.failed ?? "no picture to save"}`;
    return;
  }
  download(pngName(name).split("/").pop(), new Blob([answer.png], { type: "image/png" }));
}

async function saveAllPng() {
  const names = pictureNames(page.folder.keys());
  if (!names.length) return;
  $("pictures-zip").disabled = true;
  $("picture-problem").textContent = `Making ${names.length} PNG file${names.length === 1 ? "" : "s"}…`;
  const files = new Map(names.map((name) => [name, page.folder.get(name)]));
  const answer = await ask({ type: "zip", files, skipped: page.folder.size - names.length, tone: viewerTone() });
  $("pictures-zip").disabled = false;
  if (answer.failed) {
    $("picture-problem").textContent = `The PNG files could not be made: ${answer.failed}`;
    return;
  }
  page.viewer.lastZip = answer.zip;
  download("mekto-pictures-png.zip", new Blob([answer.zip], { type: "application/zip" }));
  const shown = answer.lines.slice(-9);
  if (answer.lines.length > shown.length) shown.unshift(`… ${answer.lines.length - shown.length} more lines`);
  $("picture-problem").textContent = shown.join("\n");
}

// → and Space next, ← and Backspace previous, Home and End, Esc closes;
// while no run has the keyboard and no field is being typed in.
document.addEventListener("keydown", (event) => {
  if (!viewer.open || page.running || event.altKey || event.ctrlKey || event.metaKey) return;
  const target = event.target;
  if (target && (target.tagName === "INPUT" || target.tagName === "SELECT" || target.tagName === "TEXTAREA")) return;
  const steps = { ArrowRight: 1, " ": 1, ArrowLeft: -1, Backspace: -1 };
  if (event.key in steps) stepPicture(viewer.at + steps[event.key]);
  else if (event.key === "Home") stepPicture(0);
  else if (event.key === "End") stepPicture(viewer.names.length - 1);
  else if (event.key === "Escape") closeViewer();
  else return;
  event.preventDefault();
});

// A swipe across the picture steps on touch screens (fit); at 1:1 a drag
// moves the picture about.
{
  const frame = $("picture-frame");
  let start = null;
  frame.addEventListener("pointerdown", (event) => {
    start = { x: event.clientX, y: event.clientY, left: frame.scrollLeft, top: frame.scrollTop, type: event.pointerType };
    if ($("picture-scale").value === "1" && event.pointerType === "mouse") frame.setPointerCapture(event.pointerId);
  });
  frame.addEventListener("pointermove", (event) => {
    if (!start || $("picture-scale").value !== "1" || start.type !== "mouse") return;
    frame.scrollLeft = start.left - (event.clientX - start.x);
    frame.scrollTop = start.top - (event.clientY - start.y);
  });
  const end = (event) => {
    if (!start) return;
    const dx = event.clientX - start.x, dy = event.clientY - start.y;
    if ($("picture-scale").value !== "1" && Math.abs(dx) > 40 && Math.abs(dx) > 1.5 * Math.abs(dy))
      stepPicture(viewer.at + (dx < 0 ? 1 : -1));
    start = null;
  };
  frame.addEventListener("pointerup", end);
  frame.addEventListener("pointercancel", () => { start = null; });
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
  if (page.disk) {
    notice(`A folder on the disk is open (${page.disk.handle.name}): close it to empty the page's folder`);
    return;
  }
  page.folder = new Map();
  page.newFiles = new Map();
  notice("");
  showFolder();
});
$("view-pictures").addEventListener("click", openViewer);
$("viewer-close").addEventListener("click", closeViewer);
// The step buttons let go of the focus, so that a later Space steps once
// (the viewer's key), not once more as the button's own press.
for (const [id, to] of [["picture-first", () => 0], ["picture-previous", () => viewer.at - 1],
  ["picture-next", () => viewer.at + 1], ["picture-last", () => viewer.names.length - 1]]) {
  $(id).addEventListener("click", () => {
    stepPicture(to());
    $(id).blur();
  });
}
$("picture-scale").addEventListener("change", fitPicture);
$("picture-png").addEventListener("click", savePicturePng);
$("pictures-zip").addEventListener("click", saveAllPng);
window.addEventListener("resize", fitPicture);
$("open-folder").hidden = typeof window.showDirectoryPicker !== "function";
$("open-folder").addEventListener("click", openDiskFolder);
$("disk-output").addEventListener("click", async () => {
  if (!page.disk || page.running) return;
  let handle;
  try {
    handle = await page.pickOutputDirectory();
  } catch (error) {
    if (error.name !== "AbortError") notice(`The folder could not be opened: ${error.name || error}`);
    return;
  }
  if (!handle || !page.disk) return;
  if (!(await writable(handle))) {
    notice(`${handle.name}: the browser was not allowed to write into it`);
    return;
  }
  page.disk.output = handle;
  showDisk();
});
$("disk-same").addEventListener("click", () => {
  if (!page.disk || page.running) return;
  page.disk.output = null;
  showDisk();
});
$("disk-close").addEventListener("click", () => {
  if (page.running) return;
  page.disk = null;
  page.folder = new Map();
  page.newFiles = new Map();
  notice("");
  showDisk();
  showFolder();
});
$("download-zip").addEventListener("click", () => {
  download("mekto-pi-files.zip", new Blob([zipOfNewFiles()]));
  for (const name of page.newFiles.keys()) page.savedNew.add(name);
});
$("save-png").addEventListener("click", () => canvas.toBlob((blob) => download("mekto-screen.png", blob), "image/png"));
$("fullscreen").addEventListener("click", () => $("screen-frame").requestFullscreen?.());
canvas.addEventListener("dblclick", () => $("screen-frame").requestFullscreen?.());
document.addEventListener("fullscreenchange", fitScreen);
$("scale").addEventListener("change", fitScreen);
$("aspect").addEventListener("change", fitScreen);
window.addEventListener("resize", fitScreen);

// drop: as addFiles takes it, or a promise of it.
async function dropped(drop) {
  page.timing.dropAt = performance.now();
  if (page.disk) {
    await drop;
    ++page.drops;
    notice(`A folder on the disk is open (${page.disk.handle.name}): put the files into it, or close it first`);
    return;
  }
  const added = await addFiles(await drop);
  ++page.drops;
  if (!added || !$("run-on-drop").checked || page.running) return;
  if (!page.program) {
    // Held until the program is ready; one run then takes every file held.
    if (page.heldRun) return;
    page.heldRun = true;
    showState();
    try { await page.ready; } catch (error) { return; }
    page.heldRun = false;
    if (page.running) return;
  }
  await run($("command").value);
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
for (const id of ["pick", "pick-folder"]) {
  $(id).addEventListener("change", async () => {
    await dropped(chosenFiles($(id).files));
    $(id).value = "";
  });
}

// Leaving the page with a run going or new files not saved asks first;
// leaving it all the same ends the run as an interrupt does.
window.addEventListener("beforeunload", (event) => {
  const unsaved = [...page.newFiles.keys()].some((name) => !page.savedNew.has(name));
  if (!page.running && !unsaved) return;
  event.preventDefault();
  event.returnValue = "";
});
window.addEventListener("pagehide", stopRun);
// The program's thread: it loads the program (the wasm, its loader and the
// font) and answers with "ready"; during a run its console bytes, screens,
// key waits and count come as they happen, then its end.
function onProgramMessage(program, { data }) {
  if (page.program !== program && data.type !== "ready") return;
  switch (data.type) {
    case "ready":
      page.program = program;
      program.ready();
      showState();
      break;
    case "load-failed":
      program.failed(new Error(data.message));
      break;
    case "output":
      for (const byte of data.bytes) page.output.push(byte);
      if (page.output.length > 4 * 1024 * 1024) page.output.splice(0, 1024 * 1024);
      showConsole();
      break;
    case "frame":
      drawFrame(data.rgb);
      break;
    case "progress":
      page.put = data.put;
      showState();
      break;
    case "pause":
      // Stop, if asked, went before this answer.
      program.worker.postMessage({ type: "go" });
      break;
    case "stopping":
      program.stopping = true;
      break;
    case "waiting":
      page.waiting = true;
      drawConsole();
      showState();
      showScreenAndKeys();
      break;
    case "answer": {
      const asked = program.asks.get(data.id);
      program.asks.delete(data.id);
      if (asked) asked(data);
      break;
    }
    case "ended":
    case "failed": {
      const pending = program.pending;
      program.pending = null;
      if (pending) pending.resolve(data.type === "failed" ? { failed: data.message } : data);
      break;
    }
  }
}

// The single-file page (mekto.html) carries the program's thread and the
// program in itself: the thread's script as text, the rest as base64.
function embedded(id) {
  const element = document.getElementById(id);
  return element ? element.textContent : null;
}

function base64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

function startProgram() {
  const source = embedded("mekto-worker");
  const worker = source === null
    ? new Worker(new URL("worker.js", document.baseURI))
    : new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
  const parts = source === null ? null : {
    source: embedded("mekto-loader"),
    wasm: base64Bytes(embedded("mekto-wasm")),
    font: base64Bytes(embedded("mekto-font")),
  };
  const program = { worker, pending: null, asks: new Map() };
  const loaded = new Promise((resolve, reject) => { program.ready = resolve; program.failed = reject; });
  worker.addEventListener("message", (event) => onProgramMessage(program, event));
  worker.addEventListener("error", (event) => {
    program.failed(new Error(event.message || "the program's thread did not start"));
    if (program.pending) {
      program.pending.resolve({ failed: event.message || "the program's thread ended" });
      program.pending = null;
    }
  });
  worker.postMessage({ type: "load", base: document.baseURI, parts }, parts ? [parts.wasm, parts.font] : []);
  return loaded;
}

context.fillStyle = "#000";
context.fillRect(0, 0, kWidth, kHeight);
fitScreen();
showFolder();
page.ready = (async () => {
  try {
    await startProgram();
    page.timing.readyMs = performance.now();
  } catch (error) {
    page.loadError = error && error.message ? error.message : String(error);
    throw error;
  } finally {
    showState();
  }
})();
page.ready.catch(() => {});

// Offline after one visit: the service worker keeps the site's files (not
// where there is no origin to keep them for, as a page opened from a file).
page.offline = "serviceWorker" in navigator && location.protocol.startsWith("http") && embedded("mekto-worker") === null
  ? navigator.serviceWorker.register("sw.js").then(() => navigator.serviceWorker.ready).catch(() => null)
  : Promise.resolve(null);

// An installed app opened with files from the system's file manager.
if ("launchQueue" in window) {
  window.launchQueue.setConsumer(async (launch) => {
    if (!launch.files || !launch.files.length) return;
    const files = await Promise.all(launch.files.map((handle) => handle.getFile()));
    dropped({ items: files.map((file) => ({ file, name: file.name })) });
  });
}
