'use strict';
const addon = require('./lib/binding').load();
const { formatSrt, formatVtt, formatJson } = require('./lib/format');

module.exports = { ...addon, formatSrt, formatVtt, formatJson };
