/*
 * Reads an XML document held in memory in one pass and reports it as events to a cXMLEVENTS,
 * without building a tree. ReadXml first refuses a declared encoding that Named does not list,
 * then turns the bytes to UTF-8 and runs a cXMLPASS over that text. The reading methods of the
 * pass take a position and give back where reading goes on; they share the stack of open names and
 * one text buffer, so a value handed to an event is overwritten by the next one. A syntax error is
 * thrown from whatever depth it is met at and becomes the reason in ReadXml; events sent before it
 * are not taken back.
 */
#include "printconv/xml_reader.h"

#include <pugixml.hpp>

#include "foundation/codepage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

using Status = pugi::xml_parse_status;

// The parser's reasons, in its own words.
std::string Describe(Status status) {
  // The library hangs its wording on the parse result, so one is made just to carry the status.
  pugi::xml_parse_result result;
  result.status = status;
  return result.description();
}

// Carries the parser's status from Fail to the catch in ReadXml. It does not derive from
// std::exception, so a handler for that type would let it pass.
struct cXMLERROR {
  Status status;
};

// Being noreturn, it lets Tag, Exclamation and others end in a call of it without a return value.
[[noreturn]] void Fail(Status status) { throw cXMLERROR{status}; }

// The four blanks of XML; std::isspace would add the vertical tab and form feed and depend on the
// locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Names begin with a letter, "_", ":" or any byte of a multi-byte character; digits, "-" and "." follow.
bool IsNameStart(char c) {
  // Where char is signed, a byte such as 0xCE is negative and would fail the test against 0x80
  // without this cast.
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':' || b >= 0x80;
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Not platform::utf8::Append: a lone surrogate keeps its three bytes here, as the layout path always wrote it.
void PutUtf8Low(std::string& out, uint32_t c) {
  // Takes code points below 0x10000. For 0x3B1 the two-byte branch gives 0xC0 | 0x0E and 0x80 |
  // 0x31, that is CE B1.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Four bytes for a code point past U+FFFF, even one past U+10FFFF (its top bits are lost, as they always were).
void PutUtf8High(std::string& out, uint32_t c) {
  // For 0x1F600 the four bytes are F0 9F 98 80.
  out += static_cast<char>(static_cast<uint8_t>(0xF0 | (c >> 18)));
  out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

void PutUtf8(std::string& out, uint32_t c) { c < 0x10000 ? PutUtf8Low(out, c) : PutUtf8High(out, c); }

// kUnknown stands for a declared name that Named does not list; the other values each have a
// conversion in AsUtf8.
enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kUtf32Le, kUtf32Be, kLatin1, kWin1253, kIsoGreek, kUnknown };

// The encoding a declaration names: `<?xml ... encoding="name"`, read up to its first "?" or "en" (blanks
// before the declaration left aside).
std::string_view DeclaredEncoding(std::string_view data) {
  std::size_t start = 0;
  while (start < data.size() && IsSpace(data[start])) ++start;
  data.remove_prefix(start);
  // The blank after "<?xml" keeps an instruction such as "<?xml-stylesheet" from being taken for
  // the declaration. The size is tested first, so that data[5] exists.
  if (data.size() < 6 || data.substr(0, 5) != "<?xml" || !IsSpace(data[5])) return {};
  // In `version="1.0" encoding="..."` the "e" of "version" is followed by "r" and passed over; the
  // first "en" must then begin the whole word "encoding", or no name is given.
  for (std::size_t i = 6; i + 1 < data.size(); ++i) {
    if (data[i] == '?') return {};
    if (data[i] != 'e' || data[i + 1] != 'n') continue;
    std::size_t at = i;
    // Steps over one character if it is the one expected; the bound makes a declaration cut short
    // give an empty name.
    const auto take = [&](char c) { return at < data.size() && data[at] == c ? (++at, true) : false; };
    for (const char c : std::string_view("encoding"))
      if (!take(c)) return {};
    while (at < data.size() && IsSpace(data[at])) ++at;
    if (!take('=')) return {};
    while (at < data.size() && IsSpace(data[at])) ++at;
    // Whatever is not a double quote is expected to be a single one, so the take below also
    // refuses a value without quotes.
    const char quote = at < data.size() && data[at] == '"' ? '"' : '\'';
    if (!take(quote)) return {};
    const std::size_t start = at;
    while (at < data.size() && IsNameChar(data[at])) ++at;
    const std::size_t end = at;
    if (!take(quote)) return {};
    // The view points into the caller's bytes and must not outlive them.
    return data.substr(start, end - start);
  }
  return {};
}

// Compares without regard to case; the second text must be in lower case. Setting bit 0x20 turns
// "U" (0x55) into "u" (0x75). It is done just where a letter is expected, since it would also turn
// other characters into one another, such as 0x0D into "-".
bool SameLetters(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = lower[i] >= 'a' && lower[i] <= 'z' ? static_cast<char>(a[i] | ' ') : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// The encoding of a declared name; UTF-8 for none (and for the names of Unicode forms a mark or a first "<"
// would have told: such bytes are 8-bit whatever they say).
Encoding Named(std::string_view name) {
  const auto any = [&name](std::initializer_list<std::string_view> names) {
    for (const std::string_view n : names)
      if (SameLetters(name, n)) return true;
    return false;
  };
  if (name.empty() || any({"utf-8", "utf8", "utf-16", "utf-16le", "utf-16be", "utf-32", "utf-32le", "utf-32be",
                           "ucs-2", "ucs-4", "us-ascii", "ascii"}))
    return Encoding::kUtf8;
  if (any({"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1"})) return Encoding::kLatin1;
  if (any({"windows-1253", "cp1253", "x-cp1253"})) return Encoding::kWin1253;
  if (any({"iso-8859-7", "iso8859-7", "iso_8859-7", "greek", "elot_928", "ecma-118", "iso-ir-126"}))
    return Encoding::kIsoGreek;
  return Encoding::kUnknown;
}

Encoding Guess(std::string_view data) {
  // The shortest document, such as "<a/>", has four bytes, so nothing is lost by not looking for a
  // mark in less.
  if (data.size() < 4) return Encoding::kUtf8;
  const auto b = [&data](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  const unsigned char d0 = b(0), d1 = b(1), d2 = b(2), d3 = b(3);
  if (d0 == 0 && d1 == 0 && d2 == 0xFE && d3 == 0xFF) return Encoding::kUtf32Be;
  // Must come before the UTF-16 test: FF FE 00 00 begins with the UTF-16 mark FF FE. The same
  // holds below for "<" followed by three zeros and by one.
  if (d0 == 0xFF && d1 == 0xFE && d2 == 0 && d3 == 0) return Encoding::kUtf32Le;
  if (d0 == 0xFE && d1 == 0xFF) return Encoding::kUtf16Be;
  if (d0 == 0xFF && d1 == 0xFE) return Encoding::kUtf16Le;
  // A UTF-8 mark outweighs whatever the declaration names.
  if (d0 == 0xEF && d1 == 0xBB && d2 == 0xBF) return Encoding::kUtf8;
  // Without a mark, the zeros around the first "<" tell the width and the byte order.
  if (d0 == 0 && d1 == 0 && d2 == 0 && d3 == '<') return Encoding::kUtf32Be;
  if (d0 == '<' && d1 == 0 && d2 == 0 && d3 == 0) return Encoding::kUtf32Le;
  if (d0 == 0 && d1 == '<') return Encoding::kUtf16Be;
  if (d0 == '<' && d1 == 0) return Encoding::kUtf16Le;
  return Named(DeclaredEncoding(data));
}

// Puts the bytes together from the highest down: B1 03 read as little-endian gives 0x03B1. The
// caller makes sure that all the bytes lie within data.
uint32_t Unit(std::string_view data, std::size_t at, int bytes, bool little) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const auto byte = static_cast<unsigned char>(data[at + static_cast<std::size_t>(little ? bytes - 1 - i : i)]);
    v = (v << 8) | byte;
  }
  return v;
}

// UTF-16 to UTF-8; a half of a surrogate pair without its other half is left out, and so is an odd last byte.
std::string FromUtf16(std::string_view data, bool little) {
  std::string out;
  // One unit of two bytes becomes at most three, and a pair of four bytes stays four, so the text
  // does not outgrow this.
  out.reserve(data.size() + data.size() / 2);
  const std::size_t units = data.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const uint32_t lead = Unit(data, 2 * i, 2, little);
    if (lead < 0xD800 || lead >= 0xE000) {
      PutUtf8Low(out, lead);
    } else if (lead < 0xDC00 && i + 1 < units) {
      const uint32_t next = Unit(data, 2 * i + 2, 2, little);
      // If the next unit is not the second half, i stays where it is and that unit is read again
      // on its own, so just the stray half is dropped.
      if (next >= 0xDC00 && next < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        PutUtf8High(out, 0x10000 + ((lead & 0x3FF) << 10) + (next & 0x3FF));
        ++i;
      }
    }
  }
  return out;
}

std::string FromUtf32(std::string_view data, bool little) {
  std::string out;
  out.reserve(data.size());
  // One to three bytes left over at the end are not read.
  for (std::size_t i = 0; i + 4 <= data.size(); i += 4) PutUtf8(out, Unit(data, i, 4, little));
  return out;
}

std::string FromLatin1(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 4);
  // A Latin-1 byte is its own code point: 0xE9 becomes C3 A9. The cast keeps it from being widened
  // as a negative number.
  for (const char c : data) PutUtf8Low(out, static_cast<unsigned char>(c));
  return out;
}

// One pass over the document's UTF-8 text, read as if a zero followed it. A text that was not converted
// from its declared ISO-8859-1 (all of it ASCII) has its last byte read as a zero instead and kept aside,
// as the tree parser reads it: where the end could close a construct, that byte says whether it would.
class cXMLPASS {
 public:
  // Keeps a reference to the text, which must outlive the pass. With lastAside the text must not
  // be empty, which holds because the flag is set just for a text that carries a declaration.
  cXMLPASS(const std::string& text, bool lastAside, cXMLEVENTS& events)
      : d_(text),
        last_(lastAside ? text.size() - 1 : text.size()),
        endch_(lastAside ? text.back() : '\0'),
        events_(events) {}

  void Run() {
    std::size_t s = 0;
    // The converters leave a byte order mark in the text, where U+FEFF has become these same three
    // bytes, so this one test serves all the encodings.
    if (At(0) == '\xEF' && At(1) == '\xBB' && At(2) == '\xBF') s = 3;
    prologStart_ = s;
    // A zero byte inside the text stops the reading just as the end does.
    while (At(s) != 0) {
      if (At(s) == '<') {
        s = Tag(s + 1);
        continue;
      }
      const std::size_t mark = s;
      while (IsSpace(At(s))) ++s;
      if (At(s) == '<' || At(s) == 0) continue;  // blanks only: no text
      // Once there is real text its leading blanks belong to it: "<a> x</a>" gives " x".
      s = mark;
      if (names_.empty()) {
        // Text outside the elements is left aside.
        while (At(s) != 0 && At(s) != '<') ++s;
        if (At(s) == 0) break;
        s = Tag(s + 1);
        continue;
      }
      bool atTag = false;
      s = CharacterData(s, atTag);
      // A "<" that ends the text just before the end ends the reading, a tag left open.
      if (!atTag || At(s) == 0) break;
      s = Tag(s);
    }
    // The order of the tests decides the reason given: an element left open first, then a lone "<"
    // as the byte kept aside, then a document without any element.
    if (!names_.empty()) Fail(pugi::status_end_element_mismatch);
    if (endch_ == '<') Fail(pugi::status_unrecognized_tag);
    if (!anyElement_) Fail(pugi::status_no_document_element);
  }

 private:
  // Gives zero for every position past the end, so the methods can look ahead without testing
  // bounds themselves.
  char At(std::size_t i) const { return i < last_ ? d_[i] : '\0'; }
  // True also when the text ends here and the byte kept aside is the one wanted. Callers then step
  // one position less, since that byte is not part of what At reads.
  bool EndsWith(std::size_t i, char c) const { return At(i) == c || (At(i) == 0 && endch_ == c); }
  bool Is(std::size_t i, std::string_view text) const {
    for (std::size_t k = 0; k < text.size(); ++k)
      if (At(i + k) != text[k]) return false;
    return true;
  }

  // After "<": one tag, comment, section or instruction; gives where reading goes on.
  std::size_t Tag(std::size_t s) {
    const char c = At(s);
    if (IsNameStart(c)) return StartTag(s);
    if (c == '/') return EndTag(s + 1);
    if (c == '?') return Instruction(s + 1);
    if (c == '!') return Exclamation(s + 1);
    if (c == 0 && endch_ == '?') Fail(pugi::status_bad_pi);
    Fail(pugi::status_unrecognized_tag);
  }

  std::size_t Name(std::size_t s) const {
    while (IsNameChar(At(s))) ++s;
    return s;
  }

  // Before the first element (or CDATA section) outside every element, whose "<" is at lt: what came before.
  void Prolog(std::size_t lt) {
    // Called before each start tag and CDATA section; after the first time it returns at once, so
    // the event is sent at most once and ahead of the first StartElement.
    if (prologDone_ || !names_.empty()) return;
    prologDone_ = true;
    events_.Prolog(std::string_view(d_).substr(prologStart_, lt - prologStart_));
  }

  std::size_t StartTag(std::size_t s) {
    Prolog(s - 1);
    const std::size_t end = Name(s);
    // The element is opened before its attributes are read, so that Attribute events follow the
    // StartElement they belong to.
    Open(std::string_view(d_).substr(s, end - s));
    const char ch = At(end);
    s = end + 1;
    if (ch == '>') return s;
    if (ch == '/') {
      if (!EndsWith(s, '>')) Fail(pugi::status_bad_start_element);
      // An empty element such as "<E/>" sends StartElement and EndElement, like "<E></E>".
      Close();
      return s + (At(s) == '>' ? 1 : 0);
    }
    if (ch == 0) {
      // With ">" kept aside the tag itself is complete, but its element stays open, so Run reports
      // the missing end tag instead. The return steps back onto the end of the text.
      if (endch_ != '>') Fail(pugi::status_bad_start_element);
      return s - 1;
    }
    if (!IsSpace(ch)) Fail(pugi::status_bad_start_element);
    while (true) {
      while (IsSpace(At(s))) ++s;
      const char next = At(s);
      if (IsNameStart(next)) {
        s = Attribute(s);
      } else if (next == '/') {
        ++s;
        if (!EndsWith(s, '>')) Fail(pugi::status_bad_start_element);
        Close();
        return s + (At(s) == '>' ? 1 : 0);
      } else if (next == '>') {
        return s + 1;
      } else if (next == 0 && endch_ == '>') {
        return s;
      } else {
        Fail(pugi::status_bad_start_element);
      }
    }
  }

  std::size_t Attribute(std::size_t s) {
    const std::size_t end = Name(s);
    const std::string_view name = std::string_view(d_).substr(s, end - s);
    char ch = At(end);
    s = end + 1;
    if (IsSpace(ch)) {
      while (IsSpace(At(s))) ++s;
      // Leaves s one past the character in ch, as it is when no blank follows the name.
      ch = At(s++);
    }
    if (ch != '=') Fail(pugi::status_bad_attribute);
    while (IsSpace(At(s))) ++s;
    const char quote = At(s);
    if (quote != '"' && quote != '\'') Fail(pugi::status_bad_attribute);
    ++s;
    text_.clear();
    while (true) {
      // Plain characters are copied in runs; the loop looks singly at just those that may need a
      // change.
      const std::size_t run = s;
      while (s < last_ && !IsAttributeStop(d_[s])) ++s;
      text_.append(d_, run, s - run);
      const char c = At(s);
      if (c == quote) break;
      // "\r\n" becomes one blank, as do a lone line end and a tab. A line end written as "&#10;"
      // goes through Reference and stays a line end.
      if (c == '\r') {
        text_ += ' ';
        if (At(++s) == '\n') ++s;
      } else if (c == '\n' || c == '\t') {
        text_ += ' ';
        ++s;
      } else if (c == '&') {
        s = Reference(s, text_);
      } else if (c == 0) {
        Fail(pugi::status_bad_attribute);
      } else {
        // Reached by the other kind of quote, which is ordinary text inside this value.
        text_ += c;
        ++s;
      }
    }
    ++s;
    // The next attribute needs a blank before it: a="1"b="2" is refused.
    if (IsNameStart(At(s))) Fail(pugi::status_bad_attribute);
    events_.Attribute(name, UpToZero(text_));
    return s;
  }

  static bool IsAttributeStop(char c) {
    return c == 0 || c == '&' || c == '\r' || c == '\'' || c == '"' || c == '\n' || c == '\t';
  }

  std::size_t EndTag(std::size_t s) {
    if (names_.empty()) Fail(pugi::status_end_element_mismatch);
    // The innermost open name is the last one in names_, so it runs from its start to the end of
    // the string.
    const std::string_view open = std::string_view(names_).substr(starts_.back());
    std::size_t k = 0;
    for (; IsNameChar(At(s)); ++s, ++k)
      if (k >= open.size() || At(s) != open[k]) Fail(pugi::status_end_element_mismatch);
    if (k < open.size()) {
      // The text stops one letter short and the byte kept aside is that letter: the name does
      // match and just the ">" is missing, which has a reason of its own.
      if (At(s) == 0 && open[k] == endch_ && k + 1 == open.size()) Fail(pugi::status_bad_end_element);
      Fail(pugi::status_end_element_mismatch);
    }
    Close();
    while (IsSpace(At(s))) ++s;
    if (At(s) == 0) {
      if (endch_ != '>') Fail(pugi::status_bad_end_element);
      return s;
    }
    if (At(s) != '>') Fail(pugi::status_bad_end_element);
    return s + 1;
  }

  // After "<?": an instruction or the declaration, read over.
  std::size_t Instruction(std::size_t s) {
    if (!IsNameStart(At(s))) Fail(pugi::status_bad_pi);
    s = Name(s);
    if (At(s) == 0) Fail(pugi::status_bad_pi);
    while (At(s) != 0 && !(At(s) == '?' && EndsWith(s + 1, '>'))) ++s;
    if (At(s) == 0) Fail(pugi::status_bad_pi);
    // One position less when the ">" is the byte kept aside.
    return s + (At(s + 1) == '>' ? 2 : 1);
  }

  // After "<!": a comment, a CDATA section or the document type.
  std::size_t Exclamation(std::size_t s) {
    if (At(s) == '-') {
      if (At(++s) != '-') Fail(pugi::status_bad_comment);
      ++s;
      while (At(s) != 0 && !(Is(s, "--") && EndsWith(s + 2, '>'))) ++s;
      if (At(s) == 0) Fail(pugi::status_bad_comment);
      return s + (At(s + 2) == '>' ? 3 : 2);
    }
    if (At(s) == '[') {
      if (!Is(s + 1, "CDATA[")) Fail(pugi::status_bad_cdata);
      // s is at "[", so the "<" of "<![CDATA[" lies two back; Prolog needs it once s has moved on.
      const std::size_t lt = s - 2;
      s += 7;
      text_.clear();
      while (true) {
        const std::size_t run = s;
        while (s < last_ && d_[s] != 0 && d_[s] != ']' && d_[s] != '>' && d_[s] != '\r') ++s;
        text_.append(d_, run, s - run);
        const char c = At(s);
        if (c == '\r') {
          text_ += '\n';
          if (At(++s) == '\n') ++s;
        } else if (Is(s, "]]") && EndsWith(s + 2, '>')) {
          break;
        } else if (c == 0) {
          Fail(pugi::status_bad_cdata);
        } else {
          // A "]" or ">" that does not belong to the closing "]]>" is kept as text.
          text_ += c;
          ++s;
        }
      }
      Prolog(lt);
      // No references are resolved in a section, so the text holds no zero byte and goes out
      // whole, without UpToZero.
      events_.Text(text_);
      return s + (At(s + 2) == '>' ? 3 : 2);
    }
    if (Is(s, "DOCTYP") && EndsWith(s + 6, 'E')) {
      if (!names_.empty()) Fail(pugi::status_bad_doctype);
      // DoctypeGroup is given the "<" and stops on the closing ">", which is stepped over here if
      // it is in the text.
      s = DoctypeGroup(s - 2);
      return At(s) != 0 ? s + 1 : s;
    }
    if (At(s) == 0 && endch_ == '-') Fail(pugi::status_bad_comment);
    if (At(s) == 0 && endch_ == '[') Fail(pugi::status_bad_cdata);
    Fail(pugi::status_unrecognized_tag);
  }

  // Finds the ">" that closes the document type, counting the declarations nested in it. In
  // <!DOCTYPE R [<!ENTITY e "x>y">]> the depth goes to 1 at "<!ENTITY", the quoted ">" is skipped
  // by DoctypePrimitive, the next one brings it back to 0 and the last one ends the group.
  std::size_t DoctypeGroup(std::size_t s) {
    std::size_t depth = 0;
    s += 2;
    while (At(s) != 0) {
      // "<!-" is left to DoctypePrimitive, because a comment may hold quotes and ">" that must not
      // count.
      if (At(s) == '<' && At(s + 1) == '!' && At(s + 2) != '-') {
        if (At(s + 2) == '[') {
          s = DoctypeIgnore(s + 3);
        } else {
          s += 2;
          ++depth;
        }
      } else if (At(s) == '<' || At(s) == '"' || At(s) == '\'') {
        s = DoctypePrimitive(s);
      } else if (At(s) == '>') {
        if (depth == 0) return s;
        --depth;
        ++s;
      } else {
        ++s;
      }
    }
    if (depth != 0 || endch_ != '>') Fail(pugi::status_bad_doctype);
    return s;
  }

  // Starts behind a "<![" and returns behind its own "]]>", counting the sections opened in
  // between.
  std::size_t DoctypeIgnore(std::size_t s) {
    std::size_t depth = 0;
    while (At(s) != 0) {
      if (Is(s, "<![")) {
        s += 3;
        ++depth;
      } else if (Is(s, "]]>")) {
        s += 3;
        if (depth == 0) return s;
        --depth;
      } else {
        ++s;
      }
    }
    Fail(pugi::status_bad_doctype);
  }

  // Skips a quoted value, an instruction or a comment as a whole; another "<" makes the document
  // type bad.
  std::size_t DoctypePrimitive(std::size_t s) {
    const auto skipTo = [this](std::size_t at, std::string_view end) {
      while (At(at) != 0 && !Is(at, end)) ++at;
      if (At(at) == 0) Fail(pugi::status_bad_doctype);
      return at + end.size();
    };
    // The text to look for is the opening quote itself, so the other kind of quote may stand
    // inside the value.
    if (At(s) == '"' || At(s) == '\'') return skipTo(s + 1, std::string_view(&d_[s], 1));
    if (Is(s, "<?")) return skipTo(s + 2, "?>");
    if (Is(s, "<!--")) return skipTo(s + 4, "-->");
    Fail(pugi::status_bad_doctype);
  }

  // Character data of an element up to the next "<" (atTag, and where the tag begins) or the end.
  std::size_t CharacterData(std::size_t s, bool& atTag) {
    text_.clear();
    while (true) {
      const std::size_t run = s;
      while (s < last_ && d_[s] != 0 && d_[s] != '&' && d_[s] != '\r' && d_[s] != '<') ++s;
      text_.append(d_, run, s - run);
      const char c = At(s);
      if (c == '<' || c == 0) {
        events_.Text(UpToZero(text_));
        atTag = c == '<';
        return atTag ? s + 1 : s;
      }
      if (c == '\r') {
        // "\r\n" and a lone "\r" both become "\n".
        text_ += '\n';
        if (At(++s) == '\n') ++s;
      } else {
        s = Reference(s, text_);
      }
    }
  }

  // At "&": what a reference stands for, or the characters as written up to where it stopped being one.
  std::size_t Reference(std::size_t s, std::string& out) {
    // e moves on while the characters fit a reference. When one does not, keep copies from "&" up
    // to it and leaves it unread, so a "<" or another "&" at that place is still seen by the
    // caller: "&ampx" comes out unchanged.
    std::size_t e = s + 1;
    const auto keep = [&] {
      out.append(d_, s, e - s);
      return e;
    };
    const auto put = [&](char c) {
      out += c;
      return e + 1;
    };
    switch (At(e)) {
      case '#': {
        uint32_t code = 0;
        const bool hex = At(e + 1) == 'x';
        e += hex ? 2 : 1;
        if (At(e) == ';') return keep();
        for (;; ++e) {
          const char ch = At(e);
          if (ch >= '0' && ch <= '9') {
            // "&#x3B1;" goes through 3 and 0x3B to 0x3B1, and "&#945;" reaches the same code
            // point.
            code = (hex ? 16 : 10) * code + static_cast<uint32_t>(ch - '0');
          } else if (hex && (ch | ' ') >= 'a' && (ch | ' ') <= 'f') {
            code = 16 * code + static_cast<uint32_t>((ch | ' ') - 'a' + 10);
          } else if (ch == ';') {
            break;
          } else {
            return keep();
          }
        }
        PutUtf8(out, code);
        return e + 1;
      }
      case 'a':
        ++e;
        if (At(e) == 'm') {
          // Each ++e runs just when the character before it matched, so e stops on the first one
          // that does not.
          if (At(++e) == 'p' && At(++e) == ';') return put('&');
        } else if (At(e) == 'p') {
          if (At(++e) == 'o' && At(++e) == 's' && At(++e) == ';') return put('\'');
        }
        break;
      case 'g':
        if (At(++e) == 't' && At(++e) == ';') return put('>');
        break;
      case 'l':
        if (At(++e) == 't' && At(++e) == ';') return put('<');
        break;
      case 'q':
        if (At(++e) == 'u' && At(++e) == 'o' && At(++e) == 't' && At(++e) == ';') return put('"');
        break;
      default:
        break;
    }
    // "&name;" of an entity not resolved here (one of the document type, one of HTML): kept as written.
    if (IsNameStart(At(s + 1))) {
      const std::size_t end = Name(s + 1);
      // The event just tells the handler of the name; the text still receives the reference as
      // written.
      if (At(end) == ';') events_.UnreadReference(std::string_view(d_).substr(s + 1, end - s - 1));
    }
    return keep();
  }

  static std::string_view UpToZero(const std::string& text) {
    // "&#0;" puts a zero byte into the buffer, and the value handed on ends there: "a&#0;b" gives
    // "a".
    return std::string_view(text.data(), std::strlen(text.c_str()));
  }

  void Open(std::string_view name) {
    // With "R" and "L" open, names_ is "RL" and starts_ is 0, 1; Close cuts names_ back to the
    // last start. Names have at least one character, so an empty names_ means that no element is
    // open.
    starts_.push_back(names_.size());
    names_.append(name);
    if (starts_.size() == 1) anyElement_ = true;
    events_.StartElement(name);
  }

  // Needs an open element. The event carries no name, so a handler that needs it must keep its own
  // stack.
  void Close() {
    names_.resize(starts_.back());
    starts_.pop_back();
    events_.EndElement();
  }

  const std::string& d_;
  // Reading stops before this index: the size of the text, or one less when its last byte is kept
  // in endch_.
  const std::size_t last_;
  const char endch_;
  cXMLEVENTS& events_;
  // The names of the open elements, one after the other, and where each begins.
  std::string names_;
  std::vector<std::size_t> starts_;
  std::string text_;
  bool anyElement_ = false;
  // 3 behind a UTF-8 mark, otherwise 0, so that the prolog handed on leaves the mark out.
  std::size_t prologStart_ = 0;
  bool prologDone_ = false;
};

// The text as UTF-8; ascii says it was declared ISO-8859-1 and needed no conversion. False for a declared
// encoding that is not read.
bool AsUtf8(std::string bytes, std::string& text, bool& ascii) {
  ascii = false;
  switch (Guess(bytes)) {
    case Encoding::kUtf16Le: text = FromUtf16(bytes, true); return true;
    case Encoding::kUtf16Be: text = FromUtf16(bytes, false); return true;
    case Encoding::kUtf32Le: text = FromUtf32(bytes, true); return true;
    case Encoding::kUtf32Be: text = FromUtf32(bytes, false); return true;
    case Encoding::kLatin1:
      // Must be settled before the bytes are moved from. Pure ASCII is the same in UTF-8, so it is
      // taken over without a copy.
      ascii = std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      text = ascii ? std::move(bytes) : FromLatin1(bytes);
      return true;
    // The Greek single-byte encodings through the project's own tables; a byte either lacks becomes "?".
    case Encoding::kWin1253: CodePageToUtf8(bytes, kCpWindowsGreek, text); return true;
    case Encoding::kIsoGreek: CodePageToUtf8(bytes, kCpIsoGreek, text); return true;
    case Encoding::kUnknown: return false;
    case Encoding::kUtf8: break;
  }
  text = std::move(bytes);
  return true;
}

}  // namespace

bool ReadXml(std::string bytes, cXMLEVENTS& events, std::string& why) {
  // Asked before the bytes are moved away below. It rules out the one case in which AsUtf8 gives
  // false, so that result is not looked at.
  const std::string unread = UnreadEncoding(bytes);
  if (!unread.empty()) {
    why = "the encoding \"" + unread + "\" is not read";
    return false;
  }
  bool ascii = false;
  std::string text;
  AsUtf8(std::move(bytes), text, ascii);
  try {
    // Both text and events are held by reference for the whole of Run, and why is left alone when
    // it succeeds.
    cXMLPASS(text, ascii, events).Run();
  } catch (const cXMLERROR& error) {
    why = Describe(error.status);
    return false;
  }
  return true;
}

std::string UnreadEncoding(std::string_view bytes) {
  // kUnknown comes just from a declared name that is not empty, so an empty result means that the
  // encoding is read.
  return Guess(bytes) == Encoding::kUnknown ? std::string(DeclaredEncoding(bytes)) : std::string();
}

bool LooksLikeXml(std::string_view head) {
  // Past the end this gives 0x100, which equals no byte, so a short head fails the tests for zeros
  // as well.
  const auto b = [&head](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0x100u; };
  // A "<" of a tag, the declaration, a comment or the document type: then a name, "?" or "!".
  const auto opens = [](unsigned c) { return c == '?' || c == '!' || (c < 0x100 && IsNameStart(static_cast<char>(c))); };
  // A UTF-16 mark is enough by itself, and FF FE also covers the little-endian UTF-32 mark that
  // begins with it.
  if ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0xFF && b(1) == 0xFE)) return true;
  if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) return true;
  if (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0 && opens(b(4)) && b(5) == 0 && b(6) == 0 && b(7) == 0)
    return true;
  if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<' && b(4) == 0 && b(5) == 0 && b(6) == 0 && opens(b(7)))
    return true;
  if (b(0) == '<' && b(1) == 0 && opens(b(2)) && b(2) != 0 && b(3) == 0) return true;
  if (b(0) == 0 && b(1) == '<' && b(2) == 0 && opens(b(3))) return true;
  std::size_t i = b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF ? 3 : 0;
  while (i < head.size() && IsSpace(head[i])) ++i;
  // "<5" or "< a" is not taken for XML, as neither a digit nor a blank can follow the "<" of a
  // tag.
  return b(i) == '<' && opens(b(i + 1));
}
