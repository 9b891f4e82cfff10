// The program's folder under node: names that cannot be files of it are
// refused before the run, and a file system that fails (while the folder is
// written, while the program writes, while the folder is read back) ends
// the run, never leaving it unsettled.
import { test } from "node:test";
import assert from "node:assert/strict";

import { folderFault } from "../runner.js";
import { runNative, runWasm, sampleFiles } from "./harness.js";

const emblem = sampleFiles(["EMBLEM.GRA"]).get("EMBLEM.GRA");

const refused = [
  { names: ["."], fault: /^\.: a name with "\." in it$/ },
  { names: [".."], fault: /^\.\.: a name with "\.\." in it$/ },
  { names: ["../x.GRA"], fault: /^\.\.\/x\.GRA: a name with "\.\." in it$/ },
  { names: ["a/../../x.GRA"], fault: /^a\/\.\.\/\.\.\/x\.GRA: a name with "\.\." in it$/ },
  { names: ["/abs.GRA"], fault: /^\/abs\.GRA: an absolute name$/ },
  { names: ["a//b.GRA"], fault: /an empty part/ },
  { names: ["pics/"], fault: /an empty part/ },
  { names: ["pics/A.GRA", "pics"], fault: /^pics: a folder of that name holds files here$/ },
  { names: ["pics", "pics/A.GRA"], fault: /^pics\/A\.GRA: pics is a file here, not a folder$/ },
  { names: ["a/b", "a/b/c/D.GRA"], fault: /^a\/b\/c\/D\.GRA: a\/b is a file here, not a folder$/ },
];

test("names that cannot be the folder's files are refused before the run, naming them", async () => {
  for (const { names, fault } of refused) {
    const files = new Map(names.map((name) => [name, emblem]));
    assert.match(folderFault(files), fault, names.join(" "));
    await assert.rejects(runWasm(["*.GRA", "."], files, []), (error) => fault.test(error.message), names.join(" "));
  }
  assert.equal(folderFault(new Map([["pics/A.GRA", emblem], ["pics/sub/B.GRA", emblem], ["picsA", emblem]])), null);
});

test("nested folders are written and read back as they were", async () => {
  const files = new Map([["pics/A.GRA", emblem], ["pics/sub/B.GRA", emblem], ["EMBLEM.GRA", emblem]]);
  const native = runNative(["*.GRA", "."], files, []);
  const wasm = await runWasm(["*.GRA", "."], files, []);
  assert.deepEqual([...wasm.files.keys()].sort(), [...native.files.keys()].sort());
  for (const [name, bytes] of native.files) assert.deepEqual(wasm.files.get(name), bytes, name);
});

// A fault in the instance's file system, set before main: writes into Pi
// files (and their temporaries) fail.
function writesFail(error) {
  return (settings) => settings.preRun.push(() => {
    const FS = settings.FS;
    const write = FS.write;
    FS.write = (stream, ...rest) => {
      if (stream.path && /\.PI(\.|$)/.test(stream.path)) throw error(FS);  // the Pi file or its temporary
      return write.call(FS, stream, ...rest);
    };
  });
}

test("a write that fails with an error number: the program's message, nothing half-made, the run ends", async () => {
  const files = sampleFiles(["EMBLEM.GRA", "SHAPES.GRA"]);
  for (const [args, keys] of [[["*.GRA", "."], []], [["/K", "*.GRA", "."], [89, 89]]]) {
    const run = await runWasm(args, files, keys, { fault: writesFail((FS) => new FS.ErrnoError(29)) });
    const console = Buffer.from(run.stdout).toString("utf8") + Buffer.from(run.stderr).toString("utf8");
    assert.match(console, /ファイル EMBLEM\.PI +の書き込みに失敗しました/, args.join(" "));
    assert.deepEqual([...run.files.keys()].sort(), [...files.keys()].sort(), "only the GRA files are left");
  }
});

test("a file system that throws: the run fails with the error, never hangs", async () => {
  const files = sampleFiles(["EMBLEM.GRA"]);
  const faults = [
    ["while the program writes", writesFail(() => new TypeError("the writer broke"))],
    ["while the program writes, after a key wait", writesFail(() => new TypeError("the writer broke")), ["/K", "*.GRA", "."], [89]],
    ["while the folder is written", (settings) => settings.preRun.push(() => {
      settings.FS.writeFile = () => { throw new RangeError("no room for the folder"); };
    })],
    ["while the folder is read back", (settings) => settings.preRun.push(() => {
      const FS = settings.FS;
      const readdir = FS.readdir;
      FS.readdir = (path) => {
        if (path === "/files" && settings.calledMainDone) throw new RangeError("no room to read it back");
        return readdir.call(FS, path);
      };
      settings.onExit = ((onExit) => (code) => { settings.calledMainDone = true; onExit(code); })(settings.onExit);
    })],
  ];
  for (const [name, fault, args = ["*.GRA", "."], keys = []] of faults)
    await assert.rejects(runWasm(args, files, keys, { fault }), /broke|no room/, name);
});
