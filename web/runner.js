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

function writeTree(FS, files) {
  FS.mkdir(kFolder);
  for (const [name, bytes] of files) {
    const parts = name.split("/");
    let path = kFolder;
    for (const part of parts.slice(0, -1)) {
      path += "/" + part;
      try { FS.mkdir(path); } catch (e) { /* there already */ }
    }
    FS.writeFile(kFolder + "/" + name, bytes);
  }
}

function readTree(FS, path = kFolder, prefix = "", out = new Map()) {
  for (const entry of FS.readdir(path)) {
    if (entry === "." || entry === "..") continue;
    const full = path + "/" + entry;
    const stat = FS.lstat(full);
    if (FS.isDir(stat.mode)) readTree(FS, full, prefix + entry + "/", out);
    else if (FS.isFile(stat.mode)) out.set(prefix + entry, FS.readFile(full));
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

// files: Map of path (under the folder) to bytes. nextKey(): a promise of
// the next key, or of -1 for an interrupt. onFrame(rgb, width, height,
// name, instance) at each key wait; onOutput(byte, 1 or 2) for each byte
// of standard output and error. font: the Unifont JP .hex bytes. Resolves to
// { exitCode, stdout, stderr, files }.
export function runProgram(createMekto, program, { args, files, font, env = {}, nextKey, onFrame, onOutput }) {
  const stdout = [];
  const stderr = [];
  return new Promise((resolve, reject) => {
    let instance = null;
    let finished = false;
    const finish = (exitCode) => {
      if (finished) return;
      finished = true;
      let tree = new Map();
      try { tree = readTree(instance.FS); } catch (e) { /* nothing to read */ }
      resolve({ exitCode, stdout: concat(stdout), stderr: concat(stderr), files: tree });
    };
    const settings = {
      noInitialRun: true,
      print: () => {},
      printErr: () => {},
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(program, imports).then((made) => receive(made, program), reject);
        return {};
      },
      preRun: [() => {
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
      instance = made;
      try {
        made.callMain(args);
        // A run waiting for a key has returned here: its end, an exit after
        // some key wait, comes through onExit, and the exit status with
        // which the loader unwinds comes here rather than being left
        // unhandled.
        if (made.Asyncify && made.Asyncify.currData)
          made.Asyncify.whenDone().catch((e) => (isExitStatus(e) ? finish(e.status) : reject(e)));
      } catch (e) {
        if (isExitStatus(e)) finish(e.status);
        else if (!finished) reject(e);
      }
    }, reject);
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
