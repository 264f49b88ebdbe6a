#include "grammar/grammar.h"

#include <cstring>
#include <exception>
#include <string>

#include "errors/module_error.h"
#include "grammar/grammar_parser_steps.h"

namespace whisper_utils {

namespace {

[[noreturn]] void refuse(const std::string& message) { throw ModuleError({message, error_code::kInvalidArgValue, ""}); }

// "line L, column C" of the byte at `offset` (both counted from 1).
std::string positionOf(const std::string& text, size_t offset) {
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The parser's messages end in " at " and the rest of the text from where
// it stopped; "unexpected end of input" stops at the end.
std::string describeParseError(const std::string& text, const std::string& message) {
  size_t offset = text.size();
  std::string what = message;
  for (size_t at = message.find(" at "); at != std::string::npos; at = message.find(" at ", at + 1)) {
    const std::string rest = message.substr(at + 4);
    if (rest.size() <= text.size() && text.compare(text.size() - rest.size(), rest.size(), rest) == 0) {
      offset = text.size() - rest.size();
      what = message.substr(0, at);
      break;
    }
  }
  return "grammar does not parse at " + positionOf(text, offset) + ": " + what;
}

}  // namespace

ParsedGrammar parseGrammar(const std::string& text, const std::string& rule) {
  grammar_parser::parse_state state;
  try {
    const char* pos = grammar_parser_steps::skipSpace(text.c_str());
    while (*pos) pos = grammar_parser_steps::parseRule(state, pos);
  } catch (const std::exception& error) {
    refuse(describeParseError(text, error.what()));
  }
  if (state.rules.empty()) refuse("grammar has no rules");
  // The parser gives a name that is used but never defined an id without a
  // rule; the library would read past its rules there.
  for (const auto& [name, id] : state.symbol_ids) {
    if (id >= state.rules.size() || state.rules[id].empty())
      refuse("grammar uses rule \"" + name + "\" but does not define it");
  }
  auto start = state.symbol_ids.find(rule);
  if (start == state.symbol_ids.end()) refuse("grammar has no rule \"" + rule + "\" (grammarRule)");

  ParsedGrammar parsed;
  parsed.rules = std::move(state.rules);
  for (const auto& elements : parsed.rules) parsed.ruleStarts.push_back(elements.data());
  parsed.startRule = start->second;
  return parsed;
}

}  // namespace whisper_utils
