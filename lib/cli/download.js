'use strict';
// whisper-napi download <name...> and whisper-napi models
const fs = require('fs');
const path = require('path');
const { downloadFile } = require('../download');
const { WHISPER_MODELS, VAD_MODELS, modelKind, fileNameOf, cacheDir, modelUrl, listCache } = require('../models');
const { UsageError } = require('./args');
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
      ? new WhisperVadContext({ filePath: file, nThreads: 1 })
      : new WhisperContext({ filePath: file, useGpu: false });
    await ctx.release();
  };
}

const downloadUsage = `Usage: whisper-napi download <name...> [options]

Downloads models into the cache (${cacheDir()}; WHISPER_NAPI_MODELS sets
another folder) as ggml-<name>.bin; a model already there is kept. An
interrupted download resumes.

      --base-url <url>       where the ggml-<name>.bin files are
                             (WHISPER_NAPI_MODEL_URL; default: the public repositories)
      --sha256 <hex>         the file's expected SHA-256 (one name only)
      --progress             a progress line per 10% when standard error is not a terminal
      --list                 list the names

Whisper models: ${WHISPER_MODELS.join(' ')}
VAD models: ${VAD_MODELS.join(' ')}
`;

async function downloadOne(name, values, io) {
  const dest = path.join(cacheDir(), fileNameOf(name));
  if (fs.existsSync(dest)) {
    io.stderr.write(`${fileNameOf(name)}: already downloaded\n`);
    io.stdout.write(`${dest}\n`);
    return;
  }
  const url = modelUrl(name, values['base-url']);
  const progress = new ProgressLine(io.stderr, { plain: values.progress });
  const label = fileNameOf(name);
  const controller = new AbortController();
  setStop(() => controller.abort());
  try {
    const file = await downloadFile(url, dest, {
      sha256: values.sha256,
      check: checkModel(modelKind(name)),
      signal: controller.signal,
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
    throw new Error(`Cannot download ${name} from ${url}`, { cause: error });
  } finally {
    setStop(null);
  }
}

const download = {
  name: 'download',
  usage: downloadUsage,
  options: {
    'base-url': { type: 'string' },
    sha256: { type: 'string' },
    progress: { type: 'boolean' },
    list: { type: 'boolean' },
  },
  async run(values, names, io) {
    if (values.list) {
      io.stdout.write(`${[...WHISPER_MODELS, ...VAD_MODELS].join('\n')}\n`);
      return 0;
    }
    if (names.length === 0) throw new UsageError('no model name given');
    for (const name of names) {
      if (!modelKind(name)) throw new UsageError(`unknown model "${name}" (whisper-napi download --list shows the names)`);
    }
    if (values.sha256 !== undefined) {
      if (names.length !== 1) throw new UsageError('--sha256 goes with one model name');
      if (!/^[0-9a-fA-F]{64}$/.test(values.sha256)) throw new UsageError('--sha256 expects 64 hexadecimal digits');
    }
    for (const name of names) {
      checkInterrupted();
      await downloadOne(name, values, io);
    }
    return 0;
  },
};

const models = {
  name: 'models',
  usesModule: false,
  usage: `Usage: whisper-napi models

Lists the downloaded models (name, size, path) in ${cacheDir()}.
`,
  options: {},
  async run(values, positionals, io) {
    if (positionals.length > 0) throw new UsageError('models takes no arguments');
    const list = listCache();
    if (list.length === 0) {
      io.stderr.write(`no models in ${cacheDir()}; whisper-napi download <name> fetches one\n`);
      return 0;
    }
    const width = Math.max(...list.map((m) => m.name.length));
    io.stdout.write(list.map((m) => `${m.name.padEnd(width)}  ${megabytes(m.size).padStart(10)}  ${m.path}\n`).join(''));
    return 0;
  },
};

module.exports = { download, models };
