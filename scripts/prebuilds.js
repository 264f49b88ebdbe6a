'use strict';
// Makes the packages to publish, each a folder with its package.json under
// build-packages/, ready for `npm publish <folder>`:
//
//   whisper-napi-linux-x64/   portable Linux build (glibc), stripped
//   whisper-napi-win32-x64/   portable Windows build (MinGW cross-build), stripped
//   whisper-napi/             the main package: JavaScript, types and the sources
//                             to build from, with the platform packages as
//                             exact-version optional dependencies
//
//   node scripts/prebuilds.js [--platform linux-x64|win32-x64 ...] [--out DIR]
//                             [--cpu-variants NAME,...]
//
// Builds in build-portable/ and build-win-portable/ (incremental). Prints the
// packed and unpacked size of every package. The packages carry ggml's CPU
// backend in each of CPU_VARIANTS; --cpu-variants builds only the named ones
// (`native`: the build machine's best), for packages made only to be tested
// on this machine (scripts/test-packages.sh).

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const main = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8'));

// ggml's x86-64 CPU variants, SSE4.2 to AVX-512 and AMX, in its order
// (tests/js/prebuilds.test.js checks them against ggml's CMakeLists.txt).
const CPU_VARIANTS = ['x64', 'sse42', 'sandybridge', 'ivybridge', 'piledriver', 'haswell', 'skylakex',
  'cannonlake', 'cascadelake', 'icelake', 'cooperlake', 'zen4', 'alderlake', 'sapphirerapids'];

const PLATFORMS = {
  'linux-x64': {
    os: 'linux', cpu: 'x64', libc: 'glibc',
    buildDir: 'build-portable',
    build: [path.join(__dirname, 'build.js')],
    strip: ['strip', '--strip-unneeded'],
    library: (file) => file === 'index.node' || /^lib(whisper|ggml)[-.a-z0-9_]*\.so$/.test(file),
    description: 'Linux x86-64 (glibc)',
  },
  'win32-x64': {
    os: 'win32', cpu: 'x64',
    buildDir: 'build-win-portable',
    build: [path.join(__dirname, 'build-win.js')],
    strip: ['x86_64-w64-mingw32-strip', '--strip-unneeded'],
    library: (file) => file === 'index.node' || /^(whisper|ggml)[-.a-z0-9_]*\.dll$/.test(file),
    description: 'Windows x86-64',
  },
};

function parseArgs(argv) {
  const opts = { platforms: [], out: path.join(ROOT, 'build-packages'), cpuVariants: CPU_VARIANTS };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--platform') opts.platforms.push(argv[++i]);
    else if (argv[i] === '--out') opts.out = path.resolve(argv[++i]);
    else if (argv[i] === '--cpu-variants') opts.cpuVariants = argv[++i].split(',').filter(Boolean);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (opts.platforms.length === 0) opts.platforms = Object.keys(PLATFORMS);
  for (const p of opts.platforms) if (!PLATFORMS[p]) throw new Error(`unknown platform ${p}`);
  return opts;
}

function packageName(platform) {
  return `${main.name}-${platform}`;
}

function writeJson(file, value) {
  fs.writeFileSync(file, `${JSON.stringify(value, null, 2)}\n`);
}

// The CMake arguments of a platform's portable build.
function cmakeArgs(opts) {
  return ['-DWHISPER_NAPI_TESTS=OFF', `-DWHISPER_NAPI_CPU_VARIANTS=${opts.cpuVariants.join(';')}`];
}

function buildPlatform(platform, opts) {
  const p = PLATFORMS[platform];
  const buildDir = path.join(ROOT, p.buildDir);
  const out = opts.out;
  execFileSync(process.execPath, [...p.build, '--portable', '--quiet', '--build-dir', buildDir,
    '--', ...cmakeArgs(opts)], { stdio: 'inherit', cwd: ROOT });

  const name = packageName(platform);
  const dir = path.join(out, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const release = path.join(buildDir, 'Release');
  const files = fs.readdirSync(release).filter(p.library).sort();
  for (const file of files) {
    fs.copyFileSync(path.join(release, file), path.join(dir, file));
    execFileSync(p.strip[0], [...p.strip.slice(1), path.join(dir, file)]);
  }
  fs.copyFileSync(path.join(ROOT, 'LICENSE'), path.join(dir, 'LICENSE'));
  fs.writeFileSync(path.join(dir, 'README.md'),
    `# ${name}\n\nThe prebuilt native module of [${main.name}](https://www.npmjs.com/package/${main.name}) ` +
    `for ${p.description}, for any x86-64 processor: ggml's CPU backend comes in one library per ` +
    'feature level (SSE4.2 to AVX-512), chosen at run time. Install `' + main.name + '`, not this package.\n');
  const pkg = {
    name,
    version: main.version,
    description: `The ${main.name} native module for ${p.description}`,
    license: main.license,
    os: [p.os],
    cpu: [p.cpu],
    ...(p.libc ? { libc: [p.libc] } : {}),
    files: [...files, 'LICENSE', 'README.md'],
  };
  writeJson(path.join(dir, 'package.json'), pkg);
  return dir;
}

// The repository's own package (its `files` list), with the platform packages
// as optional dependencies of exactly this version.
function mainPackage(out) {
  const dir = path.join(out, main.name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const [info] = JSON.parse(execFileSync('npm', ['pack', '--json', '--ignore-scripts', '--pack-destination', out],
    { cwd: ROOT, encoding: 'utf8' }));
  const tarball = path.join(out, info.filename);
  execFileSync('tar', ['-xzf', tarball, '-C', dir, '--strip-components=1']);
  fs.rmSync(tarball);
  const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  pkg.optionalDependencies = Object.fromEntries(
    Object.keys(PLATFORMS).map((platform) => [packageName(platform), main.version]));
  writeJson(path.join(dir, 'package.json'), pkg);
  return dir;
}

function sizes(dir) {
  const [info] = JSON.parse(execFileSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'],
    { cwd: dir, encoding: 'utf8' }));
  const mb = (n) => `${(n / 1e6).toFixed(1)} MB`;
  return `${info.name}@${info.version}: ${info.entryCount} files, packed ${mb(info.size)}, unpacked ${mb(info.unpackedSize)}`;
}

function mainScript() {
  const opts = parseArgs(process.argv.slice(2));
  fs.mkdirSync(opts.out, { recursive: true });
  const dirs = opts.platforms.map((platform) => buildPlatform(platform, opts));
  dirs.push(mainPackage(opts.out));
  for (const dir of dirs) console.log(`${path.relative(ROOT, dir)}: ${sizes(dir)}`);
}

if (require.main === module) mainScript();

module.exports = { CPU_VARIANTS, parseArgs, cmakeArgs };
