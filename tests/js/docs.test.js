'use strict';
// The examples of README.md and docs/*.md, each run as written in a child
// process, from a project that depends on the package and holds the files
// the examples name. Every ```js, ```javascript (CommonJS) and ```mjs (ES
// module) block, and every shell block (```sh, ```bash) that can run here,
// must exit 0; where the paragraph after a block ends in "prints:", standard
// output must be exactly the ```text block after it (tests/js/doc_blocks.js
// has the markers and the other forms). A block marked <!-- not run -->, one
// left to the packages test, and a ```ts block are listed as skipped.
const test = require('node:test');
// The package entry loads the package's own build (build/Release); the
// Windows runner builds into another folder.
if (process.platform === 'win32') {
  test('the examples of the documentation', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { models, audio, fixture, ROOT } = require('./addon');
const { speech, readPcm16 } = require('./speech');
const { hangTimeout } = require('./time_limits');
const {
  RUN, SHELL, TYPES, MARKERS, DOCS, codeBlocks, run, runShell, printsMismatch, startModelServer, portsOf, shellEnv,
} = require('./doc_blocks');

const HANG_MS = hangTimeout(120000);

// A project with whisper-napi as a dependency (node_modules/whisper-napi is
// this repository) and the files the examples open: the Whisper test model
// under the name of the model the examples load, the VAD model, a speech
// fixture the test model transcribes, jfk.wav, and the fixture's samples as
// raw PCM.
const project = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-docs-'));
test.after(() => fs.rmSync(project, { recursive: true, force: true }));
fs.mkdirSync(path.join(project, 'node_modules'));
fs.mkdirSync(path.join(project, 'models'));
fs.symlinkSync(ROOT, path.join(project, 'node_modules', 'whisper-napi'), 'dir');
fs.writeFileSync(path.join(project, 'package.json'), '{ "private": true }\n');
fs.symlinkSync(models.words, path.join(project, 'models', 'ggml-base.en.bin'));
fs.symlinkSync(models.vad, path.join(project, 'models', 'ggml-silero-v6.2.0.bin'));
fs.symlinkSync(speech.oneTwoThree.file, path.join(project, 'speech.wav'));
fs.symlinkSync(audio.jfk, path.join(project, 'jfk.wav'));
fs.writeFileSync(path.join(project, 'speech.raw'), readPcm16(speech.oneTwoThree.file));
// For the shell blocks: the command as npm installs it, a recording to
// transcribe, and a script for the commands that run one.
fs.mkdirSync(path.join(project, 'node_modules', '.bin'));
fs.symlinkSync(path.join('..', 'whisper-napi', 'bin', 'whisper-napi.js'), path.join(project, 'node_modules', '.bin', 'whisper-napi'));
fs.symlinkSync(fixture('audio/speech.mp3'), path.join(project, 'meeting.mp3'));
fs.writeFileSync(path.join(project, 'your-script.js'), "console.log(typeof require('whisper-napi').WhisperContext);\n");

// The model server the shell blocks download from, started on first use.
let server = null;
test.after(async () => { if (server) (await server).stop(); });
function modelServer() {
  if (!server) server = startModelServer({ lifetime: HANG_MS * 4 });
  return server;
}

// Runs a shell block; `skip(reason)` when a port it names is taken.
async function runShellBlock(block, skip) {
  const env = shellEnv(project, await modelServer());
  // A mirror the block names on 127.0.0.1 is the model server on that port.
  const mirrors = [];
  try {
    for (const port of portsOf(block.code)) {
      try {
        mirrors.push(await startModelServer({ port, lifetime: HANG_MS }));
      } catch (error) {
        if (error.code !== 'EADDRINUSE') throw error;
        return skip(`port ${port} of 127.0.0.1 is in use`);
      }
    }
    return await runShell(block.code, { cwd: block.marker === 'clone' ? ROOT : project, env, timeout: HANG_MS });
  } finally {
    for (const m of mirrors) m.stop();
  }
}

function skipReason(block) {
  if (TYPES.has(block.lang)) return 'a type signature';
  if (block.marker === 'notRun') return `marked ${MARKERS.notRun}`;
  if (block.marker === 'packages' || block.marker === 'packagesClone') return 'run by scripts/test-packages.sh';
  return false;
}

for (const file of DOCS) {
  const blocks = codeBlocks(file).filter((b) => RUN[b.lang] || SHELL.has(b.lang) || TYPES.has(b.lang));
  if (blocks.length === 0) continue;
  test(file, async (t) => {
    for (const block of blocks) {
      const name = `${file}:${block.line} (${block.lang})`;
      await t.test(name, { skip: skipReason(block) }, async (tt) => {
        let r;
        if (SHELL.has(block.lang)) {
          r = await runShellBlock(block, (reason) => tt.skip(reason));
          if (!r) return;
        } else {
          const script = path.join(project, `${file.replace(/\W/g, '_')}_${block.line}${RUN[block.lang]}`);
          fs.writeFileSync(script, `${block.code}\n`);
          r = await run(process.execPath, [script], { cwd: project, timeout: HANG_MS });
        }
        const report = `${name}\n--- stdout\n${r.stdout.slice(-2000)}\n--- stderr\n${r.stderr.slice(-3000)}`;
        assert.equal(r.signal, null, `killed by ${r.signal}: ${report}`);
        assert.equal(r.status, 0, `exit status ${r.status}: ${report}`);
        const mismatch = printsMismatch(block, r);
        assert.equal(mismatch, null, `${mismatch}: ${report}`);
      });
    }
  });
}

test('README.md runs a CommonJS and an ES module example, and docs/api.md has examples that run', () => {
  const runnable = (file) => codeBlocks(file).filter((b) => RUN[b.lang] && !b.marker);
  assert.deepEqual([...new Set(runnable('README.md').map((b) => RUN[b.lang]))].sort(), ['.cjs', '.mjs']);
  assert.ok(runnable('docs/api.md').length >= 4, 'docs/api.md has fewer runnable examples than its sections');
});
