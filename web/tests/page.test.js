// The page in headless Chromium, served from the local server: the files,
// console text and screen of the native program for the same files and
// keys, the zip of the new files, and the page's answers to bad input.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { unzipSync } from "fflate";

import { consoleText } from "../console_text.js";
import { decodePng } from "./png_decode.js";
import { findChromium, startBrowser, startSite } from "./browser.js";
import { corpus, corpusNote, haveCorpus, runNative, runNativeInterrupted, sampleFiles, sampleGra, site } from "./harness.js";
import { pictureNames, pngName } from "../runner.js";
import { pictureFolder } from "./pictures.js";

// Skipped without a Chromium, unless MEKTO_WEB_REQUIRE_BROWSER is set (as
// scripts/web.sh test sets it), where a missing browser fails.
const chromium = findChromium();
const missing = "no Chromium found (install chromium-headless-shell or set MEKTO_CHROMIUM)";
if (!chromium && process.env.MEKTO_WEB_REQUIRE_BROWSER) throw new Error(missing);
const skip = chromium ? false : missing;
let server, browser, page;
const dialogs = [];  // the types of the dialogs the page opened, each accepted
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "mekto-page-"));

async function newTab() {
  const tab = await browser.browser.newPage();
  await tab.setViewport({ width: 1280, height: 1000 });
  tab.setDefaultTimeout(15000);
  tab.on("pageerror", (error) => { throw error; });
  tab.on("dialog", (dialog) => { dialogs.push(dialog.type()); dialog.accept(); });
  return tab;
}

before(async () => {
  if (skip) return;
  server = await startSite(site);
  browser = await startBrowser(chromium);
  page = await newTab();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function freshPage() {
  await page.goto(server.url, { waitUntil: "load" });
  await page.evaluate(() => window.mektoPage.ready);
}

// Files given to the page's file picker, as a user picks them.
async function pick(files) {
  const paths = [];
  for (const [name, bytes] of files) {
    const file = path.join(scratch, name);
    fs.writeFileSync(file, bytes);
    paths.push(file);
  }
  const drops = await page.evaluate(() => window.mektoPage.drops);
  const input = await page.$("#pick");
  await input.uploadFile(...paths);
  await page.waitForFunction((before) => window.mektoPage.drops > before, {}, drops);
}

// A folder on the disk with the files under their paths inside it (names
// as byte strings where a Buffer is given).
function folderOnDisk(folderName, files) {
  const root = fs.mkdtempSync(path.join(scratch, "folder-"));
  for (const [name, bytes] of files) {
    const file = Buffer.concat([Buffer.from(path.join(root, folderName) + "/"), Buffer.isBuffer(name) ? name : Buffer.from(name)]);
    fs.mkdirSync(path.dirname(file.toString()), { recursive: true });
    fs.writeFileSync(file, bytes);
  }
  return path.join(root, folderName);
}

// A folder given to the page's folder chooser.
async function pickFolder(folderName, files) {
  const drops = await page.evaluate(() => window.mektoPage.drops);
  const input = await page.$("#pick-folder");
  await input.uploadFile(folderOnDisk(folderName, files));
  await page.waitForFunction((before) => window.mektoPage.drops > before, {}, drops);
}

// Files or folders of the disk dragged onto the drop area, as a file
// manager drops them.
async function dropOnPage(paths) {
  const drops = await page.evaluate(() => window.mektoPage.drops);
  const box = await (await page.$("#drop")).boundingBox();
  const cdp = await page.createCDPSession();
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"])
    await cdp.send("Input.dispatchDragEvent", { type, x: box.x + box.width / 2, y: box.y + box.height / 2, data });
  await cdp.detach();
  await page.waitForFunction((before) => window.mektoPage.drops > before, {}, drops);
}

async function setRunOnDrop(on) {
  await page.evaluate((value) => { document.getElementById("run-on-drop").checked = value; }, on);
}

const waitForKey = () => page.waitForFunction(() => window.mektoPage.waitingForKey(), { timeout: 10000 });
const waitForEnd = () => page.waitForFunction(() => !window.mektoPage.running && window.mektoPage.runs > 0, { timeout: 10000 });

async function canvasRgb() {
  const base64 = await page.evaluate(() => {
    const data = document.getElementById("screen").getContext("2d").getImageData(0, 0, 640, 400).data;
    let binary = "";
    for (let i = 0; i < data.length; i += 4) binary += String.fromCharCode(data[i], data[i + 1], data[i + 2]);
    return btoa(binary);
  });
  return Buffer.from(base64, "base64");
}

// The page's folder or new files; only the names that pass `only`, if given.
async function pageFiles(which, only = null) {
  const entries = await page.evaluate(async (key, pattern) => {
    const base64 = (bytes) => {
      let binary = "";
      for (let i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
      return btoa(binary);
    };
    const wanted = [...window.mektoPage[key]].filter(([name]) => !pattern || new RegExp(pattern).test(name));
    return wanted.map(([name, bytes]) => [name, base64(bytes)]);
  }, which, only);
  return new Map(entries.map(([name, text]) => [name, new Uint8Array(Buffer.from(text, "base64"))]));
}

const pageNames = (which) => page.evaluate((key) => [...window.mektoPage[key].keys()], which);

test("convert with a look: Y N Y Esc as natively, the K question's screen, the zip", { skip }, async () => {
  const files = sampleFiles(sampleGra);
  const native = runNative(["/K", "*.GRA", "."], files, [89, 78, 89, 27]);
  await freshPage();
  await setRunOnDrop(false);
  await pick(files);
  await page.click('[data-run="/K *.GRA"]');
  await waitForKey();
  const frame = decodePng(native.frames[0].png);
  assert.ok((await canvasRgb()).equals(Buffer.from(frame.rgb)), "the canvas at the K question is the native png: frame");
  if (process.env.MEKTO_WEB_SCREENSHOT) await page.screenshot({ path: process.env.MEKTO_WEB_SCREENSHOT });
  await page.click("#screen");
  await page.keyboard.press("Y");
  await waitForKey();
  await page.click('[data-key="78"]');  // N from the on-screen button
  await waitForKey();
  await page.keyboard.press("Y");
  await waitForKey();
  await page.keyboard.press("Escape");
  await waitForEnd();

  const output = await page.evaluate(() => window.mektoPage.output);
  assert.deepEqual(Uint8Array.from(output), native.stdout, "console bytes");
  assert.equal(await page.evaluate(() => window.mektoPage.consoleText()), consoleText(native.stdout));
  assert.equal(await page.evaluate(() => window.mektoPage.lastExitCode), native.exitCode);
  const folder = await pageFiles("folder");
  assert.deepEqual([...folder.keys()].sort(), [...native.files.keys()].sort());
  for (const [name, bytes] of native.files) assert.deepEqual(folder.get(name), bytes, name);

  const made = [...native.files].filter(([name]) => !files.has(name));
  assert.ok(made.length > 0);
  const zip = await page.evaluate(() => btoa(String.fromCharCode(...window.mektoPage.zipOfNewFiles())));
  const unzipped = unzipSync(new Uint8Array(Buffer.from(zip, "base64")));
  assert.deepEqual(Object.keys(unzipped).sort(), made.map(([name]) => name).sort(), "the zip holds the new files");
  for (const [name, bytes] of made) assert.deepEqual(unzipped[name], bytes, name);
  const listed = await page.$$eval("#new-list li .name", (items) => items.map((item) => item.textContent));
  assert.deepEqual(listed.sort(), made.map(([name]) => name).sort());
});

test("/D on E004 shows its picture, dropped and shown at once", { skip: skip || (!haveCorpus && corpusNote) }, async () => {
  const files = new Map([["E004.PI", fs.readFileSync(path.join(corpus, "E004.PI"))]]);
  const native = runNative(["/D", "E004.PI"], files, [27]);
  await freshPage();
  await page.$eval("#command", (field) => { field.value = "/D E004.PI"; });
  await pick(files);
  await waitForKey();
  assert.ok((await canvasRgb()).equals(Buffer.from(decodePng(native.frames[0].png).rgb)), "E004 as natively");
  const timing = await page.evaluate(() => window.mektoPage.timing);
  console.log(`drop to first picture: ${timing.dropToPictureMs.toFixed(1)} ms (run start to picture ${timing.firstPictureMs.toFixed(1)} ms)`);
  await page.keyboard.press("Escape");
  await waitForEnd();
});

test("a file that is not a Pi file gets the program's message", { skip }, async () => {
  await freshPage();
  await page.$eval("#command", (field) => { field.value = "/D NOTPI.PI"; });
  await pick(new Map([["NOTPI.PI", Buffer.from("plain text, no picture\n")]]));
  await page.waitForFunction(() => window.mektoPage.waitingForKey() || (!window.mektoPage.running && window.mektoPage.runs > 0));
  await page.waitForFunction(() => document.getElementById("console").textContent.includes("Pi ファイルではありません"));
  await page.click("#stop");
  await waitForEnd();
});

test("an oversized file is refused with a message and the next drop converts", { skip }, async () => {
  await freshPage();
  await setRunOnDrop(false);
  await pick(new Map([["HUGE.GRA", Buffer.alloc(33 * 1024 * 1024, 1)]]));
  const said = await page.$eval("#notice", (element) => element.textContent);
  assert.match(said, /HUGE\.GRA: .* more than the 32\.0 MB/);
  assert.equal(await page.evaluate(() => window.mektoPage.folder.size), 0);

  await setRunOnDrop(true);
  await page.$eval("#command", (field) => { field.value = "*.GRA ."; });
  await pick(sampleFiles(["EMBLEM.GRA"]));
  await waitForEnd();
  const made = await pageFiles("newFiles");
  const native = runNative(["*.GRA", "."], sampleFiles(["EMBLEM.GRA"]), []);
  assert.deepEqual(made.get("EMBLEM.PI"), native.files.get("EMBLEM.PI"));
});

test("Stop at a key wait ends the run as an interrupt does natively", { skip }, async () => {
  const files = sampleFiles(["EMBLEM.GRA", "SHAPES.GRA"]);
  const native = await runNativeInterrupted(["/K", "*.GRA", "."], files);
  await freshPage();
  await setRunOnDrop(false);
  await pick(files);
  await page.click('[data-run="/K *.GRA"]');
  await waitForKey();
  await page.click("#stop");
  await waitForEnd();
  assert.equal(await page.evaluate(() => window.mektoPage.lastExitCode), 130);
  assert.equal(native.exitCode, 130);
  const folder = await pageFiles("folder");
  assert.deepEqual([...folder.keys()].sort(), [...native.files.keys()].sort());
  for (const [name, bytes] of native.files) assert.deepEqual(folder.get(name), bytes, name);
});

test("thousands of files: the folder takes 5,000, says what it left out, and converts", { skip }, async () => {
  await freshPage();
  await setRunOnDrop(false);
  const files = new Map();
  for (let i = 0; i < 5002; ++i) files.set(`F${String(i).padStart(4, "0")}.TXT`, Buffer.from(`${i}\n`));
  await pick(files);
  assert.equal(await page.evaluate(() => window.mektoPage.folder.size), 5000);
  assert.match(await page.$eval("#notice", (element) => element.textContent), /F5000\.TXT: the folder holds 5000 files already; not added/);
  assert.match(await page.$eval("#folder-list", (element) => element.textContent), /… 4500 more/);

  await page.evaluate(() => window.mektoPage.folder.delete("F0000.TXT"));
  await pick(sampleFiles(["EMBLEM.GRA"]));
  await page.$eval("#command", (field) => { field.value = "*.GRA ."; });
  await page.click("#start");
  await waitForEnd();
  assert.deepEqual([...(await pageFiles("newFiles")).keys()], ["EMBLEM.PI"]);
});

const noticeText = () => page.$eval("#notice", (element) => element.textContent);
const ready = () => page.$eval("#start", (button) => !button.disabled && !window.mektoPage.running);

test("a file where a folder is, or a folder where a file is: one line, and runs go on", { skip }, async () => {
  const gra = sampleFiles(["EMBLEM.GRA"]).get("EMBLEM.GRA");
  for (const folderFirst of [true, false]) {
    await freshPage();
    await setRunOnDrop(false);
    const folder = () => pickFolder("top", new Map([["pics/A.GRA", gra]]));
    const file = () => pick(new Map([["pics", gra]]));
    if (folderFirst) {
      await folder();
      await file();
      assert.match(await noticeText(), /^pics: a folder of that name holds files here; not added$/);
    } else {
      await file();
      await folder();
      assert.match(await noticeText(), /^pics\/A\.GRA: pics is a file here, not a folder; not added$/);
    }
    await page.$eval("#command", (field) => { field.value = "*.GRA ."; });
    await page.click("#start");
    await waitForEnd();
    assert.ok(await ready(), "the page is ready for the next run");
  }
});

// The page's program thread made with `source` run in it after the
// program's own script (a test's fault in its file system, which the
// script reads at each run), on every document the page opens from now on.
async function withWorkerSetup(tab, source) {
  await tab.evaluateOnNewDocument((setup) => {
    const Real = window.Worker;
    window.Worker = class extends Real {
      constructor(url, options) {
        const script = `importScripts(${JSON.stringify(new URL(url, location.href).href)});\n${setup}`;
        super(URL.createObjectURL(new Blob([script], { type: "text/javascript" })), options);
      }
    };
  }, source);
}

test("a failing writer: the program's message or the error, and the page ready again", { skip }, async () => {
  const files = sampleFiles(["EMBLEM.GRA"]);
  const tab = page;
  page = await newTab();
  try {
    // Writes into Pi files fail with an error number in the first run, with a
    // thrown error in the second, not in the third.
    await withWorkerSetup(page, `
      let runs = 0;
      globalThis.mektoWorkerSetup = (settings) => {
        const fault = ["errno", "throw", null][runs++];
        settings.preRun.push(() => {
          const FS = settings.FS;
          const write = FS.write;
          FS.write = (stream, ...rest) => {
            if (fault && /\\.PI(\\.|$)/.test(stream.path || "")) {
              if (fault === "errno") throw new FS.ErrnoError(29);
              throw new TypeError("the writer broke");
            }
            return write.call(FS, stream, ...rest);
          };
        });
      };`);
    await freshPage();
    await setRunOnDrop(false);
    await pick(files);
    await page.$eval("#command", (field) => { field.value = "*.GRA ."; });
    await page.click("#start");
    await waitForEnd();
    assert.match(await page.evaluate(() => window.mektoPage.consoleText()), /ファイル EMBLEM\.PI +の書き込みに失敗しました/);
    assert.deepEqual([...(await pageFiles("folder")).keys()], ["EMBLEM.GRA"]);
    assert.ok(await ready());

    const runs = await page.evaluate(() => window.mektoPage.runs);
    await page.click("#start");
    await page.waitForFunction((before) => window.mektoPage.runs > before, {}, runs);
    assert.match(await noticeText(), /The run failed: the writer broke/);
    assert.deepEqual([...(await pageFiles("folder")).keys()], ["EMBLEM.GRA"], "the folder as it was");
    assert.ok(await ready());

    await page.click("#start");
    await page.waitForFunction((before) => window.mektoPage.runs > before + 1, {}, runs);
    const native = runNative(["*.GRA", "."], files, []);
    assert.deepEqual((await pageFiles("newFiles")).get("EMBLEM.PI"), native.files.get("EMBLEM.PI"));
  } finally {
    await page.close();
    page = tab;
  }
});

test("names that climb out of the folder are refused when added, with a line", { skip }, async () => {
  await freshPage();
  await setRunOnDrop(false);
  const said = await page.evaluate(async () => {
    const names = [".", "..", "../x.GRA", "a/../../x.GRA", "/abs.GRA", "GOOD.GRA"];
    await window.mektoPage.dropped({ items: names.map((name) => ({ file: new File(["x"], "x"), name })) });
    return document.getElementById("notice").textContent;
  });
  assert.deepEqual(said.split("\n"), [
    '.: a name with "." in it; not added',
    '..: a name with ".." in it; not added',
    '../x.GRA: a name with ".." in it; not added',
    'a/../../x.GRA: a name with ".." in it; not added',
    "/abs.GRA: an absolute name; not added",
  ]);
  assert.deepEqual([...(await pageFiles("folder")).keys()], ["GOOD.GRA"]);
});

const statusText = () => page.$eval('[role=status][aria-label="Run status"]', (element) => element.textContent);
const keysEnabled = () => page.$$eval("[data-key]", (buttons) => buttons.map((button) => !button.disabled));

test("keys typed after Enter in the command field answer the K question; the state is shown", { skip }, async () => {
  const files = sampleFiles(["EMBLEM.GRA", "SHAPES.GRA", "SUNSET.GRA"]);
  const keys = [89, 78, 89];
  const native = runNative(["/K", "*.GRA", "."], files, keys);
  await freshPage();
  assert.equal(await statusText(), "Ready");
  assert.deepEqual(await keysEnabled(), [false, false, false, false, false], "no key listens before a run");
  await setRunOnDrop(false);
  await pick(files);
  await page.click("#command", { clickCount: 3 });
  await page.keyboard.type("/K *.GRA .");
  await page.keyboard.press("Enter");
  await waitForKey();
  assert.equal(await statusText(), "Waiting for a key");
  assert.deepEqual(await keysEnabled(), [true, true, true, true, true]);
  assert.equal(await page.evaluate(() => document.activeElement.id), "screen", "focus moved to the screen");
  for (const key of ["Y", "N", "Y"]) await page.keyboard.press(key);
  await waitForEnd();
  assert.equal(await page.$eval("#command", (field) => field.value), "/K *.GRA .", "the keys did not go into the field");
  assert.equal(await page.evaluate(() => window.mektoPage.consoleText()), consoleText(native.stdout));
  const folder = await pageFiles("folder");
  assert.deepEqual([...folder.keys()].sort(), [...native.files.keys()].sort());
  for (const [name, bytes] of native.files) assert.deepEqual(folder.get(name), bytes, name);
  assert.equal(await statusText(), `Ended with exit code ${native.exitCode}`);
  assert.deepEqual(await keysEnabled(), [false, false, false, false, false]);

  // New files not saved: leaving asks; once saved in the zip it does not.
  dialogs.length = 0;
  await page.reload({ waitUntil: "load" });
  assert.deepEqual(dialogs, ["beforeunload"]);
  await page.evaluate(() => window.mektoPage.ready);
  dialogs.length = 0;
  await setRunOnDrop(false);
  await pick(sampleFiles(["EMBLEM.GRA"]));
  await page.click('[data-run="*.GRA"]');
  await waitForEnd();
  await page.click("#download-zip");
  await page.reload({ waitUntil: "load" });
  assert.deepEqual(dialogs, [], "nothing unsaved, no question");
});

test("a drop before the program is ready is held and runs when it is", { skip }, async () => {
  const files = sampleFiles(["EMBLEM.GRA"]);
  const native = runNative(["*.GRA", "."], files, []);
  const slow = await newTab();
  try {
    // The program's thread is held before it loads the program.
    await slow.evaluateOnNewDocument(() => {
      const Real = window.Worker;
      window.Worker = class extends Real {
        postMessage(message, transfer) {
          if (message.type !== "load") return super.postMessage(message, transfer);
          window.releaseLoad = () => super.postMessage(message, transfer);
        }
      };
    });
    const release = () => slow.evaluate(() => window.releaseLoad());
    await slow.goto(server.url, { waitUntil: "load" });
    assert.match(await slow.$eval('[aria-label="Run status"]', (element) => element.textContent), /^Loading the program/);
    await slow.$eval("#command", (field) => { field.value = "*.GRA ."; });
    const file = path.join(scratch, "EMBLEM.GRA");
    fs.writeFileSync(file, files.get("EMBLEM.GRA"));
    await (await slow.$("#pick")).uploadFile(file);
    await slow.waitForFunction(() => window.mektoPage.drops > 0);
    assert.match(await slow.$eval('[aria-label="Run status"]', (element) => element.textContent), /dropped run when it is ready/);
    assert.equal(await slow.evaluate(() => window.mektoPage.runs), 0);
    await release();
    await slow.waitForFunction(() => window.mektoPage.runs > 0 && !window.mektoPage.running);
    const made = await slow.evaluate(() => [...window.mektoPage.newFiles].map(([name, bytes]) => [name, [...bytes]]));
    assert.deepEqual(made.map(([name]) => name), ["EMBLEM.PI"]);
    assert.deepEqual(Uint8Array.from(made[0][1]), native.files.get("EMBLEM.PI"));
  } finally {
    await slow.close();
  }
});

test("on a phone, the whole screen and its keys are in view at a K question, scaled crisply", { skip }, async () => {
  const phone = await browser.browser.newPage();
  try {
    await phone.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    await phone.goto(server.url, { waitUntil: "load" });
    await phone.evaluate(() => window.mektoPage.ready);
    await phone.evaluate(() => { document.getElementById("run-on-drop").checked = false; });
    const file = path.join(scratch, "EMBLEM.GRA");
    fs.writeFileSync(file, sampleFiles(["EMBLEM.GRA"]).get("EMBLEM.GRA"));
    await (await phone.$("#pick")).uploadFile(file);
    await phone.waitForFunction(() => window.mektoPage.drops > 0);
    await phone.tap('[data-run="/K *.GRA"]');
    await phone.waitForFunction(() => window.mektoPage.waitingForKey());
    const view = await phone.evaluate(() => {
      const box = (element) => { const r = element.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
      const canvas = document.getElementById("screen");
      return {
        width: window.innerWidth, height: window.innerHeight, ratio: window.devicePixelRatio,
        canvas: box(canvas), keys: [...document.querySelectorAll("[data-key]")].map(box),
        rendering: getComputedStyle(canvas).imageRendering,
      };
    });
    for (const [what, r] of [["canvas", view.canvas], ...view.keys.map((r, i) => [`key ${i}`, r])]) {
      assert.ok(r.top >= 0 && r.left >= 0 && r.bottom <= view.height && r.right <= view.width,
        `${what} in view: ${JSON.stringify(r)} in ${view.width}×${view.height}`);
    }
    const shown = (view.canvas.right - view.canvas.left) * view.ratio / 640;
    assert.ok(Number.isInteger(Math.round(shown * 1000) / 1000) || view.rendering === "pixelated",
      `whole display pixels or nearest-pixel scaling (${shown} display pixels a pixel, ${view.rendering})`);
    assert.ok(shown >= 1, "no line of the screen dropped");
    await phone.tap('[data-key="78"]');
    await phone.waitForFunction(() => !window.mektoPage.running);
  } finally {
    await phone.close();
  }
});

test("a dropped folder is the folder the commands work in; a name that is not text is passed over with a line", { skip }, async () => {
  const [emblem, shapes] = ["EMBLEM.GRA", "SHAPES.GRA"].map((name) => sampleFiles([name]).get(name));
  const files = new Map([["EMBLEM.GRA", emblem], ["sub/SHAPES.GRA", shapes]]);
  const native = runNative(["*.GRA", "."], files, []);
  await freshPage();
  await setRunOnDrop(false);
  // "\x82\xa0.GRA": あ.GRA in Shift-JIS, as PC-98 collections have it on the disk.
  const top = folderOnDisk("collection", new Map([...files, [Buffer.from([0x82, 0xa0, 0x2e, 0x47, 0x52, 0x41]), emblem]]));
  await dropOnPage([top]);
  assert.deepEqual([...(await pageFiles("folder")).keys()].sort(), ["EMBLEM.GRA", "sub/SHAPES.GRA"]);
  const said = (await noticeText()).split("\n");
  assert.equal(said.length, 1, said.join("\n"));
  assert.match(said[0], /^collection\/.*not valid text/);
  await page.click('[data-run="*.GRA"]');
  await waitForEnd();
  assert.equal(await page.evaluate(() => window.mektoPage.consoleText()), consoleText(native.stdout));
  const folder = await pageFiles("folder");
  assert.deepEqual([...folder.keys()].sort(), [...native.files.keys()].sort());
  for (const [name, bytes] of native.files) assert.deepEqual(folder.get(name), bytes, name);

  // The chooser takes a folder the same way.
  await freshPage();
  await setRunOnDrop(false);
  await pickFolder("chosen", files);
  assert.deepEqual([...(await pageFiles("folder")).keys()].sort(), ["EMBLEM.GRA", "sub/SHAPES.GRA"]);
});

test("files dropped during a run stay; files written outside the folder are listed with the new ones", { skip }, async () => {
  const files = sampleFiles(["EMBLEM.GRA", "SHAPES.GRA"]);
  const native = runNative(["/K", "*.GRA", "."], files, [89, 89]);
  await freshPage();
  await setRunOnDrop(false);
  await pick(files);
  await page.click('[data-run="/K *.GRA"]');
  await waitForKey();
  await pick(sampleFiles(["SUNSET.GRA"]));
  await page.keyboard.press("Y");
  await waitForKey();
  await page.keyboard.press("Y");
  await waitForEnd();
  const folder = await pageFiles("folder");
  assert.deepEqual([...folder.keys()].sort(), [...native.files.keys(), "SUNSET.GRA"].sort());
  for (const [name, bytes] of native.files) assert.deepEqual(folder.get(name), bytes, name);
  assert.deepEqual([...(await pageFiles("newFiles")).keys()].sort(), ["EMBLEM.PI", "SHAPES.PI"]);

  for (const [target, where] of [["..", "/"], ["\\tmp", "/tmp/"]]) {
    const one = sampleFiles(["EMBLEM.GRA"]);
    const natively = runNative(["*.GRA", "."], one, []);
    await page.click("#clear-files");
    await pick(one);
    await page.$eval("#command", (field, line) => { field.value = line; }, `*.GRA ${target}`);
    await page.click("#start");
    await waitForEnd();
    const made = await pageFiles("newFiles");
    assert.deepEqual([...made.keys()], [`${where}EMBLEM.PI`], target);
    assert.deepEqual(made.get(`${where}EMBLEM.PI`), natively.files.get("EMBLEM.PI"));
    assert.match(await noticeText(), /written outside the page's folder/);
    const listed = await page.$$eval("#new-list li .name", (items) => items.map((item) => item.textContent));
    assert.deepEqual(listed, [`${where}EMBLEM.PI`]);
  }
});

// Folders of the origin's private file system, which headless Chromium
// has: written from a map of names (paths inside the folder) to bytes, read
// back whole, and handed to the page in place of the folder pickers.
async function privateFolder(name, files) {
  const entries = [...files].map(([file, bytes]) => [file, Buffer.from(bytes).toString("base64")]);
  await page.evaluate(async (folderName, list) => {
    const root = await navigator.storage.getDirectory();
    await root.removeEntry(folderName, { recursive: true }).catch(() => {});
    const top = await root.getDirectoryHandle(folderName, { create: true });
    for (const [file, text] of list) {
      const parts = file.split("/");
      let folder = top;
      for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part, { create: true });
      const stream = await (await folder.getFileHandle(parts.at(-1), { create: true })).createWritable();
      await stream.write(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));
      await stream.close();
    }
  }, name, entries);
}

async function privateFolderFiles(name) {
  const entries = await page.evaluate(async (folderName) => {
    const out = [];
    const walk = async (folder, prefix) => {
      for await (const child of folder.values()) {
        if (child.kind === "directory") {
          await walk(child, `${prefix}${child.name}/`);
        } else {
          const bytes = new Uint8Array(await (await child.getFile()).arrayBuffer());
          let binary = "";
          for (const byte of bytes) binary += String.fromCharCode(byte);
          out.push([prefix + child.name, btoa(binary)]);
        }
      }
    };
    await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle(folderName), "");
    return out;
  }, name);
  return new Map(entries.map(([file, text]) => [file, new Uint8Array(Buffer.from(text, "base64"))]));
}

async function givePickers(folder, output = null) {
  await page.evaluate((folderName, outputName) => {
    const handle = async (name) => (await navigator.storage.getDirectory()).getDirectoryHandle(name);
    window.mektoPage.pickDirectory = () => handle(folderName);
    if (outputName) window.mektoPage.pickOutputDirectory = () => handle(outputName);
  }, folder, output);
}

const sortedNames = (files) => [...files.keys()].sort();

test("Open a folder: a folder on the disk converted in place by the program's rules, each file whole or not at all", { skip }, async () => {
  const files = sampleFiles(sampleGra);
  files.set("SUNSET.PI", new TextEncoder().encode("an older SUNSET.PI, which the program replaces"));
  files.set("notes/README.TXT", new TextEncoder().encode("a nested file, kept as it is"));
  const keys = [89, 89, 89, 89, 89];
  const native = runNative(["/K", "*.GRA", "."], files, keys);
  await freshPage();
  assert.equal(await page.$eval("#open-folder", (button) => button.hidden), false, "the button is there in Chromium");
  await privateFolder("collection", files);
  await givePickers("collection");
  await page.click("#open-folder");
  await page.waitForFunction(() => window.mektoPage.drops > 0);
  assert.deepEqual(sortedNames(await pageFiles("folder")), sortedNames(files));
  assert.match(await page.$eval("#disk-folder", (box) => box.textContent), /collection/);
  // EMBLEM.PI cannot be written: nothing of it may reach the disk.
  await page.evaluate(() => {
    const write = FileSystemWritableFileStream.prototype.write;
    FileSystemWritableFileStream.prototype.write = function (data) {
      return this.mektoName === "EMBLEM.PI" ? Promise.reject(new DOMException("no room", "QuotaExceededError")) : write.call(this, data);
    };
    const create = FileSystemFileHandle.prototype.createWritable;
    FileSystemFileHandle.prototype.createWritable = async function (options) {
      const stream = await create.call(this, options);
      stream.mektoName = this.name;
      return stream;
    };
  });
  await page.click('[data-run="/K *.GRA"]');
  await waitForKey();
  // A SHAPES.PI put on the disk during the run, which the run never saw.
  const planted = new TextEncoder().encode("made on the disk during the run");
  await page.evaluate(async (text) => {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle("collection");
    const stream = await (await folder.getFileHandle("SHAPES.PI", { create: true })).createWritable();
    await stream.write(new TextEncoder().encode(text));
    await stream.close();
  }, new TextDecoder().decode(planted));
  for (let i = 0; i < keys.length; ++i) {
    if (i) await waitForKey();
    await page.keyboard.press("Y");
  }
  await waitForEnd();
  assert.equal(await page.evaluate(() => window.mektoPage.consoleText()), consoleText(native.stdout));
  assert.equal(await page.evaluate(() => window.mektoPage.lastExitCode), native.exitCode);

  const disk = await privateFolderFiles("collection");
  const expected = new Map(native.files);
  expected.delete("EMBLEM.PI");
  expected.set("SHAPES.PI", planted);
  assert.deepEqual(sortedNames(disk), sortedNames(expected), `EMBLEM.PI is not there at all: ${sortedNames(disk)}`);
  for (const [name, bytes] of expected) assert.deepEqual(disk.get(name), bytes, name);
  const said = await noticeText();
  assert.match(said, /^3 files written into collection$/m);
  assert.match(said, /^EMBLEM\.PI: could not be written into collection \(QuotaExceededError\); nothing of it is there$/m);
  assert.match(said, /^SHAPES\.PI: a file of that name was made in collection during the run; not replaced$/m);
  // The page's folder is what the disk holds, but for the file planted
  // behind the run's back, which the next run reads.
  const folder = await pageFiles("folder");
  assert.deepEqual(sortedNames(folder), sortedNames(expected).filter((name) => name !== "EMBLEM.PI" && name !== "SHAPES.PI"));
});

test("Open a folder: the new files written into another folder, where nothing is replaced", { skip }, async () => {
  const files = sampleFiles(sampleGra);
  const native = runNative(["*.GRA", "."], files, []);
  await freshPage();
  await privateFolder("pictures", files);
  const older = new TextEncoder().encode("an EMBLEM.PI of the other folder's own");
  await privateFolder("converted", new Map([["EMBLEM.PI", older]]));
  await givePickers("pictures", "converted");
  await page.click("#open-folder");
  await page.waitForFunction(() => window.mektoPage.drops > 0);
  await page.click("#disk-output");
  await page.waitForFunction(() => document.getElementById("disk-output-name").textContent === "converted");
  await page.click('[data-run="*.GRA"]');
  await waitForEnd();
  assert.equal(await page.evaluate(() => window.mektoPage.consoleText()), consoleText(native.stdout));
  const made = new Map([...native.files].filter(([name]) => !files.has(name)));
  made.set("EMBLEM.PI", older);
  const out = await privateFolderFiles("converted");
  assert.deepEqual(sortedNames(out), sortedNames(made));
  for (const [name, bytes] of made) assert.deepEqual(out.get(name), bytes, name);
  const source = await privateFolderFiles("pictures");
  assert.deepEqual(sortedNames(source), sortedNames(files), "the folder read is left as it was");
  assert.match(await noticeText(), /^EMBLEM\.PI: converted holds a file of that name; not replaced$/m);
  // A drop while a folder on the disk is open is refused with a line.
  await pick(sampleFiles(["SUNSET.GRA"]));
  assert.match(await noticeText(), /A folder on the disk is open \(pictures\)/);
  await page.click("#disk-close");
  assert.equal(await page.$eval("#disk-folder", (box) => box.hidden), true);
});

async function pictureRgb() {
  const base64 = await page.evaluate(() => {
    const canvas = document.getElementById("picture");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let binary = "";
    for (let i = 0; i < data.length; i += 4) binary += String.fromCharCode(data[i], data[i + 1], data[i + 2]);
    return btoa(binary);
  });
  return Buffer.from(base64, "base64");
}

const shownPicture = (name) => page.waitForFunction((wanted) => window.mektoPage.viewer.shownName === wanted, {}, name);

test("View pictures: a folder's 16- and 256-colour files one at a time, their pixels topng's, all as PNG", { skip }, async () => {
  const folder = pictureFolder();
  const names = pictureNames(folder.files.keys());
  await freshPage();
  await setRunOnDrop(false);
  await pickFolder("pictures", folder.files);
  await page.click("#view-pictures");
  for (const [i, name] of names.entries()) {
    await shownPicture(name);
    assert.match(await page.$eval("#picture-place", (place) => place.textContent), new RegExp(`^${i + 1} of ${names.length}: `));
    const made = folder.pngs.get(pngName(name));
    if (made) {
      const native = decodePng(made);
      const size = await page.$eval("#picture", (canvas) => [canvas.width, canvas.height, getComputedStyle(canvas).imageRendering]);
      assert.deepEqual(size, [native.width, native.height, "pixelated"], name);
      assert.ok((await pictureRgb()).equals(Buffer.from(native.rgb)), `${name}: the canvas is topng's picture`);
      assert.match(await page.$eval("#picture-info", (info) => info.textContent), /Planes/);
    } else {
      assert.match(await page.$eval("#picture-problem", (line) => line.textContent), new RegExp(`^${name}: `));
    }
    if (i + 1 < names.length) await page.keyboard.press(i % 2 ? "ArrowRight" : "Space");
  }
  // Back, first and last; a swipe on a touch screen.
  await page.keyboard.press("Backspace");
  await shownPicture(names.at(-2));
  await page.click("#picture-first");
  await shownPicture(names[0]);
  await page.keyboard.press("End");
  await shownPicture(names.at(-1));
  await page.keyboard.press("Home");
  await shownPicture(names[0]);
  await page.evaluate(() => {
    const frame = document.getElementById("picture-frame");
    const box = frame.getBoundingClientRect();
    const at = (x) => ({ clientX: box.left + x, clientY: box.top + 20, pointerType: "touch", pointerId: 7, bubbles: true });
    frame.dispatchEvent(new PointerEvent("pointerdown", at(200)));
    frame.dispatchEvent(new PointerEvent("pointerup", at(60)));
  });
  await shownPicture(names[1]);
  // 1:1: a CSS pixel a picture pixel.
  await page.select("#picture-scale", "1");
  assert.equal(await page.$eval("#picture", (canvas) => canvas.style.width), `${(await page.$eval("#picture", (canvas) => canvas.width))}px`);

  await page.click("#pictures-zip");
  await page.waitForFunction(() => window.mektoPage.viewer.lastZip);
  const zip = await page.evaluate(() => btoa(Array.from(window.mektoPage.viewer.lastZip, (byte) => String.fromCharCode(byte)).join("")));
  const unzipped = unzipSync(new Uint8Array(Buffer.from(zip, "base64")));
  assert.deepEqual(Object.keys(unzipped).sort(), [...folder.pngs.keys()].sort(), "the zip's names are topng's");
  for (const [name, bytes] of folder.pngs)
    assert.ok(Buffer.from(decodePng(unzipped[name]).rgb).equals(Buffer.from(decodePng(bytes).rgb)), name);
  assert.match(await page.$eval("#picture-problem", (line) => line.textContent), /1 skipped \(not Pi or GRA files\)$/);
  await page.keyboard.press("Escape");
  assert.equal(await page.$eval("#viewer", (section) => section.hidden), true);
});

test("Stop during a 3,000-file conversion ends it between two files, as an interrupt does", { skip: skip || (!haveCorpus && corpusNote) }, async () => {
  const gra = fs.readFileSync(path.join(corpus, "E004.G"));
  const native = runNative(["*.GRA", "."], new Map([["E004.GRA", gra]]), []);
  await freshPage();
  await setRunOnDrop(false);
  await page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const items = [];
    for (let i = 0; i < 3000; ++i) items.push({ file: new File([bytes], "x"), name: `F${String(i).padStart(4, "0")}.GRA` });
    await window.mektoPage.dropped({ items });
  }, gra.toString("base64"));
  // The page's longest tasks while the run goes on (from the next task on).
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => { for (const entry of list.getEntries()) window.longTasks.push(entry.duration); })
      .observe({ type: "longtask" });
  });
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  await page.click('[data-run="*.GRA"]');
  await page.waitForFunction(() => window.mektoPage.put > 0);
  assert.match(await statusText(), /^Running over 3000 files: \d+ written$/);
  await page.click("#stop");
  await waitForEnd();
  assert.equal(await page.evaluate(() => window.mektoPage.lastExitCode), 130);
  const longest = await page.evaluate(() => Math.max(0, ...window.longTasks));
  const names = await pageNames("folder");
  const made = await pageFiles("folder", "\\.PI$");
  assert.ok(made.size > 0 && made.size < 3000, `${made.size} files converted before Stop`);
  assert.equal(names.length, 3000 + made.size, "nothing half-made left beside them");
  for (const [name, bytes] of made) assert.deepEqual(bytes, native.files.get("E004.PI"), name);
  const { stopToEndMs } = await page.evaluate(() => window.mektoPage.timing);
  console.log(`Stop to the run's end: ${stopToEndMs.toFixed(1)} ms (${made.size} of 3000 converted); longest task of the page's thread: ${longest.toFixed(0)} ms`);
});

test("after one visit the page loads and converts with the network off (its service worker)", { skip }, async () => {
  const own = await startSite(site);
  const tab = await newTab();
  try {
    await tab.goto(own.url, { waitUntil: "load" });
    await tab.evaluate(() => window.mektoPage.ready);
    await tab.evaluate(() => window.mektoPage.offline);
    await tab.waitForFunction(() => navigator.serviceWorker.controller !== null);
    own.stop();
    await tab.reload({ waitUntil: "load" });
    await tab.evaluate(() => window.mektoPage.ready);
    await tab.evaluate(() => { document.getElementById("run-on-drop").checked = false; });
    const files = sampleFiles(["EMBLEM.GRA"]);
    const file = path.join(scratch, "EMBLEM.GRA");
    fs.writeFileSync(file, files.get("EMBLEM.GRA"));
    await (await tab.$("#pick")).uploadFile(file);
    await tab.waitForFunction(() => window.mektoPage.drops > 0);
    await tab.click('[data-run="*.GRA"]');
    await tab.waitForFunction(() => window.mektoPage.runs > 0 && !window.mektoPage.running);
    const made = await tab.evaluate(() => [...window.mektoPage.newFiles].map(([name, bytes]) => [name, [...bytes]]));
    assert.deepEqual(made.map(([name]) => name), ["EMBLEM.PI"]);
    assert.deepEqual(Uint8Array.from(made[0][1]), runNative(["*.GRA", "."], files, []).files.get("EMBLEM.PI"));
  } finally {
    await tab.close();
    own.stop();
  }
});

test("mekto.html, the page in one file, converts the samples opened from file://", { skip }, async () => {
  const files = sampleFiles(sampleGra);
  const native = runNative(["/K", "*.GRA", "."], files, [89, 89, 89, 89, 89]);
  const tab = await newTab();
  try {
    await tab.goto(pathToFileURL(path.join(site, "..", "mekto.html")).href, { waitUntil: "load" });
    await tab.evaluate(() => window.mektoPage.ready);
    await tab.evaluate(() => { document.getElementById("run-on-drop").checked = false; });
    const paths = [];
    for (const [name, bytes] of files) {
      paths.push(path.join(scratch, name));
      fs.writeFileSync(paths.at(-1), bytes);
    }
    await (await tab.$("#pick")).uploadFile(...paths);
    await tab.waitForFunction(() => window.mektoPage.drops > 0);
    await tab.click('[data-run="/K *.GRA"]');
    for (let i = 0; i < 5; ++i) {
      await tab.waitForFunction(() => window.mektoPage.waitingForKey());
      await tab.keyboard.press("Y");
    }
    await tab.waitForFunction(() => window.mektoPage.runs > 0 && !window.mektoPage.running);
    assert.equal(await tab.evaluate(() => window.mektoPage.consoleText()), consoleText(native.stdout));
    const folder = new Map((await tab.evaluate(() => [...window.mektoPage.folder].map(([name, bytes]) => [name, [...bytes]])))
      .map(([name, bytes]) => [name, Uint8Array.from(bytes)]));
    assert.deepEqual([...folder.keys()].sort(), [...native.files.keys()].sort());
    for (const [name, bytes] of native.files) assert.deepEqual(folder.get(name), bytes, name);
  } finally {
    await tab.close();
  }
});

test("a run that reaches no pause soon after Stop is ended with its thread; the page is ready again", { skip }, async () => {
  const files = sampleFiles(["EMBLEM.GRA"]);
  const tab = page;
  page = await newTab();
  try {
    // The first run's write into its Pi file holds the thread for seconds.
    await withWorkerSetup(page, `
      let runs = 0;
      globalThis.mektoWorkerSetup = (settings) => {
        if (runs++) return;
        settings.preRun.push(() => {
          const FS = settings.FS;
          const write = FS.write;
          FS.write = (stream, ...rest) => {
            if (/\\.PI(\\.|$)/.test(stream.path || "")) for (const end = Date.now() + 3000; Date.now() < end;);
            return write.call(FS, stream, ...rest);
          };
        });
      };`);
    await freshPage();
    await setRunOnDrop(false);
    await pick(files);
    await page.$eval("#command", (field) => { field.value = "*.GRA ."; });
    await page.click("#start");
    await page.click("#stop");
    await waitForEnd();
    assert.equal(await page.evaluate(() => window.mektoPage.lastExitCode), 130);
    assert.match(await noticeText(), /Stopped at once: the folder is as it was before the run/);
    assert.deepEqual(await pageNames("folder"), ["EMBLEM.GRA"]);
    await page.waitForFunction(() => !document.getElementById("start").disabled, { timeout: 10000 });
    assert.equal(await statusText(), "Ended with exit code 130 (stopped)");
    await page.click("#start");
    await page.waitForFunction(() => window.mektoPage.runs > 1 && !window.mektoPage.running);
    const native = runNative(["*.GRA", "."], files, []);
    assert.deepEqual((await pageFiles("newFiles")).get("EMBLEM.PI"), native.files.get("EMBLEM.PI"));
  } finally {
    await page.close();
    page = tab;
  }
});
