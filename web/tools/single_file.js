// The whole page in one file: the site's index.html with its style sheet,
// its script, the program's thread (as text), the loader script (as text),
// the wasm and the packed font (as base64) inside it, so that it works
// opened from file:// with no server.
//   node single_file.js SITE_DIR OUTPUT
import fs from "node:fs";
import path from "node:path";

const [site, output] = process.argv.slice(2);
const read = (name) => fs.readFileSync(path.join(site, name));

// Script text inside <script>: nothing may end the element early.
function scriptText(name) {
  const text = read(name).toString("utf8").replace(/<\/script/gi, "<\\/script");
  if (/<!--|<script/i.test(text)) throw new Error(`single_file: ${name} holds markup that would break the page`);
  return text;
}

function replaced(html, from, to) {
  if (!html.includes(from)) throw new Error(`single_file: index.html has no ${from}`);
  return html.replace(from, () => to);
}

let html = read("index.html").toString("utf8");
html = replaced(html, '<link rel="stylesheet" href="page.css">', `<style>\n${read("page.css")}</style>`);
html = replaced(html, '<link rel="manifest" href="manifest.webmanifest">\n', "");
html = replaced(html, 'href="icon.svg"', `href="data:image/svg+xml;base64,${read("icon.svg").toString("base64")}"`);
html = replaced(html, '<script defer src="page.js"></script>\n', "");
html = replaced(html, "</body>", [
  `<script type="text/plain" id="mekto-worker">${scriptText("worker.js")}</script>`,
  `<script type="text/plain" id="mekto-loader">${scriptText("mekto.js")}</script>`,
  `<script type="text/plain" id="mekto-wasm">${read("mekto.wasm").toString("base64")}</script>`,
  `<script type="text/plain" id="mekto-font">${read("font.bin").toString("base64")}</script>`,
  `<script>${scriptText("page.js")}</script>`,
  "</body>",
].join("\n"));
fs.writeFileSync(output, html);
