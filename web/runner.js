// One run of the program in a fresh module instance: the folder's files go
// into the instance's in-memory folder, the program runs with the given
// arguments, and what it leaves there comes back with its console bytes and
// exit code. The page and the node tests share this.

export const kFolder = "/files";

// The compiled program, once: every run instantiates it anew, so no state
// of one run is left in the next.
export async function compileProgram(wasmBytes) {
  return WebAssembly.compile(wasmBytes);
}

// Why a name cannot be one of the folder's files, or null. A name is a path
// inside the folder, its parts joined by "/": none of them empty, "." or
// "..", so that nothing lands above the folder or on a folder itself.
export function nameFault(name) {
  if (name.includes("\0")) return "a name with a NUL character";
  if (name.startsWith("/")) return "an absolute name";
  for (const part of name.split("/")) {
    if (part === "") return "a name with an empty part";
    if (part === "." || part === "..") return `a name with "${part}" in it`;
  }
  return null;
}

// Every folder that the names need: "a/b/C.GRA" needs "a" and "a/b".
export function folderNames(names) {
  const folders = new Set();
  for (const name of names) {
    for (let slash = name.indexOf("/"); slash > 0; slash = name.indexOf("/", slash + 1))
      folders.add(name.slice(0, slash));
  }
  return folders;
}

// Why a name cannot go beside the files and folders given, or null: a file
// where a folder is, or a folder where a file is.
export function placeFault(name, files, folders) {
  if (folders.has(name)) return `a folder of that name holds files here`;
  for (let slash = name.indexOf("/"); slash > 0; slash = name.indexOf("/", slash + 1)) {
    const folder = name.slice(0, slash);
    if (files.has(folder)) return `${folder} is a file here, not a folder`;
  }
  return null;
}

// The first name of the files that cannot be written, as "name: why", or
// null; of two names that clash, the later one is named.
export function folderFault(files) {
  const names = new Set();
  const folders = new Set();
  for (const name of files.keys()) {
    const fault = nameFault(name) ?? placeFault(name, names, folders);
    if (fault) return `${name}: ${fault}`;
    names.add(name);
    for (const folder of folderNames([name])) folders.add(folder);
  }
  return null;
}

function writeTree(FS, files) {
  FS.mkdir(kFolder);
  for (const folder of [...folderNames(files.keys())].sort()) FS.mkdir(kFolder + "/" + folder);
  for (const [name, bytes] of files) FS.writeFile(kFolder + "/" + name, bytes);
}

// A file's bytes: a view of the in-memory file where it is one array (the
// instance is dropped after the run, so nothing changes them), else a copy.
function fileBytes(FS, path) {
  const node = FS.lookupPath(path).node;
  const contents = node.contents;
  if (contents instanceof Uint8Array && typeof node.usedBytes === "number")
    return new Uint8Array(contents.buffer, contents.byteOffset, node.usedBytes);
  return FS.readFile(path);
}

function readTree(FS, path = kFolder, prefix = "", out = new Map()) {
  for (const entry of FS.readdir(path)) {
    if (entry === "." || entry === "..") continue;
    const full = path + "/" + entry;
    const stat = FS.lstat(full);
    if (FS.isDir(stat.mode)) readTree(FS, full, prefix + entry + "/", out);
    else if (FS.isFile(stat.mode)) out.set(prefix + entry, fileBytes(FS, full));
  }
  return out;
}

// The regular files outside the folder (the loader's own /dev and /proc
// left out): a run's files written there, "*.GRA .." or "*.GRA \\tmp",
// are given back apart from the folder's.
function outsideNames(FS, path = "/", out = new Set()) {
  for (const entry of FS.readdir(path)) {
    if (entry === "." || entry === "..") continue;
    const full = (path === "/" ? "" : path) + "/" + entry;
    if (full === kFolder || full === "/dev" || full === "/proc") continue;
    const stat = FS.lstat(full);
    if (FS.isDir(stat.mode)) outsideNames(FS, full, out);
    else if (FS.isFile(stat.mode)) out.add(full);
  }
  return out;
}

// An exit that the program makes after a key wait leaves the loader's
// rejected promise behind, with the exit status as its reason: the run has
// ended (its onExit came first), so the page and the tests ignore it.
export function isExitStatus(reason) {
  return Boolean(reason) && reason.name === "ExitStatus";
}

function concat(chunks) {
  return Uint8Array.from(chunks);
}

// files: Map of path (under the folder) to bytes; a name that nameFault or
// placeFault refuses rejects the run before it starts. nextKey(): a promise of
// the next key, or of -1 for an interrupt. onFrame(rgb, width, height,
// name, instance) at each key wait; onOutput(byte, 1 or 2) for each byte
// of standard output and error. font: the Unifont JP .hex bytes. Resolves to
// { exitCode, stdout, stderr, files, outside }: outside, the files the run
// wrote outside the folder, by their absolute names.
//
// Between files: onPut() after each file put in place; pause(), if given,
// before one at most every pauseEvery ms, resolves to true to go on or to
// false to end the run there as an interrupt does (a program's thread
// takes the page's messages, Stop among them, in that pause).
export function runProgram(createMekto, program, { args, files, font, env = {}, nextKey, onFrame, onOutput,
  onPut, pause, pauseEvery = 50 }) {
  const stdout = [];
  const stderr = [];
  return new Promise((resolve, reject) => {
    const fault = folderFault(files);
    if (fault) {
      reject(new Error(fault));
      return;
    }
    let finished = false;
    // The run settles once, whichever way it ends: a folder that cannot be
    // read back fails the run rather than coming back empty.
    const fail = (error) => {
      if (finished) return;
      finished = true;
      reject(error);
    };
    let outsideBefore = new Set();
    const finish = (exitCode) => {
      if (finished) return;
      let tree;
      const outside = new Map();
      try {
        tree = readTree(settings.FS);
        for (const name of outsideNames(settings.FS))
          if (!outsideBefore.has(name)) outside.set(name, fileBytes(settings.FS, name));
      } catch (error) {
        fail(error);
        return;
      }
      finished = true;
      resolve({ exitCode, stdout: concat(stdout), stderr: concat(stderr), files: tree, outside });
    };
    let setupError = null;

    // A file is put in place by a rename. The pause is taken before it, at
    // the outermost call of the program (not inside an exit's own steps),
    // and never while an interrupt ends the run.
    let lastPause = performance.now();
    let interrupting = false;
    const hookPuts = (imports) => {
      for (const module of Object.values(imports)) {
        for (const [key, real] of Object.entries(module)) {
          if (typeof real !== "function" || !/^_*syscall_rename(at)?$/.test(real.name)) continue;
          module[key] = (...callArgs) => {
            const A = settings.Asyncify;
            if (A.state === A.State.Rewinding) return A.handleSleep(() => {});
            const put = () => {
              const result = real(...callArgs);
              if (result === 0 && onPut) onPut();
              return result;
            };
            if (!pause || interrupting || A.exportCallStack.length !== 1 || performance.now() - lastPause < pauseEvery)
              return put();
            return A.handleSleep((wakeUp) => {
              pause().then((goOn) => {
                lastPause = performance.now();
                if (goOn) {
                  wakeUp(put());
                  return;
                }
                interrupting = true;
                try {
                  settings._mekto_web_interrupt();
                } catch (e) {
                  if (isExitStatus(e)) finish(e.status);
                  else fail(e);
                }
              }, fail);
            });
          };
        }
      }
    };

    // The instance's files, standard streams and environment, before main.
    const prepare = () => {
      const FS = settings.FS;
      FS.init(() => null, (byte) => {
        stdout.push(byte & 0xFF);
        if (onOutput) onOutput(byte & 0xFF, 1);
      }, (byte) => {
        stderr.push(byte & 0xFF);
        if (onOutput) onOutput(byte & 0xFF, 2);
      });
      writeTree(FS, files);
      FS.chdir(kFolder);
      const ENV = settings.ENV;
      ENV.MEKTO_FONT = "/font/unifont_jp.hex";
      ENV.TMP = kFolder;
      for (const [name, value] of Object.entries(env)) ENV[name] = value;
      if (font) {
        FS.mkdir("/font");
        FS.writeFile("/font/unifont_jp.hex", font);
      }
      outsideBefore = outsideNames(FS);
    };
    const settings = {
      noInitialRun: true,
      print: () => {},
      printErr: () => {},
      instantiateWasm(imports, receive) {
        if (onPut || pause) hookPuts(imports);
        WebAssembly.instantiate(program, imports).then((made) => {
          try { receive(made, program); } catch (error) { fail(error); }
        }, fail);
        return {};
      },
      // An error here (the folder cannot be written) would otherwise be lost
      // inside the loader, leaving the run unsettled: it fails the run
      // before the program starts.
      preRun: [() => {
        try {
          prepare();
        } catch (error) {
          setupError = error;
        }
      }],
      onExit: (code) => finish(code),
      // The loader's own quit would end node's process; an exit inside the
      // program is reported through onExit.
      quit: (code, toThrow) => { throw toThrow; },
      mektoFrame: (pointer, width, height, name) => {
        if (!onFrame) return;
        const rgb = settings.HEAPU8.slice(pointer, pointer + width * height * 3);
        onFrame(rgb, width, height, name, settings);
      },
      mektoNextKey: () => (nextKey ? nextKey() : Promise.resolve(-1)),
    };
    createMekto(settings).then((made) => {
      if (setupError) {
        fail(setupError);
        return;
      }
      try {
        made.callMain(args);
        // A run waiting for a key has returned here: its end, an exit after
        // some key wait, comes through onExit, and the exit status with
        // which the loader unwinds comes here rather than being left
        // unhandled (as does a return from main, which has no onExit).
        if (made.Asyncify && made.Asyncify.currData)
          made.Asyncify.whenDone().then((code) => finish(code | 0), (e) => (isExitStatus(e) ? finish(e.status) : fail(e)));
      } catch (e) {
        if (isExitStatus(e)) finish(e.status);
        else fail(e);
      }
    }, fail);
  });
}

// Reads the instance's graphic memory and text screen at a key wait.
export function vramDump(instance) {
  const pointer = instance._mekto_web_vram();
  return instance.HEAPU8.slice(pointer, pointer + instance._mekto_web_vram_size());
}

export function textScreen(instance) {
  return instance.UTF8ToString(instance._mekto_web_text());
}

// ------------------------------------------------------------------ viewer

// The folder's names that pitool view and topng take from a folder: those
// ending in .PI or .GRA, any case; in topng -r's order (by path, folder by
// folder, each part's bytes).
export function pictureNames(names) {
  const encoder = new TextEncoder();
  const key = (name) => name.split("/").map((part) => encoder.encode(part));
  const compareBytes = (a, b) => {
    for (let i = 0; i < Math.min(a.length, b.length); ++i) if (a[i] !== b[i]) return a[i] - b[i];
    return a.length - b.length;
  };
  const compare = (a, b) => {
    for (let i = 0; i < Math.min(a.length, b.length); ++i) {
      const order = compareBytes(a[i], b[i]);
      if (order) return order;
    }
    return a.length - b.length;
  };
  return [...names].filter((name) => /\.(pi|gra)$/i.test(name))
    .map((name) => ({ name, key: key(name) })).sort((a, b) => compare(a.key, b.key)).map(({ name }) => name);
}

// The PNG's name, as topng gives it: the file's name without its extension,
// with ".png", in the same folder.
export function pngName(name) {
  const slash = name.lastIndexOf("/");
  let base = name.slice(slash + 1);
  const dot = base.lastIndexOf(".");
  if (dot > 0) base = base.slice(0, dot);
  return `${name.slice(0, slash + 1)}${base}.png`;
}

// A module instance that runs no program: the viewer's functions
// (web/viewer.cc) read one file at a time from its in-memory folder.
// view(name, bytes, tone, number, count) returns { info } and, when there
// is a picture to show, its width, height, colours (16 or 256), palette
// (colours * 3 bytes), pixels (indices) and PNG comment.
export async function createViewer(createMekto, program) {
  const settings = {
    noInitialRun: true,
    print: () => {},
    printErr: () => {},
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(program, imports).then((made) => receive(made, program));
      return {};
    },
    quit: (code, toThrow) => { throw toThrow; },
    mektoFrame: () => {},
    mektoNextKey: () => Promise.resolve(-1),
  };
  const m = await createMekto(settings);
  const root = "/view";
  m.FS.mkdir(root);
  const text = (pointer) => m.UTF8ToString(pointer);
  return {
    view(name, bytes, tone = 100, number = 1, count = 1) {
      let folder = root;
      for (const part of name.split("/").slice(0, -1)) {
        folder += `/${part}`;
        if (!m.FS.analyzePath(folder).exists) m.FS.mkdir(folder);
      }
      const path = `${root}/${name}`;
      m.FS.writeFile(path, bytes);
      const encoded = new TextEncoder().encode(`${path}\0`);
      const pointer = m._malloc(encoded.length);
      try {
        m.HEAPU8.set(encoded, pointer);
        const width = m._mekto_view_open(pointer, tone, number, count);
        const info = JSON.parse(text(m._mekto_view_info()));
        if (!width) return { info };
        const height = m._mekto_view_height();
        const colours = m._mekto_view_colours();
        const palette = m.HEAPU8.slice(m._mekto_view_palette(), m._mekto_view_palette() + colours * 3);
        const pixels = m.HEAPU8.slice(m._mekto_view_pixels(), m._mekto_view_pixels() + width * height);
        return { info, width, height, colours, palette, pixels, comment: text(m._mekto_view_png_comment()) };
      } finally {
        m._free(pointer);
        m.FS.unlink(path);
      }
    },
  };
}

// The folder's pictures as pitool topng -r writes them: a PNG of each file
// that has a picture (a damaged one's as far as its data goes, with a
// line), none where the file has none (a line why), and none over a PNG of
// the same name made before (a line). encode(view) makes the PNG's bytes;
// skipped: how many other files the folder holds. Returns
// { pngs: Map name -> bytes, lines }.
export function picturesAsPng(viewer, files, tone, encode, skipped = null) {
  const names = pictureNames(files.keys());
  const pngs = new Map(), from = new Map(), lines = [];
  let written = 0, failed = 0, damaged = 0;
  for (const name of names) {
    const out = pngName(name);
    if (pngs.has(out)) {
      lines.push(`${name}: ${out}: would overwrite the PNG just written from ${from.get(out)}`);
      ++failed;
      continue;
    }
    const view = viewer.view(name, files.get(name), tone);
    if (!view.width) {
      lines.push(`${name}: ${view.info.problem || view.info.kind}`);
      ++failed;
      continue;
    }
    pngs.set(out, encode(view));
    from.set(out, name);
    ++written;
    if (view.info.dataEnd) {
      lines.push(`${name}: ${view.info.dataEnd}`);
      ++failed;
      ++damaged;
    }
  }
  const passed = skipped ?? files.size - names.length;
  lines.push(`${written} written, ${failed} failed${damaged ? ` (${damaged} of them damaged, written all the same)` : ""}, ${passed} skipped (not Pi or GRA files)`);
  return { pngs, lines };
}
