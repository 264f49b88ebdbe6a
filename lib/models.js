'use strict';
// The published ggml models by name, the local model cache, and how a
// --model value becomes a file path.
const fs = require('fs');
const os = require('os');
const path = require('path');

const WHISPER_MODELS = [
  'tiny', 'tiny.en', 'tiny-q5_1', 'tiny.en-q5_1', 'tiny-q8_0',
  'base', 'base.en', 'base-q5_1', 'base.en-q5_1', 'base-q8_0',
  'small', 'small.en', 'small-q5_1', 'small.en-q5_1', 'small-q8_0',
  'medium', 'medium.en', 'medium-q5_0', 'medium.en-q5_0', 'medium-q8_0',
  'large-v1', 'large-v2', 'large-v2-q5_0', 'large-v2-q8_0',
  'large-v3', 'large-v3-q5_0', 'large-v3-turbo', 'large-v3-turbo-q5_0', 'large-v3-turbo-q8_0',
];
const VAD_MODELS = ['silero-v5.1.2', 'silero-v6.2.0'];

const DEFAULT_BASE_URLS = {
  whisper: 'https://huggingface.co/ggerganov/whisper.cpp/resolve/main',
  vad: 'https://huggingface.co/ggml-org/whisper-vad/resolve/main',
};

// A known name's kind; any other name is taken for a Whisper model unless it
// reads as a Silero VAD model's.
function modelKind(name) {
  if (WHISPER_MODELS.includes(name)) return 'whisper';
  if (VAD_MODELS.includes(name)) return 'vad';
  return /^silero/i.test(name) ? 'vad' : 'whisper';
}

function isKnownModel(name) {
  return WHISPER_MODELS.includes(name) || VAD_MODELS.includes(name);
}

// Why `name` cannot be a model name (it becomes the file name ggml-<name>.bin,
// in the cache and on the server), or null when it can.
function modelNameProblem(name) {
  if (name === '') return 'is empty';
  if (/[/\\]/.test(name)) return 'has a path separator';
  if (name.includes('..')) return 'has ".."';
  if (!/^[A-Za-z0-9._+-]+$/.test(name)) return 'has characters other than letters, digits, ".", "_", "+" and "-"';
  return null;
}

// The known names nearest to `name` (at most three, by edit distance).
function similarModels(name) {
  const distance = (a, b) => {
    let row = Array.from({ length: b.length + 1 }, (_, i) => i);
    for (let i = 1; i <= a.length; i++) {
      const next = [i];
      for (let j = 1; j <= b.length; j++) {
        next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      }
      row = next;
    }
    return row[b.length];
  };
  return [...WHISPER_MODELS, ...VAD_MODELS]
    .map((known) => ({ known, d: distance(name, known) }))
    .filter(({ d }) => d <= Math.max(2, Math.floor(name.length / 3)))
    .sort((a, b) => a.d - b.d)
    .slice(0, 3)
    .map(({ known }) => known);
}

function fileNameOf(name) {
  return `ggml-${name}.bin`;
}

// WHISPER_NAPI_MODELS, else the platform's cache folder.
function cacheDir(env = process.env) {
  if (env.WHISPER_NAPI_MODELS) return path.resolve(env.WHISPER_NAPI_MODELS);
  if (process.platform === 'win32') {
    return path.join(env.LOCALAPPDATA || path.join(os.homedir(), 'AppData', 'Local'), 'whisper-napi');
  }
  return path.join(env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'whisper-napi');
}

// The cache folder and where it comes from, for messages.
function cacheDescription(env = process.env) {
  return env.WHISPER_NAPI_MODELS
    ? `${cacheDir(env)} (the folder WHISPER_NAPI_MODELS names)`
    : `${cacheDir(env)} (the default cache folder; WHISPER_NAPI_MODELS names another)`;
}

// --base-url, else WHISPER_NAPI_MODEL_URL (one folder for every model), else
// the model's public repository.
function modelUrl(name, baseUrl, env = process.env) {
  const base = baseUrl || env.WHISPER_NAPI_MODEL_URL || DEFAULT_BASE_URLS[modelKind(name)];
  return `${base.replace(/\/+$/, '')}/${fileNameOf(name)}`;
}

// A value naming an existing file, or written as a path (with a folder or a
// .bin ending), is a path; anything else is a model name looked up in the cache.
function resolveModel(value, env = process.env) {
  const looksLikePath = value.includes('/') || value.includes(path.sep) || value.endsWith('.bin');
  if (looksLikePath || fs.existsSync(value)) {
    if (!fs.existsSync(value)) throw new Error(`Model file not found: ${value}`);
    return path.resolve(value);
  }
  const problem = modelNameProblem(value);
  if (problem) throw new Error(`"${value}" is neither a model file nor a model name: the name ${problem}`);
  const dir = cacheDir(env);
  const file = path.join(dir, fileNameOf(value));
  if (!fs.existsSync(file)) {
    throw new Error(`Model ${value} is not downloaded yet: there is no ${fileNameOf(value)} in ${cacheDescription(env)}; ` +
      `run: npx whisper-napi download ${value}`);
  }
  return file;
}

// The complete models in the cache: { name, size, path }, by name. Only
// regular files (or symlinks to them) named ggml-<name>.bin count; a folder,
// a dangling symlink or a name that cannot be read is passed over.
function listCache(env = process.env) {
  const dir = cacheDir(env);
  let entries;
  try {
    entries = fs.readdirSync(dir);
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
  const found = [];
  for (const f of entries) {
    if (!/^ggml-.+\.bin$/.test(f)) continue;
    const file = path.join(dir, f);
    let info;
    try {
      info = fs.statSync(file);
    } catch {
      continue;
    }
    if (info.isFile()) found.push({ name: f.slice('ggml-'.length, -'.bin'.length), size: info.size, path: file });
  }
  return found.sort((a, b) => a.name.localeCompare(b.name));
}

module.exports = {
  WHISPER_MODELS, VAD_MODELS, DEFAULT_BASE_URLS, modelKind, isKnownModel, modelNameProblem, similarModels, fileNameOf,
  cacheDir, cacheDescription, modelUrl, resolveModel, listCache,
};
