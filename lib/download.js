'use strict';
// Model downloads: redirects followed; the file kept under a ".part" name
// until it is complete, matches its SHA-256 digest and passes the module's
// model check; one download of a file at a time (a ".lock" beside it); an
// interrupted download resumed with a Range request that holds, in If-Range,
// the validator (strong ETag, else Last-Modified) of the answer it began
// with, so that a file changed on the server in between is fetched anew
// rather than spliced; a server that sends too little too slowly given up.
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const os = require('os');
const path = require('path');

const MAX_REDIRECTS = 10;
const IDLE_TIMEOUT_MS = 60000;
// Less than MIN_RATE bytes per second over a whole RATE_WINDOW_MS ends the download.
const MIN_RATE = 10000;
const RATE_WINDOW_MS = 30000;

// `url` with its credentials masked, for messages.
function displayUrl(url) {
  try {
    const shown = new URL(url);
    if (!shown.username && !shown.password) return url;
    shown.username = '***';
    shown.password = '';
    return shown.toString();
  } catch {
    return url;
  }
}

// The digest a large-file redirect publishes (Hugging Face's X-Linked-Etag);
// the answer that carries the file itself vouches for nothing.
function linkedDigest(headers) {
  const etag = headers['x-linked-etag'];
  if (!etag) return null;
  const hex = String(etag).replace(/^W\//, '').replace(/"/g, '').toLowerCase();
  return /^[0-9a-f]{64}$/.test(hex) ? hex : null;
}

// What identifies the version of the file an answer carries, for If-Range:
// a strong ETag, else Last-Modified; null when there is neither.
function validatorOf(headers) {
  const etag = headers.etag;
  if (etag && !/^W\//.test(etag)) return etag;
  return headers['last-modified'] || null;
}

// GET url following redirects: { response, url, digest }.
function request(url, headers, signal, redirects = 0, digest = null) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const client = target.protocol === 'https:' ? https : target.protocol === 'http:' ? http : null;
    if (!client) return reject(new Error(`Unsupported address ${displayUrl(url)}`));
    const req = client.get(target, { headers, signal }, (response) => {
      if ([301, 302, 303, 307, 308].includes(response.statusCode) && response.headers.location) {
        response.resume();
        if (redirects >= MAX_REDIRECTS) return reject(new Error(`Too many redirects from ${displayUrl(url)}`));
        const next = new URL(response.headers.location, target).toString();
        return resolve(request(next, headers, signal, redirects + 1, linkedDigest(response.headers) || digest));
      }
      resolve({ response, url, digest });
    });
    req.setTimeout(IDLE_TIMEOUT_MS, () => req.destroy(new Error(`No answer from ${target.host} for ${IDLE_TIMEOUT_MS / 1000} s`)));
    req.on('error', reject);
  });
}

function fileSize(file) {
  try {
    return fs.statSync(file).size;
  } catch (error) {
    if (error.code === 'ENOENT') return 0;
    throw error;
  }
}

async function sha256Of(file) {
  const hash = crypto.createHash('sha256');
  for await (const chunk of fs.createReadStream(file)) hash.update(chunk);
  return hash.digest('hex');
}

// The lock that keeps a second download of `dest` (another terminal, another
// program) from working on the same ".part": a file created exclusively,
// holding the owner's process id and host. A lock whose process has ended on
// this host is stale and taken over. Returns the function that releases it.
function lock(dest) {
  const file = `${dest}.lock`;
  const mine = `${process.pid} ${os.hostname()}\n`;
  for (let attempt = 0; ; attempt++) {
    try {
      fs.writeFileSync(file, mine, { flag: 'wx' });
      return { file, release: () => { if (readText(file) === mine) fs.rmSync(file, { force: true }); } };
    } catch (error) {
      if (error.code !== 'EEXIST' || attempt >= 2) throw error;
    }
    const [pid, host] = (readText(file) || '').trim().split(' ');
    if (host === os.hostname() && Number(pid) > 0 && !processRuns(Number(pid))) {
      fs.rmSync(file, { force: true });
      continue;
    }
    const owner = Number(pid) > 0 ? ` (process ${pid}${host && host !== os.hostname() ? ` on ${host}` : ''})` : '';
    const error = new Error(`Another download of ${path.basename(dest)} into ${path.dirname(dest)} is running${owner}; ` +
      `wait for it to end (or, if none runs, remove ${file})`);
    error.code = 'EDOWNLOADRUNNING';
    throw error;
  }
}

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

function processRuns(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

// The validator the ".part" was begun with (kept beside it), or null.
function readValidator(meta) {
  try {
    const { validator } = JSON.parse(fs.readFileSync(meta, 'utf8'));
    return typeof validator === 'string' && validator ? validator : null;
  } catch {
    return null;
  }
}

function removePart(part) {
  fs.rmSync(part, { force: true });
  fs.rmSync(`${part}.json`, { force: true });
}

const DISK_FULL = new Set(['ENOSPC', 'EDQUOT', 'EFBIG']);

// Appends (or writes from the start) the body to `part`; resolves when the
// body is complete, rejects when the connection ends early or is too slow
// (the part kept for a resumed download) or the file cannot be written.
function receive(response, part, { append, start, total, onProgress, minRate, rateWindowMs }) {
  return new Promise((resolve, reject) => {
    const out = fs.createWriteStream(part, { flags: append ? 'a' : 'w' });
    let received = start;
    let writeError = null;
    let cut = false;
    // Why the download was given up, when it was.
    let reason = null;
    const stop = () => {
      clearInterval(watch);
      response.destroy();
      out.end();
    };
    // Bytes received since the last look, at most one window ago.
    let windowStart = received;
    const watch = minRate > 0 ? setInterval(() => {
      const got = received - windowStart;
      windowStart = received;
      if (got < (minRate * rateWindowMs) / 1000) {
        cut = true;
        reason = `The server sent ${got} bytes in ${rateWindowMs / 1000} s, less than the minimum of ${minRate} bytes per second`;
        stop();
      }
    }, rateWindowMs) : null;
    response.on('data', (chunk) => {
      received += chunk.length;
      if (onProgress) onProgress(received, total);
      if (!out.write(chunk)) {
        response.pause();
        out.once('drain', () => response.resume());
      }
    });
    response.on('end', () => {
      if (total !== null && received < total) cut = true;
      stop();
    });
    response.on('aborted', () => { cut = true; stop(); });
    response.on('error', () => { cut = true; stop(); });
    out.on('error', (error) => { writeError = error; stop(); });
    out.on('close', () => {
      clearInterval(watch);
      if (writeError) return reject(writeError);
      if (!cut) return resolve(received);
      const stopped = `after ${received} of ${total === null ? 'an unknown number of' : total} bytes; ` +
        'the same command resumes it';
      reject(new Error(reason ? `${reason}: the download stopped ${stopped}` : `The download stopped ${stopped}`));
    });
  });
}

// One request for the rest of `part` (all of it when it is empty or its
// version is unknown), written to it. Resolves with { total, digest }, or
// with { again: true } when the part has to be begun afresh.
async function fetchInto(url, part, { signal, onProgress, minRate, rateWindowMs }) {
  const meta = `${part}.json`;
  let start = fileSize(part);
  const validator = start > 0 ? readValidator(meta) : null;
  // A part of unknown version cannot be resumed safely.
  if (start > 0 && !validator) {
    removePart(part);
    start = 0;
  }
  const headers = start > 0 ? { Range: `bytes=${start}-`, 'If-Range': validator } : {};
  const { response, digest } = await request(url, headers, signal);
  const status = response.statusCode;
  const shown = displayUrl(url);
  if (status === 206) {
    const range = /^bytes (\d+)-\d+\/(\d+|\*)$/.exec(response.headers['content-range'] || '');
    // The version of the rest, where the server names it the same way.
    const answered = validator.startsWith('"') ? response.headers.etag : response.headers['last-modified'];
    if (!range || Number(range[1]) !== start || (answered && answered !== validator)) {
      response.resume();
      removePart(part);
      return { again: true };
    }
    const total = range[2] === '*' ? null : Number(range[2]);
    await receive(response, part, { append: true, start, total, onProgress, minRate, rateWindowMs });
    return { total, digest };
  }
  if (status === 416 && start > 0) {
    // Everything was received before, when the size the server gives is the
    // part's: the checks after the download decide.
    response.resume();
    const range = /^bytes \*\/(\d+)$/.exec(response.headers['content-range'] || '');
    if (range && Number(range[1]) === start) return { total: start, digest };
    removePart(part);
    return { again: true };
  }
  if (status === 200) {
    // The whole file: a new version, or a server without ranges. Begun afresh.
    const total = response.headers['content-length'] !== undefined ? Number(response.headers['content-length']) : null;
    const version = validatorOf(response.headers);
    if (version) fs.writeFileSync(meta, `${JSON.stringify({ validator: version })}\n`);
    else fs.rmSync(meta, { force: true });
    await receive(response, part, { append: false, start: 0, total, onProgress, minRate, rateWindowMs });
    return { total, digest };
  }
  response.resume();
  const error = new Error(`Downloading ${shown} failed: HTTP ${status} ${response.statusMessage || ''}`.trim());
  error.status = status;
  throw error;
}

// Downloads `url` to `dest`. options: sha256 (expected digest, else the one
// a redirect publishes), check(file) (throws for a file that is no usable
// model), onProgress(received, total), signal, minRate (bytes per second,
// 0 for none) and rateWindowMs. Resolves with { path, size, sha256, verified }:
// verified is true only when a digest was compared.
async function downloadFile(url, dest, options = {}) {
  const { sha256, check, onProgress, signal, minRate = MIN_RATE, rateWindowMs = RATE_WINDOW_MS } = options;
  const part = `${dest}.part`;
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  const held = lock(dest);
  try {
    let fetched;
    for (let attempt = 0; attempt < 3; attempt++) {
      try {
        fetched = await fetchInto(url, part, { signal, onProgress, minRate, rateWindowMs });
      } catch (error) {
        if (DISK_FULL.has(error.code)) {
          removePart(part);
          throw new Error(`There is no room for ${path.basename(dest)} in ${path.dirname(dest)}; the partial file was removed`, { cause: error });
        }
        throw error;
      }
      if (!fetched.again) break;
    }
    if (fetched.again) throw new Error(`The server keeps answering the resumed download of ${displayUrl(url)} with another range`);

    const expected = (sha256 || fetched.digest || '').toLowerCase();
    const actual = await sha256Of(part);
    if (expected && actual !== expected) {
      removePart(part);
      throw new Error(`The downloaded file's SHA-256 is ${actual}, not the published ${expected}; it was removed`);
    }
    try {
      if (check) await check(part);
    } catch (error) {
      removePart(part);
      throw new Error('The downloaded file is not a usable model; it was removed', { cause: error });
    }
    fs.renameSync(part, dest);
    fs.rmSync(`${part}.json`, { force: true });
    return { path: dest, size: fileSize(dest), sha256: actual, verified: Boolean(expected) };
  } finally {
    held.release();
  }
}

module.exports = { downloadFile, displayUrl, MIN_RATE, RATE_WINDOW_MS };
