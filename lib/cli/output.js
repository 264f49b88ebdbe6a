'use strict';
// Transcript files, written whole under a temporary name and then renamed,
// so that an interrupted or failed run leaves no partial file.
const fs = require('fs');
const path = require('path');
const { trackTemporaryFile } = require('./interrupt');

function writeFileAtomic(file, text) {
  const temporary = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
  const untrack = trackTemporaryFile(temporary);
  try {
    fs.writeFileSync(temporary, text);
    fs.renameSync(temporary, file);
  } catch (error) {
    fs.rmSync(temporary, { force: true });
    throw error;
  } finally {
    untrack();
  }
}

// Where the transcript of `input` goes in `format`: beside the input with
// the format as its extension, or in outputDir; standard input is "stdin".
function outputPath(input, format, outputDir) {
  const source = input === '-' ? 'stdin' : input;
  const base = path.basename(source, path.extname(source));
  const dir = outputDir || (input === '-' ? '.' : path.dirname(source));
  return path.join(dir, `${base}.${format}`);
}

module.exports = { writeFileAtomic, outputPath };
