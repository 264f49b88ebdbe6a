'use strict';
// A multipart/form-data request body read with busboy: the fields, and the
// "file" part streamed to a file of the server's own temporary folder under a
// random name (the client's file name is never used on disk), its size
// bounded while it arrives.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const busboy = require('busboy');
const { HttpError, badRequest } = require('./errors');

const MAX_FIELDS = 32;
const MAX_FIELD_BYTES = 64 * 1024;

// Resolves with { fields, file } once the body is read, `file` null when the
// request had none. A failure removes what was written; so does `cleanup`,
// which the caller runs once the request has ended, however it ended, and
// before an error answer.
function readUpload(req, { folder, maxBytes, idleMs = 0 }) {
  const target = path.join(folder, `upload-${crypto.randomBytes(12).toString('hex')}`);
  let out = null;
  let over = false;
  // The file may still be opening or being written: it goes once its
  // stream has closed. No file is begun after this.
  // Resolves once the file is gone.
  const cleanup = () => {
    over = true;
    if (!out) return Promise.resolve();
    const remove = () => fs.rmSync(target, { force: true });
    if (out.closed) return Promise.resolve(remove());
    return new Promise((resolve) => {
      out.once('close', () => resolve(remove()));
      out.destroy();
    });
  };
  const socket = req.socket;
  let stalled = () => {};
  const promise = new Promise((resolve, reject) => {
    let parser;
    try {
      parser = busboy({
        headers: req.headers,
        limits: { fields: MAX_FIELDS, fieldSize: MAX_FIELD_BYTES, files: 1, fileSize: maxBytes, parts: MAX_FIELDS + 1 },
      });
    } catch (error) {
      reject(badRequest(`Expected a multipart/form-data body: ${error.message}`));
      return;
    }
    const fields = {};
    let file = null;
    let failed = null;
    let pendingFile = null;
    const fail = (error) => {
      if (failed) return;
      failed = error;
      req.unpipe(parser);
      req.resume();
      reject(error);
    };
    parser.on('field', (name, value, info) => {
      if (info.valueTruncated) return fail(badRequest(`The field ${name} is too long`, name));
      if (name.endsWith('[]')) (fields[name.slice(0, -2)] ||= []).push(value);
      else fields[name] = value;
    });
    parser.on('file', (name, stream, info) => {
      if (over || failed) return stream.resume();
      if (name !== 'file' || file) {
        stream.resume();
        return fail(badRequest(`Unexpected file field "${name}"`, name));
      }
      out = fs.createWriteStream(target, { flags: 'wx', mode: 0o600 });
      file = { path: target, name: info.filename || 'audio', size: 0, type: info.mimeType };
      stream.on('data', (chunk) => { file.size += chunk.length; });
      stream.on('limit', () => {
        fail(new HttpError(413, `The file is larger than the limit of ${Math.round(maxBytes / 1048576)} MB`,
          { param: 'file', code: 'file_too_large' }));
      });
      pendingFile = new Promise((done, error) => {
        out.on('finish', done);
        out.on('error', error);
      });
      // Awaited only when the body is read to its end; an upload given up
      // earlier (its stream destroyed by cleanup) has nobody to tell.
      pendingFile.catch(() => {});
      stream.pipe(out);
    });
    parser.on('filesLimit', () => fail(badRequest('Only one file per request', 'file')));
    parser.on('fieldsLimit', () => fail(badRequest('Too many fields')));
    parser.on('partsLimit', () => fail(badRequest('Too many parts')));
    parser.on('error', (error) => fail(badRequest(`Malformed multipart body: ${error.message}`)));
    parser.on('close', () => {
      if (failed) return;
      Promise.resolve(pendingFile).then(() => resolve({ fields, file }), (error) => fail(error));
    });
    req.on('aborted', () => fail(new HttpError(499, 'The client closed the request')));
    // An upload that stalls is dropped rather than waited for.
    stalled = () => {
      fail(new HttpError(408, `Nothing of the upload came for ${idleMs / 1000} s`, { code: 'request_timeout' }));
    };
    // The request's own 'timeout' listener, unlike one on the socket, keeps
    // the HTTP server from destroying the socket before the answer.
    if (idleMs > 0) {
      req.setTimeout(idleMs);
      req.once('timeout', stalled);
    }
    req.pipe(parser);
  });
  promise.finally(() => {
    req.off('timeout', stalled);
    if (idleMs > 0 && !socket.destroyed) socket.setTimeout(0);
  }).catch(() => {});
  promise.catch(cleanup);
  return { promise, cleanup };
}

module.exports = { readUpload };
