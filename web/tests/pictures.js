// Test support for the viewer: a folder of 16- and 256-colour Pi files and
// GRA files made by the native pitool (samples, pictures from PNG files,
// a 200-line one, a damaged one, a file that is not a picture), and the
// PNG files that pitool topng -r makes of it.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { indexedPng } from "../png_file.js";
import { corpus, haveCorpus, nativePitool, repo } from "./harness.js";

function pitool(args) {
  const run = spawnSync(nativePitool, args, { encoding: "utf8" });
  if (run.status !== 0 && !(args[0] === "topng" && run.status === 1)) throw new Error(`pitool ${args.join(" ")}: ${run.stderr}`);
  return run;
}

function readTree(root, prefix = "", out = new Map()) {
  for (const entry of fs.readdirSync(root, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const full = path.join(root, entry.name);
    if (entry.isDirectory()) readTree(full, `${prefix}${entry.name}/`, out);
    else out.set(prefix + entry.name, new Uint8Array(fs.readFileSync(full)));
  }
  return out;
}

// { files: Map name -> bytes (the folder), pngs: Map name -> bytes (topng's),
//   topng: its error output }
export function pictureFolder() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "mekto-pictures-"));
  const folder = path.join(scratch, "pictures");
  const out = path.join(scratch, "png");
  fs.mkdirSync(path.join(folder, "sub"), { recursive: true });
  try {
    pitool(["sample", "sunset", path.join(folder, "SUNSET.PI")]);
    pitool(["sample", "shapes", path.join(folder, "sub", "SHAPES.PI")]);
    fs.copyFileSync(path.join(repo, "samples", "EMBLEM.GRA"), path.join(folder, "EMBLEM.GRA"));
    // 256 colours, and 16 colours on a 200-line screen, from PNG files.
    const width = 72, height = 40;
    const indices = new Uint8Array(width * height).map((_, i) => ((i % width) * 7 + Math.floor(i / width) * 13) & 255);
    const palette = new Uint8Array(256 * 3).map((_, i) => (i * 53 + (i % 3) * 90) & 255);
    fs.writeFileSync(path.join(scratch, "c256.png"), indexedPng(width, height, indices, palette, 256));
    pitool(["frompng", path.join(scratch, "c256.png"), path.join(folder, "COLOURS.PI"), "--colours", "256"]);
    const sixteen = indices.map((i) => i & 15);
    const palette16 = new Uint8Array(48).map((_, i) => ((i * 5) & 15) * 17);
    fs.writeFileSync(path.join(scratch, "half.png"), indexedPng(width, height, sixteen, palette16, 16));
    pitool(["frompng", path.join(scratch, "half.png"), path.join(folder, "HALF.PI"), "--aspect", "2,1"]);
    // Damaged: SUNSET cut short; and a file that is no picture.
    const sunset = fs.readFileSync(path.join(folder, "SUNSET.PI"));
    fs.writeFileSync(path.join(folder, "CUT.PI"), sunset.subarray(0, Math.floor(sunset.length * 0.6)));
    fs.writeFileSync(path.join(folder, "NOTES.PI"), "not a picture\n");
    fs.writeFileSync(path.join(folder, "README.TXT"), "passed over\n");
    if (haveCorpus) fs.copyFileSync(path.join(corpus, "E004.PI"), path.join(folder, "E004.PI"));
    const run = pitool(["topng", folder, "-r", "-o", out]);
    return { files: readTree(folder), pngs: readTree(out), topng: run.stderr };
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// A picture's RGB bytes from its indices and palette.
export function viewRgb(view) {
  const rgb = new Uint8Array(view.width * view.height * 3);
  for (let i = 0; i < view.width * view.height; ++i) rgb.set(view.palette.subarray(view.pixels[i] * 3, view.pixels[i] * 3 + 3), i * 3);
  return rgb;
}
