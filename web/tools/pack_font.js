// Packs the font for the site (font_pack.js) and checks that it unpacks to
// the very bytes it was made from.
//   node pack_font.js FONT.hex OUTPUT
import fs from "node:fs";
import { packFont, unpackFont } from "../font_pack.js";

const [input, output] = process.argv.slice(2);
const text = fs.readFileSync(input);
const packed = packFont(text.toString("latin1"));
if (!Buffer.from(unpackFont(packed)).equals(text)) {
  console.error(`pack_font: ${input} does not unpack to itself`);
  process.exit(1);
}
fs.writeFileSync(output, packed);
