// Writes the site's service worker: the template with the list of the
// site's files and a version named after their contents.
//   node service_worker.js TEMPLATE SITE_DIR OUTPUT FILE...
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

const [template, site, output, ...files] = process.argv.slice(2);
const hash = crypto.createHash("sha256");
for (const file of files) {
  hash.update(file + "\0");
  hash.update(fs.readFileSync(path.join(site, file)));
}
const version = hash.digest("hex").slice(0, 16);
const text = fs.readFileSync(template, "utf8")
  .replace("@VERSION@", version)
  .replace('"@FILES@"', ["./", ...files].map((file) => JSON.stringify(file)).join(", "));
fs.writeFileSync(output, text);
