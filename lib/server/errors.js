'use strict';
// Errors in the shape of OpenAI's API: { error: { message, type, param, code } }
// with the HTTP status that goes with them.

class HttpError extends Error {
  constructor(status, message, { type = 'invalid_request_error', param = null, code = null, headers = {} } = {}) {
    super(message);
    this.headers = headers;
    this.status = status;
    this.type = type;
    this.param = param;
    this.code = code;
  }

  get body() {
    return { error: { message: this.message, type: this.type, param: this.param, code: this.code } };
  }
}

const badRequest = (message, param = null, code = null) => new HttpError(400, message, { param, code });

module.exports = { HttpError, badRequest };
