'use strict';
// The JavaScript examples of README.md and docs/*.md, each run as written in
// a child process, from a project that depends on the package and holds the
// files the examples name. Every ```js, ```javascript (CommonJS) and ```mjs
// (ES module) block must exit 0; where the paragraph after a block ends in
// "prints:", standard output must be exactly the ```text block after it. A block marked <!-- not run --> on the line before
// it, and a ```ts block, is listed as skipped.
const test = require('node:test');
// The package entry loads the package's own build (build/Release); the
// Windows runner builds into another folder.
if (process.platform === 'win32') {
  test('the examples of the documentation', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { models, audio, ROOT } = require('./addon');
const { speech, readPcm16 } = require('./speech');
const { hangTimeout } = require('./time_limits');

const RUN = { js: '.cjs', javascript: '.cjs', mjs: '.mjs' };
const TYPES = new Set(['ts', 'typescript']);
const NOT_RUN = '<!-- not run -->';
const HANG_MS = hangTimeout(120000);

const DOCS = ['README.md', ...fs.readdirSync(path.join(ROOT, 'docs')).filter((f) => f.endsWith('.md')).sort()
  .map((f) => `docs/${f}`)];

// The code blocks of a Markdown file: { lang, line, code, notRun, prints }.
function codeBlocks(file) {
  const lines = fs.readFileSync(path.join(ROOT, file), 'utf8').replace(/\r\n/g, '\n').split('\n');
  const nextNonBlank = (i) => {
    while (i < lines.length && lines[i].trim() === '') i++;
    return i;
  };
  // The block that starts at line i: its language, its text and the index after its closing fence.
  const blockAt = (i) => {
    const open = /^```(\S*)\s*$/.exec(lines[i]);
    if (!open) return null;
    const end = lines.indexOf('```', i + 1);
    assert.ok(end > i, `${file}:${i + 1}: the code block is not closed`);
    return { lang: open[1], text: lines.slice(i + 1, end).join('\n'), after: end + 1 };
  };
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    const block = blockAt(i);
    if (!block) continue;
    let before = i - 1;
    while (before >= 0 && lines[before].trim() === '') before--;
    const entry = { lang: block.lang, line: i + 1, code: block.text, notRun: before >= 0 && lines[before].trim() === NOT_RUN };
    // The paragraph after the block, when it ends in "prints:", introduces the output.
    const said = nextNonBlank(block.after);
    let paragraphEnd = said;
    while (paragraphEnd < lines.length && lines[paragraphEnd].trim() !== '' && !blockAt(paragraphEnd)) paragraphEnd++;
    let after = block.after;
    if (RUN[block.lang] && paragraphEnd > said && /prints:$/.test(lines[paragraphEnd - 1].trim())) {
      const output = blockAt(nextNonBlank(paragraphEnd));
      assert.ok(output && output.lang === 'text', `${file}:${paragraphEnd}: "prints:" is not followed by a \`\`\`text block`);
      entry.prints = output.text;
      after = output.after;
    }
    blocks.push(entry);
    i = after - 1;
  }
  return blocks;
}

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

function run(script) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [script], { cwd: project, stdio: ['ignore', 'pipe', 'pipe'], timeout: HANG_MS });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr }));
  });
}

for (const file of DOCS) {
  const blocks = codeBlocks(file).filter((b) => RUN[b.lang] || TYPES.has(b.lang));
  if (blocks.length === 0) continue;
  test(file, async (t) => {
    for (const block of blocks) {
      const name = `${file}:${block.line} (${block.lang})`;
      const skip = TYPES.has(block.lang) ? 'a type signature' : block.notRun && `marked ${NOT_RUN}`;
      await t.test(name, { skip }, async () => {
        const script = path.join(project, `${file.replace(/\W/g, '_')}_${block.line}${RUN[block.lang]}`);
        fs.writeFileSync(script, `${block.code}\n`);
        const r = await run(script);
        const report = `${name}\n--- stdout\n${r.stdout.slice(-2000)}\n--- stderr\n${r.stderr.slice(-3000)}`;
        assert.equal(r.signal, null, `killed by ${r.signal}: ${report}`);
        assert.equal(r.status, 0, `exit status ${r.status}: ${report}`);
        if (block.prints !== undefined) assert.equal(r.stdout.trimEnd(), block.prints.trimEnd(), report);
      });
    }
  });
}

test('README.md runs a CommonJS and an ES module example, and docs/api.md has examples that run', () => {
  const runnable = (file) => codeBlocks(file).filter((b) => RUN[b.lang] && !b.notRun);
  assert.deepEqual([...new Set(runnable('README.md').map((b) => RUN[b.lang]))].sort(), ['.cjs', '.mjs']);
  assert.ok(runnable('docs/api.md').length >= 4, 'docs/api.md has fewer runnable examples than its sections');
});
