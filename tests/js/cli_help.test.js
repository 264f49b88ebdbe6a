'use strict';
// Each command's --help and its parser come from one option table: every
// option the help lists is one the parser takes and the reverse, and the
// descriptions line up in one column.
const test = require('node:test');
if (process.platform === 'win32') {
  test('the command line', { skip: 'the package entry has no Windows build at build/Release under the Windows runner' }, () => {});
  return;
}
const assert = require('node:assert/strict');
const { runCli } = require('./cli_run');
const { parserOptions } = require('../../lib/cli/args');
const { COMMON_OPTIONS } = require('../../lib/cli/main');

const COMMANDS = ['transcribe', 'detect', 'download', 'models'];
const OPTION_LINE = /^ {2}(?:-(\w), | {4})(--[\w-]+(?:, --[\w-]+)*)( <[^>]+>)? +(\S.*)$/;

// The option lines of a --help text: { short, names, value, column }.
function optionLines(help) {
  const lines = help.split('\n').filter((line) => /^ {2}(-\w, | {4})--/.test(line));
  return lines.map((line) => {
    const m = OPTION_LINE.exec(line);
    assert.ok(m, `an option line: ${JSON.stringify(line)}`);
    return { short: m[1], names: m[2].split(', ').map((n) => n.slice(2)), value: m[3], column: line.indexOf(m[4]) };
  });
}

test('--help lists exactly the options the parser takes, aligned', async () => {
  const helps = await Promise.all(COMMANDS.map((name) => runCli([name, '--help'])));
  for (const [i, name] of COMMANDS.entries()) {
    const r = helps[i];
    assert.equal(r.status, 0, r.stderr);
    const lines = optionLines(r.stdout);
    assert.ok(lines.length > 0, name);
    assert.equal(new Set(lines.map((l) => l.column)).size, 1, `${name}: one column for the descriptions:\n${r.stdout}`);
    const listed = lines.flatMap((l) => l.names);
    // The reverse: the parser's options are those listed.
    const command = name === 'download' || name === 'models' ? require('../../lib/cli/download')[name] : require(`../../lib/cli/${name}`);
    assert.deepEqual(Object.keys(parserOptions([...command.options, ...COMMON_OPTIONS])).sort(), [...listed].sort(), name);
    assert.ok(listed.includes('help') && listed.includes('verbose'), name);
    if (name === 'transcribe') {
      for (const option of ['gpu', 'no-gpu', 'flash-attn', 'no-flash-attn', 'vad-threshold', 'vad-samples-overlap']) {
        assert.ok(listed.includes(option), `transcribe --help lists --${option}`);
      }
    }
    // Every listed option parses (a value where the help shows one); one
    // that is not listed does not.
    const tries = lines.flatMap((l) => [
      ...l.names.map((n) => (l.value ? [`--${n}`, '1'] : [`--${n}`])),
      ...(l.short ? [l.value ? [`-${l.short}`, '1'] : [`-${l.short}`]] : []),
    ]).filter(([flag]) => flag !== '--help' && flag !== '-h');
    const runs = await Promise.all([...tries, ['--not-an-option']].map((flag) => runCli([name, ...flag, '--help'])));
    runs.forEach((run, j) => {
      const flag = [...tries, ['--not-an-option']][j].join(' ');
      if (j < tries.length) assert.equal(run.status, 0, `${name} ${flag}: ${run.stderr}`);
      else assert.match(run.stderr, /unknown option --not-an-option/, `${name} ${flag}`);
    });
  }
});
