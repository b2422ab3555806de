/*
 * Breaks SQL text into a flat token vector, then offers helpers that work on index ranges of that
 * vector. Tokenize scans left to right and picks a token kind from the first character or two,
 * normalizing some spellings on the way. Comments become Space tokens, so a caller that steps with
 * Sig skips them along with blanks. Ranges are half-open, and the searching helpers return the end
 * index when they find nothing, so compare against it before indexing. Raw joins a range back into
 * text, while Bare and Literal strip and add quoting.
 */
#include "data/tsql_tokens.h"

#include <cctype>

#include "foundation/case_fold.h"

namespace tsql {

namespace {

// Bytes from 0x80 up count as word characters, which keeps multi-byte UTF-8 letters inside one
// word. The parameter is unsigned because the cctype functions are undefined for negative values
// other than EOF.
bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80; }
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c >= 0x80; }

}  // namespace

TOKS Tokenize(const std::string& s) {
  TOKS out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t start = i;
    if (std::isspace(c)) {
      while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({eTOK::Space, s.substr(start, i - start)});
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
      // The newline is not consumed here; it starts the next Space token, so joining the tokens
      // keeps the line break that ends the comment.
      out.push_back({eTOK::Space, s.substr(start, i - start)});
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const auto end = s.find("*/", i + 2);
      // An unterminated block comment swallows the rest of the input.
      i = end == std::string::npos ? n : end + 2;
      out.push_back({eTOK::Space, s.substr(start, i - start)});
    } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'')) {
      if (c != '\'') ++i;
      // q marks the opening quote, after any N prefix, so N'abc' yields the token 'abc'. This
      // branch must precede the word branch, which would otherwise take the N as a word.
      const std::size_t q = i++;
      while (i < n) {
        if (s[i] == '\'') {
          if (i + 1 < n && s[i + 1] == '\'') {
            // A doubled quote is an escaped one and does not end the string: 'it''s' stays one
            // token with both quotes kept.
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      out.push_back({eTOK::String, s.substr(q, i - q)});
    } else if (c == '[') {
      std::string name;
      ++i;
      while (i < n) {
        if (s[i] == ']') {
          if (i + 1 < n && s[i + 1] == ']') {
            name += ']', i += 2;
            continue;
          }
          ++i;
          break;
        }
        // Bracketed names are rewritten in double-quote form, so an inner double quote must be
        // doubled: [a"b] becomes "a""b", while ]] above collapses to a single ].
        name += s[i] == '"' ? std::string("\"\"") : std::string(1, s[i]);
        ++i;
      }
      out.push_back({eTOK::QIdent, "\"" + name + "\""});
    } else if (c == '"') {
      ++i;
      while (i < n && !(s[i] == '"' && !(i + 1 < n && s[i + 1] == '"'))) i += (s[i] == '"') ? 2 : 1;
      if (i < n) ++i;
      out.push_back({eTOK::QIdent, s.substr(start, i - start)});
    } else if (IsWordStart(c)) {
      while (i < n && IsWordChar(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({eTOK::Word, s.substr(start, i - start)});
    } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      // A sign belongs to the number only right after e or E: 1e-5 is one token, but 1-5 gives
      // three. Reading s[i - 1] is in range because the first character is a digit or a dot, never
      // a sign.
      while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                       ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
        ++i;
      out.push_back({eTOK::Number, s.substr(start, i - start)});
    } else if ((c == ':' || c == '@') && i + 1 < n &&
               (IsWordStart(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '@')) {
      ++i;
      while (i < n && (IsWordChar(static_cast<unsigned char>(s[i])) || s[i] == '@')) ++i;
      out.push_back({eTOK::Param, s.substr(start, i - start)});
    } else if (c == '?') {
      ++i;
      while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({eTOK::Param, s.substr(start, i - start)});
    } else {
      static const char* const two[] = {"<=", ">=", "<>", "!=", "||", "!<", "!>"};
      std::size_t len = 1;
      // compare clamps at the end of the string, so a lone final < simply fails to match and stays
      // one character long.
      for (const char* t : two)
        if (s.compare(i, 2, t) == 0) len = 2;
      i += len;
      out.push_back({eTOK::Punct, s.substr(start, len)});
    }
  }
  return out;
}

bool Is(const sTOK& t, const char* word) { return t.kind == eTOK::Word && EqualsNoCase(t.text, word); }
bool IsP(const sTOK& t, const char* punct) { return t.kind == eTOK::Punct && t.text == punct; }

// The index of the next token that is not blank, at or after i (e when none).
std::size_t Sig(const TOKS& t, std::size_t i, std::size_t e) {
  while (i < e && t[i].kind == eTOK::Space) ++i;
  return i;
}

// The index of the parenthesis closing the one at open (e when unbalanced).
std::size_t Close(const TOKS& t, std::size_t open, std::size_t e) {
  int depth = 0;
  for (std::size_t i = open; i < e; ++i) {
    if (IsP(t[i], "(")) ++depth;
    // Depth returns to zero only at the partner of the parenthesis at open, so open must index a
    // "(" token. In f(a,(b)) the inner pair goes to 2 and back to 1 without ending the search.
    if (IsP(t[i], ")") && --depth == 0) return i;
  }
  return e;
}

// Splits [b, e) at top-level commas.
std::vector<std::pair<std::size_t, std::size_t>> SplitArgs(const TOKS& t, std::size_t b, std::size_t e) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  int depth = 0;
  std::size_t from = b;
  for (std::size_t i = b; i < e; ++i) {
    if (IsP(t[i], "(")) ++depth;
    if (IsP(t[i], ")")) --depth;
    // Commas inside nested parentheses are ignored: a, f(b,c) gives two ranges. Blank tokens stay
    // in the ranges, so the second starts with a space.
    if (depth == 0 && IsP(t[i], ",")) out.emplace_back(from, i), from = i + 1;
  }
  // The last range is added unconditionally, so an empty input yields one empty range rather than
  // none.
  out.emplace_back(from, e);
  return out;
}

std::string Raw(const TOKS& t, std::size_t b, std::size_t e) {
  std::string out;
  for (std::size_t i = b; i < e; ++i) out += t[i].text;
  return out;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  // Without this check, an all-blank string would pass npos to substr, which throws.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// An identifier token's bare name ("x" and [x] give x).
std::string Bare(const sTOK& t) {
  if (t.kind == eTOK::QIdent && t.text.size() >= 2) return t.text.substr(1, t.text.size() - 2);
  if (t.kind == eTOK::String && t.text.size() >= 2) return t.text.substr(1, t.text.size() - 2);
  return t.text;
}

bool IsTextType(const std::string& type) {
  const std::string f = FoldCase(type);
  return f.find("char") != std::string::npos || f.find("text") != std::string::npos;
}

}  // namespace tsql
