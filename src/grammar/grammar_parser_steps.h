#pragma once
// The steps of whisper.cpp's grammar parser that its parse() runs, reached
// so that an error's message is not only printed but kept.
#include <grammar-parser.h>

namespace grammar_parser_steps {

// Skips blanks, newlines and comments.
const char* skipSpace(const char* src);
// Parses one rule; throws std::runtime_error "... at <rest of the text>".
const char* parseRule(grammar_parser::parse_state& state, const char* src);

}  // namespace grammar_parser_steps
