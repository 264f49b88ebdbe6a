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

function modelKind(name) {
  if (WHISPER_MODELS.includes(name)) return 'whisper';
  if (VAD_MODELS.includes(name)) return 'vad';
  return null;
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
  if (!modelKind(value)) {
    throw new Error(`Unknown model "${value}": give a model file or a name that whisper-napi download --list shows`);
  }
  const file = path.join(cacheDir(env), fileNameOf(value));
  if (!fs.existsSync(file)) {
    throw new Error(`Model ${value} is not downloaded yet; run: npx whisper-napi download ${value}`);
  }
  return file;
}

// The complete models in the cache: { name, size, path }, by name.
function listCache(env = process.env) {
  const dir = cacheDir(env);
  let entries;
  try {
    entries = fs.readdirSync(dir);
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
  return entries
    .filter((f) => /^ggml-.+\.bin$/.test(f))
    .map((f) => {
      const file = path.join(dir, f);
      return { name: f.slice('ggml-'.length, -'.bin'.length), size: fs.statSync(file).size, path: file };
    })
    .sort((a, b) => a.name.localeCompare(b.name));
}

module.exports = {
  WHISPER_MODELS, VAD_MODELS, DEFAULT_BASE_URLS, modelKind, fileNameOf, cacheDir, modelUrl, resolveModel, listCache,
};
