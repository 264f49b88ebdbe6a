'use strict';
// The package's install step. Nothing to do when the prebuilt binary of the
// platform's package loads (tried in a child process, so that a binary that
// crashes or does not link cannot take npm down); otherwise, or with
// `npm install --build-from-source`, the module is built from source
// (scripts/build.js, quiet: one line per stage, the full log in a file).

const path = require('path');
const { spawnSync } = require('child_process');
const { platformPackage, prebuiltPath } = require('../lib/binding');

function prebuiltLoads(file) {
  const r = spawnSync(process.execPath, ['-e', 'require(process.argv[1])', file],
    { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
  if (r.status === 0) return { ok: true };
  const text = (r.stderr || '').split('\n').find((line) => /Error|error/.test(line));
  return { ok: false, why: (text || `exit status ${r.status}, signal ${r.signal}`).trim() };
}

// An npm flag (`--build-from-source`) reaches scripts as npm_config_<name>.
function flag(name) {
  const value = process.env[`npm_config_${name}`];
  return value !== undefined && value !== '' && value !== 'false';
}

function main() {
  if (flag('build_from_source')) {
    console.log('whisper-napi: building from source (--build-from-source)');
  } else {
    const name = platformPackage();
    const file = prebuiltPath();
    if (file) {
      const result = prebuiltLoads(file);
      if (result.ok) {
        console.log(`whisper-napi: using the prebuilt binary of ${name}`);
        return;
      }
      console.log(`whisper-napi: the prebuilt binary of ${name} does not load here (${result.why}); building from source`);
    } else if (name) {
      console.log(`whisper-napi: ${name} is not installed; building from source`);
    } else {
      console.log(`whisper-napi: no prebuilt binary for ${process.platform}-${process.arch}; building from source`);
    }
  }
  const args = [path.join(__dirname, 'build.js'), '--quiet'];
  if (flag('portable')) args.push('--portable');
  const r = spawnSync(process.execPath, args, { stdio: 'inherit' });
  process.exit(r.status === null ? 1 : r.status);
}

main();
