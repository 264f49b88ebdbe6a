'use strict';
// Builds build/Release/index.node (configure once, then incremental builds).
//
//   node scripts/build.js [--sanitize] [--debug] [--build-dir DIR] [-- extra CMake arguments]
//
// Environment: WHISPER_CPP_DIR (use your own whisper.cpp checkout),
// WHISPER_NAPI_CMAKE_ARGS (extra CMake arguments, space separated),
// WHISPER_NAPI_JOBS (parallel build jobs).

const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { whisperSourceDir } = require('./whisper-sources');

const ROOT = path.resolve(__dirname, '..');

function parseArgs(argv) {
  const opts = { sanitize: false, debug: false, buildDir: null, extra: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--') { opts.extra.push(...argv.slice(i + 1)); break; }
    if (a === '--sanitize') opts.sanitize = true;
    else if (a === '--debug') opts.debug = true;
    else if (a === '--build-dir') opts.buildDir = argv[++i];
    else opts.extra.push(a);
  }
  if (process.env.WHISPER_NAPI_CMAKE_ARGS) {
    opts.extra.push(...process.env.WHISPER_NAPI_CMAKE_ARGS.split(/\s+/).filter(Boolean));
  }
  opts.buildDir = path.resolve(ROOT, opts.buildDir || (opts.sanitize ? 'build-asan' : 'build'));
  return opts;
}

function packageDir(name) {
  return path.dirname(require.resolve(`${name}/package.json`, { paths: [ROOT] }));
}

function run(cmd, args) {
  execFileSync(cmd, args, { stdio: 'inherit', cwd: ROOT });
}

function configureArgs(opts) {
  const args = [
    '-S', ROOT, '-B', opts.buildDir,
    `-DCMAKE_BUILD_TYPE=${opts.debug ? 'Debug' : 'Release'}`,
    `-DWHISPER_CPP_DIR=${whisperSourceDir()}`,
    `-DNODE_API_HEADERS_DIR=${path.join(packageDir('node-api-headers'), 'include')}`,
    `-DNODE_ADDON_API_DIR=${packageDir('node-addon-api')}`,
    `-DWHISPER_NAPI_SANITIZE=${opts.sanitize ? 'ON' : 'OFF'}`,
  ];
  return args.concat(opts.extra);
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const args = configureArgs(opts);
  const stamp = path.join(opts.buildDir, '.configure-args.json');
  const previous = fs.existsSync(stamp) ? fs.readFileSync(stamp, 'utf8') : null;
  const current = JSON.stringify(args);
  if (previous !== current || !fs.existsSync(path.join(opts.buildDir, 'CMakeCache.txt'))) {
    run('cmake', args);
    fs.writeFileSync(stamp, current);
  }
  const jobs = process.env.WHISPER_NAPI_JOBS || String(typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length);
  run('cmake', ['--build', opts.buildDir, '--config', opts.debug ? 'Debug' : 'Release', '--parallel', jobs]);
}

main();
