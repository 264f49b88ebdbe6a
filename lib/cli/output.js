'use strict';
// Transcript files, written whole under a temporary name and then renamed,
// so that an interrupted or failed run leaves no partial file. The temporary
// file is created with O_EXCL under a random name: whatever sits at that name
// (a file, or a symlink planted by someone who may write into the folder) is
// never written through.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { trackTemporaryFile } = require('./interrupt');

// Creates `.<base>.<random>.tmp` in `dir` exclusively; { file, fd }.
function createTemporary(dir, base) {
  for (let attempt = 0; ; attempt++) {
    const file = path.join(dir, `.${base}.${crypto.randomBytes(6).toString('hex')}.tmp`);
    try {
      return { file, fd: fs.openSync(file, 'wx', 0o666) };
    } catch (error) {
      if (error.code !== 'EEXIST' || attempt >= 8) throw error;
    }
  }
}

function writeFileAtomic(file, text) {
  const { file: temporary, fd } = createTemporary(path.dirname(file), path.basename(file));
  const untrack = trackTemporaryFile(temporary);
  try {
    try {
      fs.writeFileSync(fd, text);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temporary, file);
  } catch (error) {
    fs.rmSync(temporary, { force: true });
    throw error;
  } finally {
    untrack();
  }
}

// Throws when no file can be created in `dir` (read-only, no permission,
// missing): found before any decoding rather than after it.
function checkWritable(dir) {
  const { file, fd } = createTemporary(dir, 'whisper-napi-check');
  fs.closeSync(fd);
  fs.rmSync(file, { force: true });
}

// Where the transcript of `input` goes in `format`: beside the input with
// the format as its extension, or in outputDir; standard input is "stdin".
function outputPath(input, format, outputDir) {
  const source = input === '-' ? 'stdin' : input;
  const base = path.basename(source, path.extname(source));
  const dir = outputDir || (input === '-' ? '.' : path.dirname(source));
  return path.join(dir, `${base}.${format}`);
}

// The path a file will have with its folders' symlinks resolved: the real
// path of the deepest folder that exists, and the rest as written. Two
// outputs that meet through a symlinked folder get the same identity.
function realOutputPath(file) {
  const absolute = path.resolve(file);
  const rest = [];
  let dir = path.dirname(absolute);
  for (;;) {
    try {
      return path.join(fs.realpathSync(dir), ...rest, path.basename(absolute));
    } catch (error) {
      const parent = path.dirname(dir);
      if (error.code !== 'ENOENT' || parent === dir) throw error;
      rest.unshift(path.basename(dir));
      dir = parent;
    }
  }
}

module.exports = { writeFileAtomic, checkWritable, outputPath, realOutputPath };
