'use strict';
// The shell blocks of README.md and docs/*.md that need the published
// packages, run as written against the registry npm is configured with
// (scripts/test-packages.sh points it at its Verdaccio):
//
//   node tests/packages/doc_commands.js publish   # <!-- run by the packages test, in a clone -->
//   node tests/packages/doc_commands.js install   # <!-- run by the packages test -->
//
// "publish" runs its blocks in the repository's folder; a line that publishes
// a folder of build-packages/ this run did not make (the Windows package,
// without the Windows build) is left out. "install" runs each block in a new
// application folder holding meeting.mp3, with the model server of
// tests/js/model_server.js as the models' download server. Prints one line per
// block; exits 1 if any fails.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ROOT, SHELL, DOCS, codeBlocks, runShell, printsMismatch, startModelServer, shellEnv } = require('../js/doc_blocks');

const HANG_MS = 10 * 60 * 1000;
const mode = process.argv[2];
const marker = { publish: 'packagesClone', install: 'packages' }[mode];
if (!marker) {
  console.error('usage: doc_commands.js publish|install');
  process.exit(2);
}

// A publish line whose folder is not there, or null.
function missingFolder(line) {
  const m = /^npm publish (\S+)/.exec(line.trim());
  return m && !fs.existsSync(path.join(ROOT, m[1])) ? m[1] : null;
}

async function main() {
  const blocks = DOCS.flatMap((file) => codeBlocks(file).filter((b) => SHELL.has(b.lang) && b.marker === marker)
    .map((b) => ({ ...b, name: `${file}:${b.line}` })));
  if (blocks.length === 0) throw new Error(`no block is marked for "${mode}"`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'whisper-napi-doc-commands-'));
  const server = await startModelServer({ lifetime: HANG_MS * blocks.length });
  let failures = 0;
  try {
    for (const [i, block] of blocks.entries()) {
      let { code } = block;
      let cwd = ROOT;
      if (mode === 'publish') {
        code = code.split('\n').filter((line) => {
          const missing = missingFolder(line);
          if (missing) console.log(`-- ${block.name}: ${missing} was not made, "${line}" left out`);
          return !missing;
        }).join('\n');
      } else {
        cwd = path.join(work, `app${i}`);
        fs.mkdirSync(cwd);
        fs.writeFileSync(path.join(cwd, 'package.json'), `${JSON.stringify({ name: `app${i}`, version: '1.0.0', private: true })}\n`);
        fs.copyFileSync(path.join(ROOT, 'tests', 'fixtures', 'audio', 'speech.mp3'), path.join(cwd, 'meeting.mp3'));
      }
      const r = await runShell(code, { cwd, env: shellEnv(path.join(work, `home${i}`), server), timeout: HANG_MS });
      const why = r.signal ? `killed by ${r.signal}` : r.status !== 0 ? `exit status ${r.status}` : printsMismatch(block, r);
      if (why) {
        failures++;
        console.log(`FAIL ${block.name}: ${why}\n--- stdout\n${r.stdout.slice(-2000)}\n--- stderr\n${r.stderr.slice(-3000)}`);
      } else {
        console.log(`ok   ${block.name}: ${code.split('\n').filter(Boolean).join('; ')}`);
      }
    }
  } finally {
    server.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
  process.exit(failures === 0 ? 0 : 1);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
