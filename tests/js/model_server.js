'use strict';
// A model server for the download tests, run as a child process:
//
//   node model_server.js <lifetime ms> <name=file>...
//
// listens on 127.0.0.1 (the port in the environment variable MODEL_SERVER_PORT, else a free
// one; printed as {"port"} on the first line of standard output, or
// {"error"} with the listening error's code, after which it exits) and logs every request as a JSON line { url, range,
// ifRange }. GET /<mode>/ggml-<name>.bin redirects, with the file's SHA-256
// in X-Linked-Etag as Hugging Face does, to /files/<mode>/ggml-<name>.bin,
// which serves the file with a strong ETag and Last-Modified, and honours
// Range unless If-Range names another version. Modes:
//   ok          as above (and "models", the same, as a mirror's folder would be named);
//   cut         a request without Range gets half of the file, then the
//               connection is dropped;
//   baddigest   the redirect publishes a wrong digest;
//   changed     no digest published; the first request is cut as in "cut",
//               later ones get another version of the file (one byte of its
//               first quarter changed, a new ETag and Last-Modified);
//   changeddate as "changed", with Last-Modified only (no ETag);
//   plain       no redirect: the file at once, X-Linked-Etag on that answer;
//   slow        the file in pieces of 1 MB, 100 ms apart;
//   trickle     the headers, then one byte every 200 ms.
// Unknown names get 404. The server exits by itself after its lifetime.
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');

const [lifetime, ...mappings] = process.argv.slice(2);

function version(data, date) {
  const sha256 = crypto.createHash('sha256').update(data).digest('hex');
  return { data, sha256, etag: `"${sha256.slice(0, 16)}"`, lastModified: date };
}

const files = new Map(mappings.map((m) => {
  const [name, file] = m.split('=');
  const data = fs.readFileSync(file);
  const other = Buffer.from(data);
  other[Math.floor(other.length / 4)] ^= 0xff;
  return [name, { first: version(data, 'Mon, 01 Dec 2025 10:00:00 GMT'), second: version(other, 'Tue, 02 Dec 2025 10:00:00 GMT') }];
}));
const served = new Map();

function trickle(res, data, at) {
  if (at >= data.length || res.destroyed) return res.end();
  res.write(data.subarray(at, at + 1), () => setTimeout(() => trickle(res, data, at + 1), 200));
}

function slow(res, data, at) {
  if (at >= data.length || res.destroyed) return res.end();
  res.write(data.subarray(at, at + 1e6), () => setTimeout(() => slow(res, data, at + 1e6), 100));
}

function serveFile(req, res, mode, name, entry) {
  const key = `${mode}/${name}`;
  const count = served.get(key) || 0;
  served.set(key, count + 1);
  const changing = mode === 'changed' || mode === 'changeddate';
  const current = changing && count > 0 ? entry.second : entry.first;
  const { data } = current;
  const headers = { 'Last-Modified': current.lastModified, 'Accept-Ranges': 'bytes' };
  if (mode !== 'changeddate') headers.ETag = current.etag;
  if (mode === 'plain') headers['X-Linked-Etag'] = `"${current.sha256}"`;
  const ifRange = req.headers['if-range'];
  const rangeValid = !ifRange || ifRange === headers.ETag || ifRange === headers['Last-Modified'];
  const range = rangeValid && /^bytes=(\d+)-$/.exec(req.headers.range || '');
  if (range) {
    const start = Number(range[1]);
    if (start >= data.length) {
      res.writeHead(416, { ...headers, 'Content-Range': `bytes */${data.length}` });
      return res.end();
    }
    res.writeHead(206, { ...headers, 'Content-Range': `bytes ${start}-${data.length - 1}/${data.length}`, 'Content-Length': data.length - start });
    return res.end(data.subarray(start));
  }
  res.writeHead(200, { ...headers, 'Content-Length': data.length, 'Content-Type': 'application/octet-stream' });
  if (mode === 'trickle') return trickle(res, data, 0);
  if (mode === 'slow') return slow(res, data, 0);
  if (mode !== 'cut' && !(changing && count === 0)) return res.end(data);
  res.write(data.subarray(0, Math.floor(data.length / 2)), () => setTimeout(() => res.socket.destroy(), 50));
}

const server = http.createServer((req, res) => {
  process.stdout.write(`${JSON.stringify({ url: req.url, range: req.headers.range || null, ifRange: req.headers['if-range'] || null })}\n`);
  const m = /^\/(files\/)?(ok|models|cut|baddigest|changed|changeddate|plain|slow|trickle)\/ggml-(.+)\.bin$/.exec(req.url);
  const entry = m && files.get(m[3]);
  if (!entry) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    return res.end('Entry not found');
  }
  const [, isFile, mode, name] = m;
  if (!isFile && mode !== 'plain') {
    const headers = { Location: `/files/${mode}/ggml-${name}.bin`, 'X-Linked-Size': entry.first.data.length };
    if (mode === 'ok' || mode === 'models' || mode === 'cut' || mode === 'slow' || mode === 'trickle') headers['X-Linked-Etag'] = `"${entry.first.sha256}"`;
    if (mode === 'baddigest') headers['X-Linked-Etag'] = `"${'0'.repeat(64)}"`;
    res.writeHead(302, headers);
    return res.end();
  }
  serveFile(req, res, mode, name, entry);
});

server.on('error', (error) => {
  process.stdout.write(`${JSON.stringify({ error: error.code })}\n`);
  process.exit(1);
});
server.listen(Number(process.env.MODEL_SERVER_PORT) || 0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});
setTimeout(() => process.exit(0), Number(lifetime));
