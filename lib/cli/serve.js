'use strict';
// whisper-napi serve --model <path|name>: a local server that speaks
// OpenAI's audio API (lib/server), until Ctrl-C or SIGTERM.
const { createServer } = require('../server');
const { resolveModel } = require('../models');
const { UsageError, numberOption } = require('./args');
const { setStop, unstoppable } = require('./interrupt');

const options = [
  { name: 'model', short: 'm', value: '<path|name>', help: 'model file, or the name of a downloaded model' },
  { name: 'host', value: '<address>', help: 'address to listen on (127.0.0.1: this machine only)' },
  { name: 'port', value: '<n>', help: 'port to listen on (8080; 0: any free port)' },
  { name: 'jobs', short: 'j', value: '<n>', help: 'transcriptions run side by side on the one model (1)' },
  { name: 'threads', short: 't', value: '<n>', help: 'processor threads of each transcription (min(4, processors))' },
  { name: 'max-queue', value: '<n>', help: 'requests that may wait for a job; more get 429 (16)' },
  { name: 'api-key', value: '<key>', help: 'require "Authorization: Bearer <key>" (also WHISPER_NAPI_API_KEY)' },
  { name: 'max-upload-mb', value: '<n>', help: 'largest upload in MB; larger ones get 413 (100)' },
  { name: 'vad-model', value: '<path|name>', help: 'decode only the speech found by this VAD model' },
  { name: 'gpu', negatable: true, help: 'use a GPU when there is one (on)' },
];

const usage = `Usage: whisper-napi serve --model <path|name> [options]

Serves OpenAI's audio API on one loaded model: POST /v1/audio/transcriptions
and /v1/audio/translations, GET /v1/models and GET /health. Listens on
127.0.0.1 (this machine only) unless --host says otherwise. SIGTERM finishes
the requests under way, then ends; Ctrl-C cancels them and ends at once.
`;

async function run(values, positionals, io) {
  if (positionals.length > 0) throw new UsageError(`unexpected argument "${positionals[0]}"`);
  if (!values.model) throw new UsageError('--model is required');
  const host = values.host || '127.0.0.1';
  const port = numberOption(values, 'port', { integer: true, min: 0 }) ?? 8080;
  if (port > 65535) throw new UsageError('--port expects a port number up to 65535');
  const jobs = numberOption(values, 'jobs', { integer: true, min: 1 }) ?? 1;
  const threads = numberOption(values, 'threads', { integer: true, min: 1 });
  const maxQueue = numberOption(values, 'max-queue', { integer: true, min: 0 }) ?? 16;
  const maxUploadMb = numberOption(values, 'max-upload-mb', { min: 0.001 }) ?? 100;
  const apiKey = values['api-key'] || process.env.WHISPER_NAPI_API_KEY || undefined;
  const modelPath = resolveModel(values.model);
  const vadModel = values['vad-model'] ? resolveModel(values['vad-model']) : undefined;
  const gpu = values.gpu ? true : values['no-gpu'] ? false : undefined;

  const server = createServer({ model: modelPath, jobs, maxQueue, maxUploadMb, apiKey, vadModel, useGpu: gpu, threads });
  try {
    // Nothing to stop while the model loads: Ctrl-C ends the process at once.
    await unstoppable(server.ready);
  } catch (error) {
    throw new Error(`Cannot load the model ${modelPath}`, { cause: error });
  }
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const address = server.address();
  const shown = address.family === 'IPv6' ? `[${address.address}]` : address.address;
  const local = ['127.0.0.1', 'localhost', '::1'].includes(host) || host.startsWith('127.');
  const reach = local ? 'this machine only' : 'reachable from other machines';
  io.stderr.write(`whisper-napi: serving ${modelPath} on http://${shown}:${address.port} (${reach}; ${jobs} job${jobs > 1 ? 's' : ''}` +
    `${apiKey ? ', API key required' : ''})\n`);

  // SIGTERM (a service manager, a container's stop): takes no new connection,
  // finishes the requests under way, then ends with status 0. Ctrl-C
  // (SIGINT): closes every connection, which stops the transcriptions under
  // way; the process then ends by SIGINT (interrupt.js), within its grace time.
  await new Promise((resolve) => {
    const finish = () => {
      process.off('SIGTERM', finish);
      setStop(null);
      io.stderr.write('whisper-napi: stopping: finishing the requests under way\n');
      server.close(resolve);
      server.closeIdleConnections();
    };
    process.on('SIGTERM', finish);
    setStop(() => {
      process.off('SIGTERM', finish);
      io.stderr.write('whisper-napi: stopping: cancelling the requests under way\n');
      server.close(resolve);
      server.closeAllConnections();
    });
  });
  return 0;
}

module.exports = { name: 'serve', summary: 'serve OpenAI\'s audio API on a local port', usage, options, run };
