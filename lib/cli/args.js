'use strict';
// Command-line parsing on util.parseArgs, with usage errors that name the
// option at fault.
const { parseArgs } = require('util');

class UsageError extends Error {}

// The long name where parseArgs gives both ("'-m, --model <value>'").
function optionNameIn(message) {
  const match = /'(?:-\w, )?(--?[^' ,]+)/.exec(message);
  return match ? match[1] : 'an option';
}

// parseArgs with its own errors turned into short usage errors.
function parse(argv, options) {
  try {
    return parseArgs({ args: argv, options, allowPositionals: true, strict: true });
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

module.exports = { UsageError, parse, numberOption, switchOption };
