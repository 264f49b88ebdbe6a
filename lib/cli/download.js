'use strict';
// whisper-napi download <name...> and whisper-napi models
const fs = require('fs');
const path = require('path');
const { downloadFile, displayUrl, MIN_RATE, RATE_WINDOW_MS } = require('../download');
const {
  WHISPER_MODELS, VAD_MODELS, modelKind, isKnownModel, modelNameProblem, similarModels, fileNameOf, cacheDir,
  cacheDescription, modelUrl, listCache,
} = require('../models');
const { UsageError, numberOption } = require('./args');
const { describe } = require('./describe');
const { ProgressLine } = require('./progress');
const { setStop, checkInterrupted } = require('./interrupt');

function megabytes(bytes) {
  return `${(bytes / 1e6).toFixed(1)} MB`;
}

function bar(fraction, width = 20) {
  const filled = Math.round(Math.max(0, Math.min(1, fraction)) * width);
  return `[${'#'.repeat(filled)}${'-'.repeat(width - filled)}]`;
}

// Loads the file with the module, which checks it before the library reads it.
function checkModel(kind) {
  const { WhisperContext, WhisperVadContext } = require('../..');
  return async (file) => {
    const ctx = kind === 'vad'
      ? await WhisperVadContext.create({ filePath: file, nThreads: 1 })
      : await WhisperContext.create({ filePath: file, useGpu: false });
    await ctx.release();
  };
}

// Failures of the connection itself, where a mirror may help.
const UNREACHABLE = new Set([
  'ENOTFOUND', 'EAI_AGAIN', 'ECONNREFUSED', 'ECONNRESET', 'ETIMEDOUT', 'ENETUNREACH', 'EHOSTUNREACH',
  'CERT_HAS_EXPIRED', 'UNABLE_TO_VERIFY_LEAF_SIGNATURE', 'SELF_SIGNED_CERT_IN_CHAIN', 'DEPTH_ZERO_SELF_SIGNED_CERT',
]);

// What to add to a failed download's message: how to use a mirror when the
// server could not be reached, the known names near an unknown one.
function hintFor(name, error) {
  if (UNREACHABLE.has(error.code) || /^No answer from /.test(error.message)) {
    return 'to download from a mirror, give --base-url <url> or set WHISPER_NAPI_MODEL_URL to a folder holding ggml-<name>.bin files';
  }
  if (error.status === 404 && !isKnownModel(name)) {
    const near = similarModels(name);
    return `${near.length > 0 ? `known names near it: ${near.join(', ')}; ` : ''}whisper-napi download --list shows the known names`;
  }
  return null;
}

// Names as indented lines of at most 80 columns.
function wrap(names) {
  const lines = [];
  for (const name of names) {
    if (lines.length > 0 && lines[lines.length - 1].length + name.length + 1 <= 80) lines[lines.length - 1] += ` ${name}`;
    else lines.push(`  ${name}`);
  }
  return lines.join('\n');
}

const downloadOptions = [
  { name: 'base-url', value: '<url>', help: 'where the ggml-<name>.bin files are\n(WHISPER_NAPI_MODEL_URL; default: the public repositories)' },
  { name: 'sha256', value: '<hex>', help: "the file's expected SHA-256 (one name only)" },
  { name: 'min-rate', value: '<kB/s>', help: `give up below this rate over a whole --rate-window (${MIN_RATE / 1000}; 0: never)` },
  { name: 'rate-window', value: '<s>', help: `the window of --min-rate, in seconds (${RATE_WINDOW_MS / 1000})` },
  { name: 'progress', help: 'a progress line per 10% when standard error is not a terminal' },
  { name: 'list', help: 'list the known names' },
];

async function downloadOne(name, values, io, rate) {
  const label = fileNameOf(name);
  const dest = path.join(cacheDir(), label);
  if (fs.existsSync(dest)) {
    io.stderr.write(`${label}: already downloaded\n`);
    io.stdout.write(`${dest}\n`);
    return;
  }
  const url = modelUrl(name, values['base-url']);
  const progress = new ProgressLine(io.stderr, { plain: values.progress });
  const controller = new AbortController();
  setStop(() => controller.abort());
  try {
    const file = await downloadFile(url, dest, {
      sha256: values.sha256,
      check: checkModel(modelKind(name)),
      signal: controller.signal,
      ...rate,
      onProgress: (received, total) => {
        if (total) progress.update(label, (100 * received) / total, `${bar(received / total)}  ${megabytes(received)} of ${megabytes(total)}`);
      },
    });
    progress.finish();
    const note = file.verified ? 'SHA-256 verified' : 'no published SHA-256 to compare with';
    io.stderr.write(`${label}: ${megabytes(file.size)}, ${note}\n`);
    io.stdout.write(`${file.path}\n`);
  } catch (error) {
    progress.finish();
    checkInterrupted();
    const hint = hintFor(name, error);
    throw new Error(`Cannot download ${name} from ${displayUrl(url)}: ${describe(error)}${hint ? `; ${hint}` : ''}`);
  } finally {
    setStop(null);
  }
}

const download = {
  name: 'download',
  usage: `Usage: whisper-napi download <name...> [options]

Downloads models as ggml-<name>.bin into the cache folder,
${cacheDescription()}; a model already there is kept. Any name the server has
can be fetched; the known names below are those of the public repositories.
An interrupted download resumes.
`,
  epilog: () => `Whisper models:\n${wrap(WHISPER_MODELS)}\nVAD models:\n${wrap(VAD_MODELS)}\n`,
  options: downloadOptions,
  async run(values, names, io) {
    if (values.list) {
      io.stdout.write(`${[...WHISPER_MODELS, ...VAD_MODELS].join('\n')}\n`);
      return 0;
    }
    if (names.length === 0) throw new UsageError('no model name given');
    for (const name of names) {
      const problem = modelNameProblem(name);
      if (problem) throw new UsageError(`"${name}" is not a model name: it ${problem}`);
    }
    if (values.sha256 !== undefined) {
      if (names.length !== 1) throw new UsageError('--sha256 goes with one model name');
      if (!/^[0-9a-fA-F]{64}$/.test(values.sha256)) throw new UsageError('--sha256 expects 64 hexadecimal digits');
    }
    const minRate = numberOption(values, 'min-rate', { min: 0 });
    const window = numberOption(values, 'rate-window', { min: 0.001 });
    const rate = {
      minRate: minRate === undefined ? MIN_RATE : minRate * 1000,
      rateWindowMs: window === undefined ? RATE_WINDOW_MS : window * 1000,
    };
    for (const name of names) {
      checkInterrupted();
      await downloadOne(name, values, io, rate);
    }
    return 0;
  },
};

const models = {
  name: 'models',
  usesModule: false,
  usage: `Usage: whisper-napi models

Lists the downloaded models (name, size, path) in the cache folder,
${cacheDescription()}.
`,
  options: [],
  async run(values, positionals, io) {
    if (positionals.length > 0) throw new UsageError('models takes no arguments');
    const list = listCache();
    if (list.length === 0) {
      io.stderr.write(`no models in ${cacheDescription()}; whisper-napi download <name> fetches one\n`);
      return 0;
    }
    const width = Math.max(...list.map((m) => m.name.length));
    io.stdout.write(list.map((m) => `${m.name.padEnd(width)}  ${megabytes(m.size).padStart(10)}  ${m.path}\n`).join(''));
    return 0;
  },
};

module.exports = { download, models };
