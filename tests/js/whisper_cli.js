'use strict';
// Test support: whisper.cpp's own whisper-cli, built from the same sources as
// the module (bench/whisper_tools.js, as bench:compare builds it), run as a
// child process; its full JSON output (-ojf) read back.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { buildTools, makeTinyMultilingualModel, OUT } = require('../../bench/whisper_tools');
const { runChild } = require('./child');

let tools = null;
function whisperCli() {
  if (!tools) tools = buildTools();
  return tools.cli;
}

// The multilingual model of tiny's shape with random weights, written once.
function multilingualModel() {
  const file = path.join(OUT, 'ggml-tiny-random.bin');
  if (!fs.existsSync(file)) makeTinyMultilingualModel(file);
  return file;
}

async function runCli(args) {
  const result = await runChild(whisperCli(), args, { timeout: 240000 });
  if (result.status !== 0) throw new Error(`whisper-cli ${args.join(' ')} failed (${result.status}):\n${result.stderr}`);
  return result;
}

// whisper-cli's -ojf document for `file` decoded by `model` with `args`
// (-np, no flash attention).
async function cliFullJson(model, file, args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-cli-'));
  try {
    const base = path.join(dir, 'out');
    await runCli(['-m', model, '-f', file, '-np', '-nfa', '-ojf', '-of', base, ...args]);
    return JSON.parse(fs.readFileSync(`${base}.json`, 'utf8'));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// whisper-cli --detect-language: { language, probability } from its log line.
async function cliDetectLanguage(model, file, args) {
  const { stderr } = await runCli(['-m', model, '-f', file, '-nfa', '-l', 'auto', '-dl', ...args]);
  const m = /auto-detected language: (\S+) \(p = ([\d.]+)\)/.exec(stderr);
  if (!m) throw new Error(`no detected language in whisper-cli's output:\n${stderr}`);
  return { language: m[1], probability: Number(m[2]) };
}

module.exports = { whisperCli, multilingualModel, cliFullJson, cliDetectLanguage };
