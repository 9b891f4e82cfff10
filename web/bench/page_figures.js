// The page's figures in headless Chromium: the site's size, first paint and
// the program ready (from the start of the navigation), unthrottled and on
// a slow link (puppeteer's "Fast 3G" and "Slow 3G"), each the median of five
// loads with an empty cache; and from a drop of E004.PI to its picture.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { PredefinedNetworkConditions } from "puppeteer-core";

import { findChromium, startBrowser, startSite } from "../tests/browser.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const build = process.env.MEKTO_WEB_BUILD ? path.resolve(repo, process.env.MEKTO_WEB_BUILD) : path.join(repo, "build-web");
const site = path.join(build, "site");
const corpus = process.env.MEKTO_CORPUS_DIR || path.resolve(repo, "../shared/corpus/real");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
let total = 0;
for (const name of fs.readdirSync(site)) total += fs.statSync(path.join(site, name)).size;
console.log(`site: ${fs.readdirSync(site).length} files, ${total} bytes (${(total / 1024).toFixed(0)} KiB); mekto.html ${fs.statSync(path.join(build, "mekto.html")).size} bytes`);

const chromium = findChromium();
const server = await startSite(site);
const browser = await startBrowser(chromium);
try {
  for (const [label, conditions] of [["unthrottled", null], ["Fast 3G", PredefinedNetworkConditions["Fast 3G"]], ["Slow 3G", PredefinedNetworkConditions["Slow 3G"]]]) {
    const paints = [], readies = [];
    for (let i = 0; i < 5; ++i) {
      const context = await browser.browser.createBrowserContext();
      const page = await context.newPage();
      if (conditions) await page.emulateNetworkConditions(conditions);
      await page.goto(server.url, { waitUntil: "load", timeout: 120000 });
      await page.waitForFunction(() => window.mektoPage.timing.readyMs !== undefined, { timeout: 120000 });
      const { paint, ready } = await page.evaluate(() => ({
        paint: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
        ready: window.mektoPage.timing.readyMs,
      }));
      paints.push(paint);
      readies.push(ready);
      await context.close();
    }
    console.log(`${label.padEnd(12)} first paint ${median(paints).toFixed(0)} ms, program ready ${median(readies).toFixed(0)} ms`);
  }
  const page = await browser.browser.newPage();
  await page.goto(server.url, { waitUntil: "load" });
  await page.evaluate(() => window.mektoPage.ready);
  const e004 = path.join(corpus, "E004.PI");
  const times = [];
  for (let i = 0; i < 5; ++i) {
    await page.$eval("#command", (field) => { field.value = "/D E004.PI"; });
    const drops = await page.evaluate(() => window.mektoPage.drops);
    await (await page.$("#pick")).uploadFile(e004);
    await page.waitForFunction((before) => window.mektoPage.drops > before && window.mektoPage.waitingForKey(), {}, drops);
    times.push(await page.evaluate(() => window.mektoPage.timing.dropToPictureMs));
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !window.mektoPage.running);
  }
  console.log(`drop of E004.PI to its picture: median ${median(times).toFixed(1)} ms (${times.map((t) => t.toFixed(0)).join(", ")})`);
} finally {
  await browser.close();
  server.stop();
}
