'use strict';
// A model server for the download tests, run as a child process:
//
//   node model_server.js <lifetime ms> <name=file>...
//
// listens on 127.0.0.1 (the port in the environment variable MODEL_SERVER_PORT, else a free
// one; printed as {"port"} on the first line of standard output, or
// {"error"} with the listening error's code, after which it exits) and logs
// every request as a JSON line. GET
// /<mode>/ggml-<name>.bin redirects, with the file's SHA-256 in X-Linked-Etag
// as Hugging Face does, to /files/<mode>/ggml-<name>.bin, which serves the
// file with Range support. Modes: "ok" (and "models", the same, as a mirror's
// folder would be named); "cut" (a request without Range gets
// half of the file and then the connection is dropped); "baddigest" (the
// redirect publishes a wrong digest). Unknown names get 404. The server exits
// by itself after its lifetime.
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');

const [lifetime, ...mappings] = process.argv.slice(2);
const files = new Map(mappings.map((m) => {
  const [name, file] = m.split('=');
  const data = fs.readFileSync(file);
  return [name, { data, sha256: crypto.createHash('sha256').update(data).digest('hex') }];
}));

const server = http.createServer((req, res) => {
  process.stdout.write(`${JSON.stringify({ url: req.url, range: req.headers.range || null })}\n`);
  const m = /^\/(files\/)?(ok|models|cut|baddigest)\/ggml-(.+)\.bin$/.exec(req.url);
  const entry = m && files.get(m[3]);
  if (!entry) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    return res.end('Entry not found');
  }
  const [, isFile, mode, name] = m;
  if (!isFile) {
    const digest = mode === 'baddigest' ? '0'.repeat(64) : entry.sha256;
    res.writeHead(302, { Location: `/files/${mode}/ggml-${name}.bin`, 'X-Linked-Etag': `"${digest}"`, 'X-Linked-Size': entry.data.length });
    return res.end();
  }
  const { data } = entry;
  const range = /^bytes=(\d+)-$/.exec(req.headers.range || '');
  if (range) {
    const start = Number(range[1]);
    if (start >= data.length) {
      res.writeHead(416, { 'Content-Range': `bytes */${data.length}` });
      return res.end();
    }
    res.writeHead(206, { 'Content-Range': `bytes ${start}-${data.length - 1}/${data.length}`, 'Content-Length': data.length - start });
    return res.end(data.subarray(start));
  }
  res.writeHead(200, { 'Content-Length': data.length, 'Content-Type': 'application/octet-stream' });
  if (mode !== 'cut') return res.end(data);
  res.write(data.subarray(0, Math.floor(data.length / 2)), () => setTimeout(() => res.socket.destroy(), 50));
});

server.on('error', (error) => {
  process.stdout.write(`${JSON.stringify({ error: error.code })}\n`);
  process.exit(1);
});
server.listen(Number(process.env.MODEL_SERVER_PORT) || 0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});
setTimeout(() => process.exit(0), Number(lifetime));
