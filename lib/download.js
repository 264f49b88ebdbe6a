'use strict';
// Model downloads: redirects followed, an interrupted download resumed with
// a Range request, the file kept under a ".part" name until it is complete,
// matches its SHA-256 digest and passes the module's model check.
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');

const MAX_REDIRECTS = 10;
const IDLE_TIMEOUT_MS = 60000;

// The digest a large-file redirect publishes (Hugging Face's X-Linked-Etag).
function linkedDigest(headers) {
  const etag = headers['x-linked-etag'];
  if (!etag) return null;
  const hex = String(etag).replace(/^W\//, '').replace(/"/g, '').toLowerCase();
  return /^[0-9a-f]{64}$/.test(hex) ? hex : null;
}

// GET url following redirects: { response, url, digest }.
function request(url, headers, signal, redirects = 0, digest = null) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const client = target.protocol === 'https:' ? https : target.protocol === 'http:' ? http : null;
    if (!client) return reject(new Error(`Unsupported address ${url}`));
    const req = client.get(target, { headers, signal }, (response) => {
      const found = linkedDigest(response.headers) || digest;
      if ([301, 302, 303, 307, 308].includes(response.statusCode) && response.headers.location) {
        response.resume();
        if (redirects >= MAX_REDIRECTS) return reject(new Error(`Too many redirects from ${url}`));
        const next = new URL(response.headers.location, target).toString();
        return resolve(request(next, headers, signal, redirects + 1, found));
      }
      resolve({ response, url, digest: found });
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

// Appends (or writes from the start) the body to `part`; resolves when the
// body is complete, rejects when the connection ends early (the part kept
// for a resumed download) or the file cannot be written.
function receive(response, part, append, start, total, onProgress) {
  return new Promise((resolve, reject) => {
    const out = fs.createWriteStream(part, { flags: append ? 'a' : 'w' });
    let received = start;
    let writeError = null;
    let cut = false;
    const stop = () => {
      response.destroy();
      out.end();
    };
    response.on('data', (chunk) => {
      received += chunk.length;
      if (onProgress) onProgress(received, total);
      if (!out.write(chunk)) {
        response.pause();
        out.once('drain', () => response.resume());
      }
    });
    response.on('end', () => {
      cut = total !== null && received < total;
      stop();
    });
    response.on('aborted', () => { cut = true; stop(); });
    response.on('error', () => { cut = true; stop(); });
    out.on('error', (error) => { writeError = error; stop(); });
    out.on('close', () => {
      if (writeError) return reject(writeError);
      if (!cut) return resolve(received);
      reject(new Error(`The download stopped after ${received} of ${total === null ? 'an unknown number of' : total} bytes; ` +
        'the same command resumes it'));
    });
  });
}

// Downloads `url` to `dest`. options: sha256 (expected digest, else the one
// the server publishes), check(file) (throws for a file that is no usable
// model), onProgress(received, total), signal. Resolves with { path, size, sha256 }.
async function downloadFile(url, dest, { sha256, check, onProgress, signal } = {}) {
  const part = `${dest}.part`;
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  let start = fileSize(part);
  const { response, digest } = await request(url, start > 0 ? { Range: `bytes=${start}-` } : {}, signal);
  const status = response.statusCode;
  let total = null;
  let append = false;
  if (status === 206) {
    const range = /^bytes (\d+)-\d+\/(\d+|\*)$/.exec(response.headers['content-range'] || '');
    if (!range || Number(range[1]) !== start) {
      response.resume();
      fs.rmSync(part, { force: true });
      throw new Error(`The server answered the resumed download of ${url} with the wrong range; the same command starts it afresh`);
    }
    append = true;
    total = range[2] === '*' ? null : Number(range[2]);
  } else if (status === 416 && start > 0) {
    // Everything was received before; the checks below decide.
    response.resume();
    total = start;
    append = true;
  } else if (status === 200) {
    start = 0;
    total = response.headers['content-length'] !== undefined ? Number(response.headers['content-length']) : null;
  } else {
    response.resume();
    throw new Error(`Downloading ${url} failed: HTTP ${status} ${response.statusMessage || ''}`.trim());
  }
  if (status !== 416) await receive(response, part, append, start, total, onProgress);

  const expected = (sha256 || digest || '').toLowerCase();
  const actual = await sha256Of(part);
  if (expected && actual !== expected) {
    fs.rmSync(part, { force: true });
    throw new Error(`The downloaded file's SHA-256 is ${actual}, not the published ${expected}; it was removed`);
  }
  try {
    if (check) await check(part);
  } catch (error) {
    fs.rmSync(part, { force: true });
    throw new Error('The downloaded file is not a usable model; it was removed', { cause: error });
  }
  fs.renameSync(part, dest);
  return { path: dest, size: fileSize(dest), sha256: actual, verified: Boolean(expected) };
}

module.exports = { downloadFile };
