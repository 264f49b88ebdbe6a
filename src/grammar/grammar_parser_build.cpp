// whisper.cpp's GBNF parser (examples/grammar-parser.cpp of the whisper.cpp
// tree the module is built against), compiled as part of the module; its
// internal steps are used by grammar.cpp to report where a text stops parsing.
#include "grammar-parser.cpp"
#include "grammar/grammar_parser_steps.h"

namespace grammar_parser_steps {

const char* skipSpace(const char* src) { return grammar_parser::parse_space(src, true); }

const char* parseRule(grammar_parser::parse_state& state, const char* src) {
  return grammar_parser::parse_rule(state, src);
}

}  // namespace grammar_parser_steps
