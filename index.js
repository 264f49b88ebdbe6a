'use strict';
module.exports = require('./build/Release/index.node');
