'use strict';
module.exports = { download: {}, models: {} };
