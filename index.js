'use strict';
module.exports = require('./lib/binding').load();
