'use strict';
// Test support: the code blocks of README.md and docs/*.md, and what their
// shell commands need to run as written: a model server on 127.0.0.1 standing
// in for the models' download server, and a shell to run them in.
//
// A block's marker is the HTML comment on the line before it:
//   <!-- not run -->                  never run (listed as skipped);
//   <!-- run by the packages test --> run by scripts/test-packages.sh, against
//                                     its registry, in a new application;
//   <!-- run in a clone -->           run in the repository's folder;
//   <!-- run by the packages test, in a clone --> both;
// a shell block without a marker runs in the project of tests/js/docs.test.js.
// Where the paragraph after a block ends in "prints:", standard output must be
// exactly the ```text block after it; "prints only:" also wants nothing on
// standard error, and "prints, among others:" wants each line of the text
// block among the lines of standard output.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const SHARED = process.env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
const SERVED_MODELS = {
  'base.en': path.join(SHARED, 'models', 'ggml-test-words.en.bin'),
  'silero-v6.2.0': path.join(SHARED, 'models', 'ggml-silero-v6.2.0.bin'),
};

const RUN = { js: '.cjs', javascript: '.cjs', mjs: '.mjs' };
const SHELL = new Set(['sh', 'bash', 'shell']);
const TYPES = new Set(['ts', 'typescript']);
const MARKERS = {
  notRun: '<!-- not run -->',
  packages: '<!-- run by the packages test -->',
  clone: '<!-- run in a clone -->',
  packagesClone: '<!-- run by the packages test, in a clone -->',
};

const DOCS = ['README.md', ...fs.readdirSync(path.join(ROOT, 'docs')).filter((f) => f.endsWith('.md')).sort()
  .map((f) => `docs/${f}`)];

// The code blocks of a Markdown file: { lang, line, code, marker, prints,
// printsHow } (marker: a key of MARKERS or null; printsHow: 'exactly', 'only'
// or 'among').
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
    if (end <= i) throw new Error(`${file}:${i + 1}: the code block is not closed`);
    return { lang: open[1], text: lines.slice(i + 1, end).join('\n'), after: end + 1 };
  };
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    const block = blockAt(i);
    if (!block) continue;
    let before = i - 1;
    while (before >= 0 && lines[before].trim() === '') before--;
    const comment = before >= 0 ? lines[before].trim() : '';
    const marker = Object.keys(MARKERS).find((k) => MARKERS[k] === comment) || null;
    const entry = { lang: block.lang, line: i + 1, code: block.text, marker };
    // The paragraph after the block, when it ends in "prints:", introduces the output.
    const said = nextNonBlank(block.after);
    let paragraphEnd = said;
    while (paragraphEnd < lines.length && lines[paragraphEnd].trim() !== '' && !blockAt(paragraphEnd)) paragraphEnd++;
    let after = block.after;
    const prints = paragraphEnd > said && /prints( only|, among others)?:$/.exec(lines[paragraphEnd - 1].trim());
    if ((RUN[block.lang] || SHELL.has(block.lang)) && prints) {
      const output = blockAt(nextNonBlank(paragraphEnd));
      if (!output || output.lang !== 'text') throw new Error(`${file}:${paragraphEnd}: "prints:" is not followed by a \`\`\`text block`);
      entry.prints = output.text;
      entry.printsHow = { ' only': 'only', ', among others': 'among' }[prints[1]] || 'exactly';
      after = output.after;
    }
    blocks.push(entry);
    i = after - 1;
  }
  return blocks;
}

// Runs `command` with `args`: { status, signal, stdout, stderr }.
function run(command, args, { cwd, env, timeout }) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'], timeout });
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

// A shell block's commands, each of which must succeed.
function runShell(code, options) {
  return run('bash', ['-e', '-o', 'pipefail', '-c', code], options);
}

// Why a run does not match what the block's paragraph says it prints, or null.
function printsMismatch(block, r) {
  if (block.prints === undefined) return null;
  if (block.printsHow === 'among') {
    const got = new Set(r.stdout.split('\n'));
    const missing = block.prints.split('\n').filter((line) => !got.has(line));
    return missing.length === 0 ? null : `standard output lacks ${JSON.stringify(missing)}`;
  }
  if (r.stdout.trimEnd() !== block.prints.trimEnd()) return `standard output is not ${JSON.stringify(block.prints)}`;
  if (block.printsHow === 'only' && r.stderr !== '') return 'standard error is not empty';
  return null;
}

// The model server of tests/js/model_server.js with the models the commands
// download (base.en is the Whisper test model), on `port` (else a free one)
// for `lifetime` ms. Resolves with { port, url(mode), stop() }; rejects with
// the listening error's code (EADDRINUSE) when the port is taken.
function startModelServer({ port = 0, lifetime }) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, 'model_server.js'), String(lifetime),
      ...Object.entries(SERVED_MODELS).map(([name, file]) => `${name}=${file}`)],
    { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, MODEL_SERVER_PORT: String(port) } });
    const stop = () => { if (child.exitCode === null && child.signalCode === null) process.kill(child.pid); };
    let buffered = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      buffered += d;
      const newline = buffered.indexOf('\n');
      if (newline < 0) return;
      const message = JSON.parse(buffered.slice(0, newline));
      buffered = '';
      child.stdout.removeAllListeners('data');
      child.stdout.resume();
      if (message.error) reject(Object.assign(new Error(`model server: ${message.error}`), { code: message.error }));
      else resolve({ port: message.port, url: (mode) => `http://127.0.0.1:${message.port}/${mode}`, stop });
    });
    child.on('error', reject);
    child.on('exit', (status) => reject(new Error(`model server exited with ${status}`)));
  });
}

// The ports of 127.0.0.1 that a block's commands name (a mirror's address).
function portsOf(code) {
  return [...new Set([...code.matchAll(/\bhttps?:\/\/127\.0\.0\.1:(\d+)/g)].map((m) => Number(m[1])))];
}

// The environment a shell block runs in: the models' download server is the
// model server (WHISPER_NAPI_MODEL_URL, which a block may set itself), the
// default model folder is inside `home`, node is the one running the tests.
function shellEnv(home, server) {
  const env = {
    ...process.env,
    PATH: `${path.dirname(process.execPath)}${path.delimiter}${process.env.PATH}`,
    XDG_CACHE_HOME: path.join(home, '.cache'),
    WHISPER_NAPI_MODEL_URL: server.url('ok'),
    npm_config_update_notifier: 'false',
    npm_config_fund: 'false',
    npm_config_audit: 'false',
  };
  delete env.WHISPER_NAPI_MODELS;
  return env;
}

module.exports = {
  ROOT, SHARED, RUN, SHELL, TYPES, MARKERS, DOCS, codeBlocks, run, runShell, printsMismatch, startModelServer, portsOf, shellEnv,
};
