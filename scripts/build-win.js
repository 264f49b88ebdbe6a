'use strict';
// Cross-builds the Windows x86-64 module, build-win/Release/index.node, with
// the mingw-w64 toolchain (Debian: apt-get install g++-mingw-w64-x86-64-posix).
//
//   node scripts/build-win.js [--build-dir DIR] [-- extra CMake arguments]
//
// Everything else is as for scripts/build.js, which does the work.

const path = require('path');
const { execFileSync, spawnSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const TOOLCHAIN = path.join(ROOT, 'cmake', 'mingw-w64-x86_64.cmake');
const COMPILER = 'x86_64-w64-mingw32-g++-posix';

function haveCompiler() {
  const r = spawnSync(COMPILER, ['--version'], { stdio: 'ignore' });
  return !r.error && r.status === 0;
}

function main() {
  if (!haveCompiler()) {
    console.error(`${COMPILER} not found: install the mingw-w64 cross compiler ` +
      '(Debian/Ubuntu: apt-get install g++-mingw-w64-x86-64-posix)');
    process.exit(1);
  }
  const argv = process.argv.slice(2);
  const split = argv.indexOf('--');
  const own = split >= 0 ? argv.slice(0, split) : argv;
  const extra = split >= 0 ? argv.slice(split + 1) : [];
  const args = [path.join(__dirname, 'build.js')];
  if (!own.includes('--build-dir')) args.push('--build-dir', 'build-win');
  args.push(...own, '--',
    `-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}`,
    ...extra);
  execFileSync(process.execPath, args, { stdio: 'inherit', cwd: ROOT });
}

main();
