// The viewer's pictures (WebAssembly, web/viewer.cc) against pitool topng's
// PNG files of the same folder: every picture's pixels, the PNG files the
// page makes, and which files get none.
import { test } from "node:test";
import assert from "node:assert/strict";

import { indexedPng } from "../png_file.js";
import { createViewer, pictureNames, picturesAsPng, pngName } from "../runner.js";
import { createMekto, program } from "./harness.js";
import { decodePng } from "./png_decode.js";
import { pictureFolder, viewRgb } from "./pictures.js";

const folder = pictureFolder();
const viewer = await createViewer(createMekto, program);
const pngOf = (view) => indexedPng(view.width, view.height, view.pixels, view.palette, view.colours, view.comment);

test("each picture's pixels are those of topng's PNG; the files without one get none", () => {
  const names = pictureNames(folder.files.keys());
  assert.ok(names.includes("COLOURS.PI") && names.includes("sub/SHAPES.PI") && !names.includes("README.TXT"));
  names.forEach((name, i) => {
    const view = viewer.view(name, folder.files.get(name), 100, i + 1, names.length);
    const made = folder.pngs.get(pngName(name));
    assert.equal(Boolean(view.width), Boolean(made), `${name}: a picture exactly where topng made a PNG`);
    if (!made) return;
    const native = decodePng(made);
    assert.deepEqual([view.width, view.height], [native.width, native.height], name);
    assert.ok(Buffer.from(viewRgb(view)).equals(Buffer.from(native.rgb)), `${name}: pixels`);
    const page = decodePng(pngOf(view));
    assert.ok(Buffer.from(page.rgb).equals(Buffer.from(native.rgb)), `${name}: the page's PNG`);
    assert.equal(view.colours, name === "COLOURS.PI" ? 256 : 16, name);
  });
  assert.equal(viewer.view("HALF.PI", folder.files.get("HALF.PI")).height, 80, "a 200-line picture's lines twice");
  assert.equal(viewer.view("CUT.PI", folder.files.get("CUT.PI")).info.kind, "damaged");
  const notes = viewer.view("NOTES.PI", folder.files.get("NOTES.PI"));
  assert.equal(notes.info.kind, "not-pi");
  assert.match(notes.info.problem, /Pi/);
  const emblem = viewer.view("EMBLEM.GRA", folder.files.get("EMBLEM.GRA")).info;
  assert.equal(emblem.fromGra, true);
  assert.equal(emblem.planes, 4);
});

test("the folder's PNG files as topng -r writes them: the same names and pixels", () => {
  const { pngs, lines } = picturesAsPng(viewer, folder.files, 100, pngOf);
  assert.deepEqual([...pngs.keys()].sort(), [...folder.pngs.keys()].sort());
  for (const [name, bytes] of folder.pngs)
    assert.ok(Buffer.from(decodePng(pngs.get(name)).rgb).equals(Buffer.from(decodePng(bytes).rgb)), name);
  assert.match(lines.at(-1), /failed \(1 of them damaged, written all the same\), 1 skipped \(not Pi or GRA files\)$/);
  assert.match(folder.topng, /failed \(1 of them damaged, written all the same\), 1 skipped \(not Pi or GRA files\)/);
  assert.ok(lines.some((line) => line.startsWith("CUT.PI: data ends at byte")), lines.join("\n"));
});
