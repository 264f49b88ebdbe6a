'use strict';
// A local transcription server that speaks OpenAI's audio API:
// POST /v1/audio/transcriptions and /v1/audio/translations (multipart), GET
// /v1/models and GET /health, over one loaded model whose jobs run side by
// side (parallelJobs). Uploads go to a private temporary folder and are
// removed when their request ends.
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { HttpError, badRequest } = require('./errors');
const { FORMATS, formatResponse } = require('./responses');
const { readUpload } = require('./upload');

// Times bound what a client may hold: its headers must come within
// headersTimeoutMs, its whole request (headers and upload) within
// requestTimeoutMs, and an upload that sends nothing for uploadIdleMs is
// dropped. None of them applies while a transcription runs: the client
// only waits then, and going away cancels it.
const DEFAULTS = {
  jobs: 1,
  maxQueue: 16,
  maxUploadMb: 100,
  headersTimeoutMs: 15000,
  requestTimeoutMs: 300000,
  uploadIdleMs: 30000,
};

const ROUTES = {
  '/v1/audio/transcriptions': 'transcribe',
  '/v1/audio/translations': 'translate',
};

// The name a model file goes by: ggml-base.en.bin is "base.en".
function modelName(file) {
  return path.basename(file).replace(/^ggml-/, '').replace(/\.bin$/, '');
}

// Compares in time that does not depend on where the two differ.
function sameSecret(given, expected) {
  const a = crypto.createHash('sha256').update(given).digest();
  const b = crypto.createHash('sha256').update(expected).digest();
  return crypto.timingSafeEqual(a, b);
}

// A server that has stopped listening closes each connection after its
// answer, so that closing ends once the requests under way are answered.
function send(res, status, body, contentType = 'application/json', headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const closing = res.socket && res.socket.server && !res.socket.server.listening ? { Connection: 'close' } : {};
  res.writeHead(status, { 'Content-Type': contentType, 'Content-Length': Buffer.byteLength(body), ...closing, ...headers });
  res.end(body);
}

function sendError(res, error, headers) {
  send(res, error.status, JSON.stringify(error.body), 'application/json', headers);
}

function parseRequestOptions(fields, task) {
  const format = fields.response_format || 'json';
  if (!FORMATS.includes(format)) {
    throw badRequest(`response_format must be one of ${FORMATS.join(', ')}`, 'response_format', 'invalid_value');
  }
  let temperature = 0;
  if (fields.temperature !== undefined && fields.temperature !== '') {
    temperature = Number(fields.temperature);
    if (!Number.isFinite(temperature) || temperature < 0 || temperature > 1) {
      throw badRequest('temperature must be a number from 0 to 1', 'temperature', 'invalid_value');
    }
  }
  const language = fields.language || undefined;
  if (language !== undefined && !/^([a-z]{2,3}(-[a-z]+)?|auto)$/i.test(language)) {
    throw badRequest('language must be a language code such as "en"', 'language', 'invalid_value');
  }
  const granularities = [].concat(fields.timestamp_granularities || []);
  for (const g of granularities) {
    if (g !== 'word' && g !== 'segment') {
      throw badRequest('timestamp_granularities must hold "word" or "segment"', 'timestamp_granularities', 'invalid_value');
    }
  }
  if (granularities.length > 0 && format !== 'verbose_json') {
    throw badRequest('timestamp_granularities needs response_format verbose_json', 'timestamp_granularities');
  }
  if (typeof fields.model !== 'string' || fields.model === '') throw badRequest('model is required', 'model');
  return {
    format,
    task,
    temperature,
    language: task === 'translate' ? undefined : language,
    prompt: fields.prompt || undefined,
    words: granularities.includes('word'),
    model: fields.model,
  };
}

// createServer({ model | context, jobs, apiKey, maxUploadMb, maxQueue,
// vadModel, useGpu, threads, requestTimeoutMs, headersTimeoutMs, uploadIdleMs }): an
// http.Server, not yet listening. `server.ready` resolves once the model is
// loaded. At most `jobs` transcriptions run at once and `maxQueue` uploaded
// requests wait for one; past that a request gets 429. Uploads still
// arriving hold no job and no place in the queue.
function createServer(options = {}) {
  if (options === null || typeof options !== 'object') throw new TypeError('Expected options object');
  const { WhisperContext } = require('../..');
  const settings = { ...DEFAULTS, ...options };
  if (!options.context && typeof options.model !== 'string') throw new TypeError('Expected a model path or a context');
  if (!Number.isInteger(settings.jobs) || settings.jobs < 1) throw new RangeError('jobs must be a whole number of at least 1');
  const maxBytes = Math.round(settings.maxUploadMb * 1048576);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-serve-'));
  const name = options.context ? modelName(options.context.getModelInfo().filePath) : modelName(options.model);
  let context = options.context || null;
  let inFlight = 0;

  const ready = options.context
    ? Promise.resolve(options.context)
    : WhisperContext.create({
      filePath: options.model,
      parallelJobs: settings.jobs,
      ...(options.useGpu !== undefined ? { useGpu: options.useGpu } : {}),
    }).then((ctx) => { context = ctx; return ctx; });

  function checkQueue() {
    if (inFlight >= settings.jobs + settings.maxQueue) {
      throw new HttpError(429, `All ${settings.jobs} jobs are busy and ${settings.maxQueue} requests wait: try again later`,
        { type: 'rate_limit_error', code: 'rate_limit_exceeded', headers: { 'Retry-After': '1' } });
    }
  }

  async function transcribe(req, res, task) {
    const length = Number(req.headers['content-length']);
    if (Number.isFinite(length) && length > maxBytes + 1048576) {
      throw new HttpError(413, `The request is larger than the limit of ${settings.maxUploadMb} MB`, { code: 'file_too_large' });
    }
    if (!/^multipart\/form-data/i.test(req.headers['content-type'] || '')) {
      throw badRequest('Expected a multipart/form-data body with a file');
    }
    // Full already: the body is not worth reading.
    checkQueue();
    const upload = readUpload(req, { folder, maxBytes, idleMs: settings.uploadIdleMs });
    res.on('close', upload.cleanup);
    let fields;
    let file;
    let request;
    try {
      ({ fields, file } = await upload.promise);
      if (!file || file.size === 0) throw badRequest('file is required', 'file');
      request = parseRequestOptions(fields, task);
      checkQueue();
    } catch (error) {
      // The answer comes once the upload is gone.
      await upload.cleanup();
      throw error;
    }
    inFlight += 1;
    try {
      const ctx = await ready;
      const job = ctx.transcribeFile(file.path, {
        ...(request.language ? { language: request.language } : {}),
        translate: task === 'translate',
        temperature: request.temperature,
        ...(request.prompt ? { prompt: request.prompt } : {}),
        tokens: request.format === 'verbose_json',
        ...(settings.threads !== undefined ? { maxThreads: settings.threads } : {}),
        ...(settings.vadModel ? { vad: { modelPath: settings.vadModel } } : {}),
      });
      // A client that goes away cancels its transcription, also one gone
      // before the job began.
      const stop = () => { if (!res.writableFinished) job.stop(); };
      res.on('close', stop);
      if (res.destroyed) stop();
      let result;
      try {
        result = await job.promise;
      } catch (error) {
        if (res.destroyed) return;
        if (error.code === 'ERR_WHISPER_AUDIO') {
          const reason = error.cause ? String(error.cause.message).replace(file.path, file.name) : 'unsupported audio';
          throw new HttpError(415, `The audio could not be decoded: ${reason}`, { param: 'file', code: 'unsupported_audio' });
        }
        if (error.code === 'ERR_WHISPER_EMPTY_AUDIO' || error.code === 'ERR_WHISPER_AUDIO_TOO_LONG') {
          throw badRequest(error.message, 'file', error.code === 'ERR_WHISPER_EMPTY_AUDIO' ? 'empty_audio' : 'audio_too_long');
        }
        throw error;
      } finally {
        res.off('close', stop);
      }
      const { body, contentType } = formatResponse(result, {
        ...request,
        durationMs: result.duration ?? (result.segments.length ? result.segments.at(-1).t1 : 0),
      });
      send(res, 200, body, contentType);
    } finally {
      inFlight -= 1;
    }
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'http://localhost');
    if (req.method === 'GET' && url.pathname === '/health') {
      const status = context ? 200 : 503;
      return send(res, status, JSON.stringify({ status: context ? 'ok' : 'loading', model: name, jobs: settings.jobs, inFlight }));
    }
    if (settings.apiKey) {
      const header = req.headers.authorization || '';
      const given = header.startsWith('Bearer ') ? header.slice(7) : '';
      if (!sameSecret(given, settings.apiKey)) {
        throw new HttpError(401, 'Incorrect or missing API key', { code: 'invalid_api_key' });
      }
    }
    if (req.method === 'GET' && url.pathname === '/v1/models') {
      return send(res, 200, JSON.stringify({
        object: 'list',
        data: [{ id: name, object: 'model', created: 0, owned_by: 'whisper-napi' }],
      }));
    }
    const task = ROUTES[url.pathname];
    if (!task) throw new HttpError(404, `No route ${req.method} ${url.pathname}`, { code: 'not_found' });
    if (req.method !== 'POST') throw new HttpError(405, `${url.pathname} takes POST`, { code: 'method_not_allowed' });
    return transcribe(req, res, task);
  }

  const server = http.createServer({
    headersTimeout: settings.headersTimeoutMs,
    requestTimeout: settings.requestTimeoutMs,
    // How often the two are checked: a fraction of the shorter.
    connectionsCheckingInterval: Math.max(50, Math.min(30000, settings.headersTimeoutMs / 4, settings.requestTimeoutMs / 4)),
  },
    (req, res) => {
      handle(req, res).catch((error) => {
        const httpError = error instanceof HttpError ? error
          : new HttpError(500, `The transcription failed${error.code ? ` (${error.code})` : ''}`, { type: 'server_error' });
        // A body not read to its end is not worth waiting for.
        const headers = { ...httpError.headers, ...(req.complete ? {} : { Connection: 'close' }) };
        if (httpError.status === 499) return res.destroy();
        sendError(res, httpError, headers);
        if (!req.complete) req.resume();
      });
    });
  // Awaited by whoever starts the server; requests meanwhile wait for it.
  ready.catch(() => {});
  server.on('close', () => {
    fs.rmSync(folder, { recursive: true, force: true });
    if (!options.context) ready.then((ctx) => ctx.release(), () => {});
  });
  server.ready = ready;
  return server;
}

module.exports = { createServer };
