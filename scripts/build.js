'use strict';
// Builds build/Release/index.node (configure once, then incremental builds).
//
//   node scripts/build.js [--portable] [--quiet] [--sanitize] [--debug]
//                         [--build-dir DIR] [-- extra CMake arguments]
//
// --portable builds for any x86-64 processor (cmake/portable.cmake) instead of
// tuning ggml for this one. --quiet prints one line per stage and writes the
// output of CMake and the compiler to <build dir>/build.log, whose path is
// printed when the build fails. The native tests are built in a clone of the
// repository only (CMakeLists.txt: the published package has no tests/).
//
// Environment: WHISPER_CPP_DIR (use your own whisper.cpp checkout),
// WHISPER_NAPI_CMAKE_ARGS (extra CMake arguments, space separated),
// WHISPER_NAPI_JOBS (parallel build jobs).

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { whisperSourceDir } = require('./whisper-sources');
const { opusSourceDir } = require('./opus-sources');

const ROOT = path.resolve(__dirname, '..');

function parseArgs(argv) {
  const opts = { sanitize: false, debug: false, portable: false, quiet: false, buildDir: null, extra: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--') { opts.extra.push(...argv.slice(i + 1)); break; }
    if (a === '--sanitize') opts.sanitize = true;
    else if (a === '--debug') opts.debug = true;
    else if (a === '--portable') opts.portable = true;
    else if (a === '--quiet') opts.quiet = true;
    else if (a === '--build-dir') opts.buildDir = argv[++i];
    else opts.extra.push(a);
  }
  if (process.env.WHISPER_NAPI_CMAKE_ARGS) {
    opts.extra.push(...process.env.WHISPER_NAPI_CMAKE_ARGS.split(/\s+/).filter(Boolean));
  }
  opts.buildDir = path.resolve(ROOT, opts.buildDir || (opts.sanitize ? 'build-asan' : 'build'));
  return opts;
}

// A failed stage: `reason` is the one sentence the user reads.
class BuildError extends Error {
  constructor(reason) {
    super(reason);
    this.reason = reason;
  }
}

class Output {
  constructor(opts) {
    this.quiet = opts.quiet;
    this.logFile = path.join(opts.buildDir, 'build.log');
    if (this.quiet) {
      fs.mkdirSync(opts.buildDir, { recursive: true });
      fs.writeFileSync(this.logFile, '');
    }
  }

  stage(text) {
    console.log(`whisper-napi: ${text}`);
    if (this.quiet) fs.appendFileSync(this.logFile, `== ${text}\n`);
  }

  // Runs a program; in quiet mode its output goes to the log. Returns its
  // exit status, or throws BuildError when it cannot be started.
  run(cmd, args, notFound) {
    if (this.quiet) fs.appendFileSync(this.logFile, `$ ${cmd} ${args.join(' ')}\n`);
    const fd = this.quiet ? fs.openSync(this.logFile, 'a') : null;
    try {
      const r = spawnSync(cmd, args, { cwd: ROOT, stdio: this.quiet ? ['ignore', fd, fd] : 'inherit' });
      if (r.error) throw new BuildError(r.error.code === 'ENOENT' ? notFound : `${cmd} could not be started: ${r.error.message}.`);
      return r.status;
    } finally {
      if (fd !== null) fs.closeSync(fd);
    }
  }

  log() {
    return this.quiet && fs.existsSync(this.logFile) ? fs.readFileSync(this.logFile, 'utf8') : '';
  }
}

function packageDir(name) {
  return path.dirname(require.resolve(`${name}/package.json`, { paths: [ROOT] }));
}

function configureArgs(opts, sourceDir) {
  const args = [
    '-S', ROOT, '-B', opts.buildDir,
    `-DCMAKE_BUILD_TYPE=${opts.debug ? 'Debug' : 'Release'}`,
    `-DWHISPER_CPP_DIR=${sourceDir}`,
    `-DNODE_API_HEADERS_DIR=${path.join(packageDir('node-api-headers'), 'include')}`,
    `-DNODE_ADDON_API_DIR=${packageDir('node-addon-api')}`,
    `-DWHISPER_NAPI_SANITIZE=${opts.sanitize ? 'ON' : 'OFF'}`,
    `-DWHISPER_NAPI_PORTABLE=${opts.portable ? 'ON' : 'OFF'}`,
  ];
  return args.concat(opts.extra);
}

// The one-sentence reason of a failed configure step, read from its output.
function configureFailure(log) {
  if (/unable to find a build program|CMAKE_MAKE_PROGRAM is not set/.test(log)) {
    return 'no build tool was found: install make (or Ninja, with CMAKE_GENERATOR=Ninja).';
  }
  if (/No CMAKE_(C|CXX)_COMPILER could be found|CMAKE_(C|CXX)_COMPILER not set|is not a full path and was not found/.test(log)) {
    return 'no C/C++ compiler was found: install a C++17 compiler (g++ 9+, clang 10+, MSVC 2019+).';
  }
  if (/CMake [0-9.]+ or higher is required/.test(log)) {
    return 'CMake is too old: install CMake 3.20 or later.';
  }
  return 'configuring with CMake failed.';
}

function build(opts, out) {
  let sourceDir;
  try {
    sourceDir = whisperSourceDir({ stage: (text) => out.stage(text), logFile: out.quiet ? out.logFile : null });
  } catch (err) {
    if (out.quiet) fs.appendFileSync(out.logFile, `${err.stack}\n`);
    throw new BuildError(`the whisper.cpp sources could not be fetched (${err.message}); ` +
      'set WHISPER_CPP_DIR to a whisper.cpp v1.9.1 source tree.');
  }
  try {
    opusSourceDir({ stage: (text) => out.stage(text), logFile: out.quiet ? out.logFile : null });
  } catch (err) {
    if (out.quiet) fs.appendFileSync(out.logFile, `${err.stack}\n`);
    throw new BuildError(`the Opus decoder's sources could not be fetched (${err.message}); ` +
      'set WHISPER_NAPI_OPUS_SOURCES to a folder holding the tarballs listed in scripts/opus-sources.js.');
  }
  const noCmake = 'CMake was not found: install CMake 3.20 or later.';
  if (out.run('cmake', ['--version'], noCmake) !== 0) throw new BuildError(noCmake);

  const args = configureArgs(opts, sourceDir);
  const stamp = path.join(opts.buildDir, '.configure-args.json');
  const previous = fs.existsSync(stamp) ? fs.readFileSync(stamp, 'utf8') : null;
  const current = JSON.stringify(args);
  if (previous !== current || !fs.existsSync(path.join(opts.buildDir, 'CMakeCache.txt'))) {
    out.stage(`configuring (${opts.portable ? 'portable' : 'tuned to this processor'}) in ${opts.buildDir}`);
    fs.rmSync(stamp, { force: true });
    if (out.run('cmake', args, noCmake) !== 0) throw new BuildError(configureFailure(out.log()));
    fs.writeFileSync(stamp, current);
  }
  const jobs = process.env.WHISPER_NAPI_JOBS || String(typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length);
  out.stage(`compiling with ${jobs} jobs`);
  const status = out.run('cmake', ['--build', opts.buildDir, '--config', opts.debug ? 'Debug' : 'Release',
    '--parallel', jobs], noCmake);
  if (status !== 0) throw new BuildError('compiling failed.');
  out.stage(`built ${path.join(opts.buildDir, 'Release', 'index.node')}`);
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const out = new Output(opts);
  try {
    build(opts, out);
  } catch (err) {
    if (!(err instanceof BuildError)) throw err;
    console.error(`whisper-napi: the build failed: ${err.reason}`);
    if (out.quiet) console.error(`whisper-napi: full log: ${out.logFile}`);
    process.exit(1);
  }
}

if (require.main === module) main();
