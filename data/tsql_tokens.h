#pragma once
// The pieces every T-SQL dialect works with: a tokenizer that keeps every character of the text, and
// small helpers over token ranges.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tsql {

enum class eTOK { Space, Word, QIdent, String, Number, Param, Punct };

struct sTOK {
  eTOK kind;
  std::string text;  // as it is emitted ([x] already turned into "x", N'x' into 'x')
};

using TOKS = std::vector<sTOK>;

TOKS Tokenize(const std::string& s);

bool Is(const sTOK& t, const char* word);
bool IsP(const sTOK& t, const char* punct);
// The index of the next token that is not blank, at or after i (e when none).
std::size_t Sig(const TOKS& t, std::size_t i, std::size_t e);
// The index of the parenthesis closing the one at open (e when unbalanced).
std::size_t Close(const TOKS& t, std::size_t open, std::size_t e);
// Splits [b, e) at top-level commas.
std::vector<std::pair<std::size_t, std::size_t>> SplitArgs(const TOKS& t, std::size_t b, std::size_t e);
std::string Raw(const TOKS& t, std::size_t b, std::size_t e);
std::string Trim(const std::string& s);
// A SQL string literal holding the text.
std::string Literal(const std::string& text);
// An identifier token's bare name ("x" and [x] give x).
std::string Bare(const sTOK& t);
bool IsTextType(const std::string& type);

}  // namespace tsql
