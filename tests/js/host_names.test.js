'use strict';
// The module finds the host's Node-API in the main program whatever that
// program's file is called, as in an Electron or NW.js application that
// carries its own name. Each row runs this Node.js under another name.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { addonPath, models } = require('./addon');
const { hangTimeout } = require('./time_limits');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-hosts-'));
// Windows may keep a program's file busy for a moment after it exits.
test.after(() => fs.rmSync(folder, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }));

// Hard links cost nothing. The first name is a copy where a link cannot be
// made: across file systems, and on Windows, which cannot remove a link to a
// running program (this one); the other names are links to it.
let first = null;
function hostNamed(name) {
  const file = path.join(folder, process.platform === 'win32' ? `${name}.exe` : name);
  if (first) fs.linkSync(first, file);
  else if (process.platform === 'win32') fs.copyFileSync(process.execPath, file);
  else {
    try { fs.linkSync(process.execPath, file); } catch { fs.copyFileSync(process.execPath, file); }
  }
  first = first || file;
  return file;
}

const script = `
  const { WhisperContext } = require(${JSON.stringify(addonPath)});
  const ctx = new WhisperContext({ filePath: ${JSON.stringify(models.words)}, useGpu: false });
  console.log(JSON.stringify({ info: ctx.getModelInfo(), model: WhisperContext.loadModelInfo('m.bin') }));
`;

test('one build of the module runs in hosts of any executable name', () => {
  for (const name of ['my-electron-app', 'electron', 'nw', 'Übersetzer 翻訳']) {
    const r = spawnSync(hostNamed(name), ['-e', script], { encoding: 'utf8', timeout: hangTimeout(60000) });
    assert.equal(r.status, 0, `${name}: ${r.stderr}`);
    assert.deepEqual(JSON.parse(r.stdout), {
      info: { filePath: models.words, useGpu: false, useFlashAttn: false, parallelJobs: 1 },
      model: { path: 'm.bin', type: 'whisper' },
    }, name);
  }
});
