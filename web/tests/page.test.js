// The page in headless Chromium, served from the local server: the files,
// console text and screen of the native program for the same files and
// keys, the zip of the new files, and the page's answers to bad input.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { unzipSync } from "fflate";

import { consoleText } from "../console_text.js";
import { decodePng } from "./png_decode.js";
import { findChromium, startBrowser, startSite } from "./browser.js";
import { corpus, corpusNote, haveCorpus, runNative, runNativeInterrupted, sampleFiles, sampleGra, site } from "./harness.js";

// Skipped without a Chromium, unless MEKTO_WEB_REQUIRE_BROWSER is set (as
// scripts/web.sh test sets it), where a missing browser fails.
const chromium = findChromium();
const missing = "no Chromium found (install chromium-headless-shell or set MEKTO_CHROMIUM)";
if (!chromium && process.env.MEKTO_WEB_REQUIRE_BROWSER) throw new Error(missing);
const skip = chromium ? false : missing;
let server, browser, page;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "mekto-page-"));

before(async () => {
  if (skip) return;
  server = await startSite(site);
  browser = await startBrowser(chromium);
  page = await browser.browser.newPage();
  await page.setViewport({ width: 1280, height: 1000 });
  page.setDefaultTimeout(15000);
  page.on("pageerror", (error) => { throw error; });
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

async function pageFiles(which) {
  const entries = await page.evaluate((key) =>
    [...window.mektoPage[key]].map(([name, bytes]) => [name, btoa(String.fromCharCode(...bytes))]), which);
  return new Map(entries.map(([name, text]) => [name, new Uint8Array(Buffer.from(text, "base64"))]));
}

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
