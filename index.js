'use strict';
const addon = require('./build/Release/index.node');
const { formatSrt, formatVtt, formatJson } = require('./lib/format');

module.exports = { ...addon, formatSrt, formatVtt, formatJson };
