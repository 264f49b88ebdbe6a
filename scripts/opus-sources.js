'use strict';
// Fetches the sources of the Opus decoder the module links statically:
// libopus, libogg and opusfile, the upstream release tarballs as Debian ships
// them in its source packages (the ".orig" tarballs: no Debian patches),
// each checked against the sha256 pinned below and unpacked under deps/.
//
// Where they come from, in this order:
// - the folder named by WHISPER_NAPI_OPUS_SOURCES (or the npm setting
//   `whisper_napi_opus_sources`) holding the three tarballs under their
//   file names below, for machines without Debian's archive;
// - Debian's archive, through apt-get with a private state under
//   deps/apt/: source entries made from the Debian entries of the system's
//   own apt configuration, so nothing of the system's apt state changes.

const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const ROOT = path.resolve(__dirname, '..');
const DEPS = path.join(ROOT, 'deps');

const SOURCES = [
  { pkg: 'opus', dir: 'opus', file: 'opus_1.3.1.orig.tar.gz',
    sha256: '65b58e1e25b2a114157014736a3d9dfeaad8d41be1c8179866f144a2fb44ff9d' },
  { pkg: 'libogg', dir: 'libogg', file: 'libogg_1.3.5.orig.tar.xz',
    sha256: 'c4d91be36fc8e54deae7575241e03f4211eb102afb3fc0775fbbc1b740016705' },
  { pkg: 'opusfile', dir: 'opusfile', file: 'opusfile_0.12.orig.tar.gz',
    sha256: '118d8601c12dd6a44f52423e68ca9083cc9f2bfe72da7a8c1acb22a80ae3550b' },
];

const MARKER = '.whisper-napi-source';

function sha256Of(file) {
  return crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

function isCurrent(source) {
  const marker = path.join(DEPS, source.dir, MARKER);
  return fs.existsSync(marker) && fs.readFileSync(marker, 'utf8') === `${source.file} ${source.sha256}\n`;
}

// The system's Debian entries ("deb" lines and deb822 stanzas whose
// components include main), as "deb-src" lines for the release itself.
function debianSourceLines() {
  const release = (fs.readFileSync('/etc/os-release', 'utf8').match(/^VERSION_CODENAME=(\S+)$/m) || [])[1];
  if (!release) throw new Error('no VERSION_CODENAME in /etc/os-release: not a Debian system');
  const entries = [];
  const lists = ['/etc/apt/sources.list'];
  const partsDir = '/etc/apt/sources.list.d';
  if (fs.existsSync(partsDir)) {
    for (const name of fs.readdirSync(partsDir)) {
      if (name.endsWith('.list') || name.endsWith('.sources')) lists.push(path.join(partsDir, name));
    }
  }
  for (const list of lists) {
    if (!fs.existsSync(list)) continue;
    const text = fs.readFileSync(list, 'utf8');
    if (list.endsWith('.sources')) {
      for (const stanza of text.split(/\n\s*\n/)) {
        const field = (name) => ((stanza.match(new RegExp(`^${name}:\\s*(.*)$`, 'mi')) || [])[1] || '').trim();
        if (!field('Types').split(/\s+/).includes('deb')) continue;
        if (!field('Components').split(/\s+/).includes('main')) continue;
        if (!field('Suites').split(/\s+/).includes(release)) continue;
        const signed = field('Signed-By');
        for (const uri of field('URIs').split(/\s+/).filter(Boolean)) entries.push({ uri, signed });
      }
    } else {
      for (const line of text.split('\n')) {
        const m = line.match(/^\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)$/);
        if (!m || m[3] !== release || !m[4].split(/\s+/).includes('main')) continue;
        const signed = ((m[1] || '').match(/signed-by=(\S+?)[\s\]]/) || [])[1] || '';
        entries.push({ uri: m[2], signed });
      }
    }
  }
  if (entries.length === 0) throw new Error(`no Debian archive for ${release} in the apt configuration`);
  return entries.map(({ uri, signed }) =>
    `deb-src ${signed ? `[signed-by=${signed}] ` : ''}${uri} ${release} main`);
}

function aptOptions(state) {
  return [
    '-o', `Dir::Etc::SourceList=${path.join(state, 'sources.list')}`,
    '-o', 'Dir::Etc::SourceParts=-',
    '-o', `Dir::State::Lists=${path.join(state, 'lists')}`,
    '-o', `Dir::Cache=${path.join(state, 'cache')}`,
    '-o', 'Debug::NoLocking=1',
    '-o', `APT::Sandbox::User=${os.userInfo().username}`,
    '-qq',
  ];
}

// Downloads the source packages into `into`; returns nothing, the tarballs
// are looked up by name afterwards.
function fetchFromDebian(wanted, into, errors) {
  const state = path.join(DEPS, 'apt');
  fs.mkdirSync(path.join(state, 'lists', 'partial'), { recursive: true });
  fs.mkdirSync(path.join(state, 'cache', 'archives', 'partial'), { recursive: true });
  fs.writeFileSync(path.join(state, 'sources.list'), `${debianSourceLines().join('\n')}\n`);
  const stdio = ['ignore', errors, errors];
  execFileSync('apt-get', [...aptOptions(state), 'update'], { stdio });
  execFileSync('apt-get', [...aptOptions(state), 'source', '--download-only', ...wanted.map((s) => s.pkg)],
    { cwd: into, stdio });
}

function unpack(source, tarball) {
  const actual = sha256Of(tarball);
  if (actual !== source.sha256) {
    throw new Error(`integrity mismatch for ${source.file}: expected sha256 ${source.sha256}, got ${actual}`);
  }
  const target = path.join(DEPS, source.dir);
  const work = fs.mkdtempSync(path.join(DEPS, `${source.dir}-`));
  try {
    execFileSync('tar', ['-xf', tarball, '-C', work, '--strip-components=1'], { stdio: 'inherit' });
    fs.writeFileSync(path.join(work, MARKER), `${source.file} ${source.sha256}\n`);
    fs.rmSync(target, { recursive: true, force: true });
    fs.renameSync(work, target);
  } catch (err) {
    fs.rmSync(work, { recursive: true, force: true });
    throw err;
  }
}

// Makes deps/opus, deps/libogg and deps/opusfile hold the pinned releases;
// returns deps/. `stage` prints a line about what is done; apt's messages
// go to standard error, or are appended to `logFile` when given.
function opusSourceDir({ stage = (text) => console.log(`whisper-napi: ${text}`), logFile = null } = {}) {
  const wanted = SOURCES.filter((s) => !isCurrent(s));
  if (wanted.length === 0) return DEPS;
  fs.mkdirSync(DEPS, { recursive: true });
  const given = process.env.WHISPER_NAPI_OPUS_SOURCES || process.env.npm_config_whisper_napi_opus_sources;
  const errors = logFile ? fs.openSync(logFile, 'a') : 'inherit';
  const download = fs.mkdtempSync(path.join(DEPS, 'fetch-'));
  try {
    let from = given ? path.resolve(given) : download;
    if (!given) {
      stage(`fetching the Opus decoder's sources (${wanted.map((s) => s.file).join(', ')})`);
      fetchFromDebian(wanted, download, errors);
    }
    for (const source of wanted) {
      const tarball = path.join(from, source.file);
      if (!fs.existsSync(tarball)) throw new Error(`${source.file} is not in ${from}`);
      unpack(source, tarball);
    }
  } finally {
    if (logFile) fs.closeSync(errors);
    fs.rmSync(download, { recursive: true, force: true });
  }
  return DEPS;
}

module.exports = { opusSourceDir, SOURCES };

if (require.main === module) console.log(opusSourceDir());
