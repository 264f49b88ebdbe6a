#pragma once
#include <string>

#include "utils/full_params.h"

namespace whisper_utils {

// Parses a GBNF grammar with whisper.cpp's own parser and picks `rule` as
// its start. Throws a ModuleError (ERR_INVALID_ARG_VALUE) when the text does
// not parse (naming the line and column where it stopped), when a rule
// refers to one that is not defined, or when `rule` is not among its rules.
ParsedGrammar parseGrammar(const std::string& text, const std::string& rule);

}  // namespace whisper_utils
