'use strict';
// Input file names as the user typed them. Node.js decodes the command line
// as UTF-8, so a name in another encoding (bytes that are not UTF-8, as old
// Latin-1 file names are) reaches the command with U+FFFD in place of those
// bytes: no such file exists. On Linux the raw bytes are still in
// /proc/self/cmdline, which tells such a name apart from a missing file.
const fs = require('fs');

let undecodable = null;

// The command-line arguments that are not valid UTF-8: their decoded form
// mapped to their bytes written with \x escapes.
function undecodableArguments() {
  if (undecodable) return undecodable;
  undecodable = new Map();
  if (process.platform !== 'linux') return undecodable;
  let raw;
  try {
    raw = fs.readFileSync('/proc/self/cmdline');
  } catch {
    return undecodable;
  }
  const strict = new TextDecoder('utf-8', { fatal: true });
  let start = 0;
  for (let end = raw.indexOf(0); end >= 0; start = end + 1, end = raw.indexOf(0, start)) {
    const bytes = raw.subarray(start, end);
    try {
      strict.decode(bytes);
    } catch {
      const escaped = [...bytes].map((b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : `\\x${b.toString(16).padStart(2, '0')}`)).join('');
      undecodable.set(bytes.toString('utf8'), escaped);
    }
  }
  return undecodable;
}

// How an input is named in messages.
function inputLabel(input) {
  if (input === '-') return 'standard input';
  return undecodableArguments().get(input) || input;
}

// Throws for an input whose name cannot be passed on as typed.
function checkInputName(input) {
  if (!input.includes('\uFFFD') || fs.existsSync(input)) return;
  const bytes = undecodableArguments().get(input);
  if (bytes) {
    throw new Error(`Cannot read ${bytes}: the file name is not valid UTF-8, which the module cannot open; rename the file or pass it on standard input ("-")`);
  }
}

module.exports = { inputLabel, checkInputName };
