'use strict';
// Command-line options: one table per command, from which both the parser's
// configuration (util.parseArgs) and the --help text are made, and usage
// errors that name the option at fault.
//
// A table entry: { name, short, value, help, multiple, negatable }. `value`
// (e.g. '<n>') makes a string option, its absence a switch; `negatable` adds
// --no-<name>; `help` is the description (its later lines, after '\n', are
// continued under the first).
const { parseArgs } = require('util');

class UsageError extends Error {}

// The long name where parseArgs gives both ("'-m, --model <value>'").
function optionNameIn(message) {
  const match = /'(?:-\w, )?(--?[^' ,]+)/.exec(message);
  return match ? match[1] : 'an option';
}

// The table as util.parseArgs options.
function parserOptions(table) {
  const options = {};
  for (const entry of table) {
    const option = { type: entry.value ? 'string' : 'boolean' };
    if (entry.short) option.short = entry.short;
    if (entry.multiple) option.multiple = true;
    options[entry.name] = option;
    if (entry.negatable) options[`no-${entry.name}`] = { type: 'boolean' };
  }
  return options;
}

// The table as aligned help lines: "  -m, --model <path|name>  description".
function optionHelp(table) {
  const left = (entry) => {
    const names = entry.negatable ? `--${entry.name}, --no-${entry.name}` : `--${entry.name}`;
    return `  ${entry.short ? `-${entry.short}, ` : '    '}${names}${entry.value ? ` ${entry.value}` : ''}`;
  };
  const width = Math.max(...table.map((entry) => left(entry).length)) + 2;
  return table.map((entry) => {
    const [first, ...more] = entry.help.split('\n');
    return [`${left(entry).padEnd(width)}${first}`, ...more.map((line) => `${' '.repeat(width)}${line}`)].join('\n');
  }).join('\n');
}

// parseArgs over the table, its own errors turned into short usage errors.
function parse(argv, table) {
  try {
    return parseArgs({ args: argv, options: parserOptions(table), allowPositionals: true, strict: true });
  } catch (error) {
    switch (error.code) {
      case 'ERR_PARSE_ARGS_UNKNOWN_OPTION':
        throw new UsageError(`unknown option ${optionNameIn(error.message)}`);
      case 'ERR_PARSE_ARGS_INVALID_OPTION_VALUE':
        if (/does not take an argument/.test(error.message)) {
          throw new UsageError(`${optionNameIn(error.message)} takes no value`);
        }
        throw new UsageError(`${optionNameIn(error.message)} needs a value`);
      case 'ERR_PARSE_ARGS_UNEXPECTED_POSITIONAL':
        throw new UsageError(error.message);
      default:
        throw error;
    }
  }
}

// A number option's value; undefined when the option was not given.
function numberOption(values, name, { integer = false, min = -Infinity } = {}) {
  const text = values[name];
  if (text === undefined) return undefined;
  const value = Number(text);
  if (text.trim() === '' || !Number.isFinite(value) || (integer && !Number.isInteger(value)) || value < min) {
    const kind = integer ? 'a whole number' : 'a number';
    throw new UsageError(`--${name} expects ${kind}${min > -Infinity ? ` of at least ${min}` : ''}, not "${text}"`);
  }
  return value;
}

// --name / --no-name pairs; undefined when neither was given, the later one
// wins when both were.
function switchOption(argv, values, name) {
  if (values[name] === undefined && values[`no-${name}`] === undefined) return undefined;
  return argv.lastIndexOf(`--${name}`) > argv.lastIndexOf(`--no-${name}`);
}

module.exports = { UsageError, parse, parserOptions, optionHelp, numberOption, switchOption };
