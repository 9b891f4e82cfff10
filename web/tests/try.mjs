import { createRequire } from "module";
import fs from "fs";
const require = createRequire(import.meta.url);
const site = "/work/w22/build-web/site/";
const createMekto = require(site + "mekto.js");
const { runProgram, compileProgram, vramDump } = await import("/work/w22/web/runner.js");
runProgram.fontBytes = fs.readFileSync(site + "unifont_jp.hex");
const program = await compileProgram(fs.readFileSync(site + "mekto.wasm"));
const files = new Map();
for (const f of fs.readdirSync("/work/w22/samples")) if (f.endsWith(".GRA")) files.set(f, fs.readFileSync("/work/w22/samples/" + f));
const keys = [89, 78, 89, 27];
let t0 = Date.now();
const r = await runProgram(createMekto, program, { args: process.argv.slice(2), files, nextKey: async () => keys.length ? keys.shift() : 27,
  onFrame: (rgb, w, h, name, inst) => console.log("frame", w, h, name, rgb.length, vramDump(inst).length) });
console.log(Date.now()-t0, "ms exit", r.exitCode, [...r.files.keys()]);
process.stdout.write(Buffer.from(r.stdout)); process.stdout.write(Buffer.from(r.stderr));
