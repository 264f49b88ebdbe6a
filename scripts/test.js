'use strict';
// Runs every test: the native tests (CTest) and the JavaScript tests (node --test).
//
//   node scripts/test.js [--build-dir DIR] [--native-only | --js-only]
//
// WHISPER_NAPI_SHARED points at the folder with models/ and audio/
// (default: ../shared beside the repository).

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const args = process.argv.slice(2);
const buildDirIndex = args.indexOf('--build-dir');
const buildDir = path.resolve(ROOT, buildDirIndex >= 0 ? args[buildDirIndex + 1] : 'build');
const nativeOnly = args.includes('--native-only');
const jsOnly = args.includes('--js-only');

const env = { ...process.env };
env.WHISPER_NAPI_SHARED = env.WHISPER_NAPI_SHARED || path.resolve(ROOT, '..', 'shared');
env.WHISPER_NAPI_ADDON = env.WHISPER_NAPI_ADDON || path.join(buildDir, 'Release', 'index.node');

function run(cmd, cmdArgs, options = {}) {
  const r = spawnSync(cmd, cmdArgs, { stdio: 'inherit', cwd: ROOT, env, ...options });
  if (r.error) throw r.error;
  return r.status === 0;
}

let ok = true;
if (!jsOnly) {
  if (!fs.existsSync(path.join(buildDir, 'CTestTestfile.cmake'))) {
    console.error(`no native tests in ${buildDir}: run npm run build first`);
    process.exit(1);
  }
  const jobs = String(Math.max(1, require('os').cpus().length));
  ok = run('ctest', ['--test-dir', buildDir, '--output-on-failure', '-j', jobs]) && ok;
}
if (!nativeOnly) {
  const testDir = path.join(ROOT, 'tests', 'js');
  const files = fs.readdirSync(testDir).filter((f) => f.endsWith('.test.js')).sort()
    .map((f) => path.join('tests', 'js', f));
  ok = run(process.execPath, ['--expose-gc', '--test', '--test-concurrency=4', ...files]) && ok;
}
process.exit(ok ? 0 : 1);
