// Test support for the page in a real browser: the site served by Python's
// http.server, Debian's headless Chromium driven by puppeteer-core.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

// MEKTO_CHROMIUM, else the first of the usual names on PATH.
export function findChromium() {
  if (process.env.MEKTO_CHROMIUM) return process.env.MEKTO_CHROMIUM;
  for (const name of ["chromium-headless-shell", "chromium", "chromium-browser", "google-chrome"]) {
    const found = spawnSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" });
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  return null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

// Node's fetch is off (emscripten's loader needs that), so plain http.
function answers(url) {
  return new Promise((resolve) => {
    const request = http.get(url, (response) => {
      response.resume();
      resolve(response.statusCode === 200);
    });
    request.on("error", () => resolve(false));
  });
}

async function waitForServer(url, server) {
  for (let i = 0; i < 100; ++i) {
    if (server.exitCode !== null) throw new Error("http.server ended at once");
    if (await answers(url)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  server.kill();
  throw new Error(`${url} did not answer`);
}

export async function startSite(site) {
  const port = await freePort();
  const server = spawn("python3", ["-m", "http.server", String(port), "--bind", "127.0.0.1", "--directory", site],
    { stdio: "ignore" });
  const url = `http://127.0.0.1:${port}/`;
  await waitForServer(url, server);
  return { url, stop: () => server.kill() };
}

export async function startBrowser(executablePath) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "mekto-chromium-"));
  const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  // The sandbox cannot start as root; every other user keeps it.
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath,
    headless: path.basename(executablePath).includes("headless-shell") ? "shell" : true,
    userDataDir: profile,
    args,
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
