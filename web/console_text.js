// The console text as a terminal shows it: the program's CSI sequences
// clear the screen ("ESC [ 2 J") or are not shown; a backspace takes back
// a character.
export function consoleText(bytes) {
  const text = new TextDecoder("utf-8").decode(Uint8Array.from(bytes));
  let shown = "";
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (c === "\x1b") {
      if (text[i + 1] === "[") {
        let j = i + 2;
        while (j < text.length && !(text.charCodeAt(j) >= 0x40 && text.charCodeAt(j) <= 0x7e)) ++j;
        if (text[j] === "J" && text.slice(i + 2, j).replace(/^[>?]/, "") === "2") shown = "";
        i = j;
      } else {
        ++i;
      }
    } else if (c === "\b") {
      shown = shown.slice(0, -1);
    } else if (c === "\r") {
      if (text[i + 1] !== "\n") shown = shown.slice(0, shown.lastIndexOf("\n") + 1);
    } else {
      shown += c;
    }
  }
  return shown;
}
