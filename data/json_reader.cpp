/*
 * Recognises JSON text and splits objects and arrays into members whose values stay text. The
 * reader takes characters as they arrive and keeps a stack of frames, one for each value still
 * open, with the root at the bottom. ParseJsonValue does the same job on text that is already
 * complete, sharing the string and number state functions but using a lighter stack.
 * jobject::Parse walks a single level, calling ParseJsonValue for each key and value, and a nested
 * object is split only when its own text is parsed in turn. DecodeJsonString resolves escapes,
 * which the recognisers leave as written.
 */
#include "data/json_reader.h"

#include <cstring>
#include <unordered_set>

#include "foundation/utf8.h"

namespace json {

namespace {

// The order is part of the code: kWords and kWordLength are indexed by these values, so kTrue,
// kFalse and kNull must stay at 2, 3 and 4.
enum Kind : uint8_t { kString, kNumber, kTrue, kFalse, kNull, kArray, kObject };

constexpr const char* kWords[] = {nullptr, nullptr, "true", "false", "null"};
constexpr uint8_t kWordLength[] = {0, 0, 4, 5, 4};

// Container states. Array and object share 0..5; 6..8 are the object's member states.
enum : uint8_t {
  kOpen = 0,         // before the bracket
  kFirst = 1,        // after the bracket
  kInElement = 2,    // an element (or a key) is being read
  kAfterComma = 3,   // after a separating comma
  kClosed = 4,       // complete
  kAfterValue = 5,   // an element or member value is complete
  kAfterKey = 6,     // a key is complete, the colon is due
  kAfterColon = 7,   // the value is due
  kInValue = 8,      // a member value is being read
};

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsHex(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A character that starts no value also ends up as kNull, so a caller has to rule out
// jtype::not_valid before it relies on the kind.
Kind KindOf(unsigned char c) {
  switch (DetectJsonType(static_cast<char>(c))) {
    case jtype::jstring: return kString;
    case jtype::number: return kNumber;
    case jtype::object: return kObject;
    case jtype::array: return kArray;
    case jtype::boolean: return c == 't' ? kTrue : kFalse;
    default: return kNull;
  }
}

// These are the states in which a number may stop: after a lone zero, or after at least one digit
// of the integer part, fraction or exponent.
bool NumberValid(uint8_t state) { return state == 2 || state == 3 || state == 5 || state == 8; }

// One step of the number grammar; returns the next state or 0xFF to reject.
uint8_t NumberNext(uint8_t state, unsigned char c) {
  // States: 0 start, 1 after the minus, 2 a leading zero, 3 integer digits, 4 after the point, 5
  // fraction digits, 6 after the e, 7 after the exponent's sign, 8 exponent digits. "-0.5e+3"
  // passes through 1, 2, 4, 5, 6, 7, 8. State 2 takes no digit, which is what rejects "01".
  switch (state) {
    case 0:
      if (c == '-') return 1;
      if (c == '0') return 2;
      return IsDigit(c) ? 3 : 0xFF;
    case 1:
      if (c == '0') return 2;
      return IsDigit(c) ? 3 : 0xFF;
    case 2:
      if (c == '.') return 4;
      return (c == 'e' || c == 'E') ? 6 : 0xFF;
    case 3:
      if (IsDigit(c)) return 3;
      if (c == '.') return 4;
      return (c == 'e' || c == 'E') ? 6 : 0xFF;
    case 4: return IsDigit(c) ? 5 : 0xFF;
    case 5:
      if (IsDigit(c)) return 5;
      return (c == 'e' || c == 'E') ? 6 : 0xFF;
    case 6:
      if (c == '+' || c == '-') return 7;
      return IsDigit(c) ? 8 : 0xFF;
    case 7: return IsDigit(c) ? 8 : 0xFF;
    case 8: return IsDigit(c) ? 8 : 0xFF;
    default: return 0xFF;
  }
}

// One step of the string grammar; returns the next state or 0xFF to reject.
uint8_t StringNext(uint8_t state, unsigned char c) {
  switch (state) {
    case 0: return c == '"' ? 1 : 0xFF;
    case 1:
    case 2:
      if (c == '"') return 8;
      return c == '\\' ? 3 : 2;
    case 3:
      // strchr also finds the terminating NUL of its list, so without the second test a zero byte
      // would pass as an escape letter.
      if (std::strchr("\"\\/bfnrt", c) && c != 0) return 2;
      return c == 'u' ? 4 : 0xFF;
    case 4:
    case 5:
    case 6: return IsHex(c) ? state + 1 : 0xFF;
    case 7: return IsHex(c) ? 2 : 0xFF;
    default: return 0xFF;
  }
}

}  // namespace

// Judges by the first character alone: "nope" counts as null here and fails only when the word
// itself is matched.
jtype DetectJsonType(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c == '"') return jtype::jstring;
  if (c == '-' || IsDigit(c)) return jtype::number;
  if (c == '{') return jtype::object;
  if (c == '[') return jtype::array;
  if (c == 't' || c == 'f') return jtype::boolean;
  if (c == 'n') return jtype::null;
  return jtype::not_valid;
}

// ---- reader ----

void reader::clear() {
  // The qualified name is needed, because a plain clear() would call this method again without
  // end.
  std::string::clear();
  stack_.clear();
}

// Reports the root's state, not that of the value being read at the moment; 0 also stands for
// nothing read yet.
unsigned char reader::get_state() const { return stack_.empty() ? 0 : stack_.front().state; }

// The kind is fixed by the first character, so the type is known before the value is complete. Use
// is_valid to learn whether it is.
jtype reader::type() const {
  if (stack_.empty()) return jtype::not_valid;
  switch (stack_.front().kind) {
    case kString: return jtype::jstring;
    case kNumber: return jtype::number;
    case kArray: return jtype::array;
    case kObject: return jtype::object;
    case kNull: return jtype::null;
    default: return jtype::boolean;
  }
}

std::string reader::value_text() const { return *this; }

bool reader::RootValid() const {
  // Finished children are popped but the root never is, so a second frame means that some inner
  // value is still open.
  if (stack_.size() != 1) return false;
  const Frame& f = stack_.front();
  switch (f.kind) {
    case kString: return f.state == 8;
    case kNumber: return NumberValid(f.state);
    case kArray:
    case kObject: return f.state == kClosed;
    // For the three literals the state is the number of letters matched, hence "tru" stands at 3
    // of 4 and is not valid yet.
    default: return f.state == kWordLength[f.kind];
  }
}

bool reader::is_valid() const { return RootValid(); }

// With Store false the same steps run without keeping text, which lets scan and feed share one
// grammar.
template <bool Store>
inline void reader::Keep(unsigned char c) {
  if constexpr (Store) push_back(static_cast<char>(c));
}

// The new frame starts at state 0 and has not consumed its first character; Step must run that
// character through the loop again.
void reader::Push(unsigned char first) { stack_.push_back(Frame{KindOf(first), 0}); }

// The value on top is complete: its container moves on.
void reader::ChildDone() {
  // Needs a container below the top frame, so callers check first that the finished value is not
  // the root.
  stack_.pop_back();
  Frame& parent = stack_.back();
  // In {"a":1} the string ends while the object is in kInElement and so was a key; the 1 ends in
  // kInValue and so was a value. An array has no keys and goes to kAfterValue.
  parent.state = (parent.kind == kObject && parent.state == kInElement) ? kAfterKey : kAfterValue;
}

// Returns 0 when c is taken, 1 when it cannot stand here and 2 when it is white space between
// tokens, which is not kept. The loop goes round again when c belongs to another frame than the
// one just looked at: a child just pushed, or the container of a number that has ended.
template <bool Store>
int reader::Step(unsigned char c) {
  if (stack_.empty()) {
    if (IsSpace(c)) return 2;
    if (DetectJsonType(static_cast<char>(c)) == jtype::not_valid) return 1;
    Push(c);
  }
  for (;;) {
    Frame& f = stack_.back();
    const bool root = stack_.size() == 1;
    switch (f.kind) {
      case kString: {
        const uint8_t next = StringNext(f.state, c);
        if (next == 0xFF) return 1;
        f.state = next;
        Keep<Store>(c);
        if (next == 8 && !root) ChildDone();
        return 0;
      }
      case kNumber: {
        const uint8_t next = NumberNext(f.state, c);
        if (next != 0xFF) {
          f.state = next;
          Keep<Store>(c);
          return 0;
        }
        // A number ends at the first character that cannot continue it; its container takes that one.
        if (root || !NumberValid(f.state)) return 1;
        // In [1,2] the comma ends the 1: the number is popped, the array moves to kAfterValue, and
        // the next round gives it the same comma. A root number has no container to take the
        // character, so there it is rejected, while the number read so far remains valid.
        ChildDone();
        continue;
      }
      case kTrue:
      case kFalse:
      case kNull: {
        const uint8_t length = kWordLength[f.kind];
        // The length test comes first because a zero byte after a complete root literal would
        // otherwise match the word's terminator.
        if (f.state >= length || kWords[f.kind][f.state] != static_cast<char>(c)) return 1;
        Keep<Store>(c);
        if (++f.state == length && !root) ChildDone();
        return 0;
      }
      default: {
        const bool isArray = f.kind == kArray;
        const char closer = isArray ? ']' : '}';
        switch (f.state) {
          case kOpen:
            if (c != (isArray ? '[' : '{')) return 1;
            f.state = kFirst;
            Keep<Store>(c);
            return 0;
          case kFirst:
          case kAfterComma:
            if (IsSpace(c)) return 2;
            // Only kFirst accepts the closer, so [] is complete but in [1,] the bracket falls
            // through to the next test and is rejected as no value.
            if (c == closer && f.state == kFirst) break;  // closes below
            if (isArray ? DetectJsonType(static_cast<char>(c)) == jtype::not_valid : c != '"') return 1;
            // ChildDone later reads this state to tell a key from a value, so it must be in place
            // before the child runs.
            f.state = kInElement;
            Push(c);
            continue;
          case kAfterKey:
            if (IsSpace(c)) return 2;
            if (c != ':') return 1;
            f.state = kAfterColon;
            Keep<Store>(':');
            return 0;
          case kAfterColon:
            if (IsSpace(c)) return 2;
            if (DetectJsonType(static_cast<char>(c)) == jtype::not_valid) return 1;
            f.state = kInValue;
            Push(c);
            continue;
          case kAfterValue:
            if (IsSpace(c)) return 2;
            if (c == ',') {
              f.state = kAfterComma;
              Keep<Store>(',');
              return 0;
            }
            if (c != closer) return 1;
            break;  // closes below
          default:
            return 1;
        }
        // Reached only by the two breaks above. A closed root stays on the stack, where RootValid
        // finds it, and rejects whatever follows, white space included.
        f.state = kClosed;
        Keep<Store>(closer);
        if (!root) ChildDone();
        return 0;
      }
    }
  }
}

int reader::put(char c) { return Step<true>(static_cast<unsigned char>(c)); }

// Returns how many characters were consumed, which is also the index of the first rejected one.
// The state lives in the stack, so a value may arrive in several pieces, cut at any point.
template <bool Store>
std::size_t reader::Feed(const char* text, std::size_t size, std::size_t& skipped) {
  std::size_t i = 0;
  while (i < size) {
    if (!stack_.empty()) {
      Frame& f = stack_.back();
      // Runs of plain string bytes and of number digits are taken in one go.
      if (f.kind == kString && (f.state == 1 || f.state == 2)) {
        // Only states 1 and 2 qualify; inside an escape the next character has to go through
        // StringNext. An empty run means a quote or backslash is next, and Step handles it.
        std::size_t j = i;
        while (j < size && text[j] != '"' && text[j] != '\\') ++j;
        if (j > i) {
          if constexpr (Store) append(text + i, j - i);
          f.state = 2;
          i = j;
          continue;
        }
      } else if (f.kind == kNumber && (f.state == 3 || f.state == 5 || f.state == 8)) {
        // States 3, 5 and 8 lead back to themselves on a digit, so the state needs no update.
        // State 2 is left out because nothing but a point or an exponent may follow a leading
        // zero.
        std::size_t j = i;
        while (j < size && IsDigit(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i) {
          if constexpr (Store) append(text + i, j - i);
          i = j;
          continue;
        }
      }
    }
    const int r = Step<Store>(static_cast<unsigned char>(text[i]));
    if (r == 1) break;
    if (r == 2) ++skipped;
    ++i;
  }
  return i;
}

std::size_t reader::feed(const char* text, std::size_t size) {
  std::size_t skipped = 0;
  return Feed<true>(text, size, skipped);
}

// Advances the stack just as feed does but adds nothing to the text, so validity can be asked
// afterwards while value_text lacks what was scanned.
std::size_t reader::scan(const char* text, std::size_t size, std::size_t& skipped) {
  skipped = 0;
  return Feed<false>(text, size, skipped);
}

// ---- kvp_reader ----

void kvp_reader::clear() {
  reader::clear();
  _key.clear();
  _colon_read = false;
}

int kvp_reader::put(char c) {
  const bool space = IsSpace(static_cast<unsigned char>(c));
  // Input goes to the key until that is a complete string, then one colon is awaited, and the rest
  // goes to the value. The result codes are those of reader::put. Requiring a quote first means
  // the key can only be a string.
  if (_key.empty()) {
    if (space) return 2;
    return c == '"' ? _key.put(c) : 1;
  }
  if (!_key.is_valid()) return _key.put(c);
  if (!_colon_read) {
    if (space) return 2;
    if (c != ':') return 1;
    // The colon is only noted, not stored; value_text puts it back between key and value.
    _colon_read = true;
    return 0;
  }
  if (reader::empty() && space) return 2;
  return reader::put(c);
}

bool kvp_reader::is_valid() const { return reader::is_valid() && _key.is_valid(); }

std::string kvp_reader::value_text() const { return _key.value_text() + ":" + reader::value_text(); }

// ---- parsing ----

namespace parsing {

namespace {
std::size_t SkipSpace(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsSpace(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

// A string, number or literal at text[0]: how many characters it takes and whether they make a whole value,
// exactly as the reader would take them, without the reader's stack.
std::size_t ScanScalar(std::string_view text, Kind kind, bool& valid) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  switch (kind) {
    case kString: {
      // Starts in state 1 at text[1], since the caller chose kString on seeing the opening quote.
      uint8_t state = 1;
      for (i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // In the body only a quote or a backslash changes the state, so other bytes need no call.
        if (state == 2 && c != '"' && c != '\\') continue;
        state = StringNext(state, c);
        if (state == 0xFF) break;
        // The count includes the closing quote: "ab" with its quotes takes 4.
        if (state == 8) return valid = true, i + 1;
      }
      valid = false;
      return i;
    }
    case kNumber: {
      uint8_t state = 0;
      for (; i < n; ++i) {
        const uint8_t next = NumberNext(state, static_cast<unsigned char>(text[i]));
        if (next == 0xFF) break;
        state = next;
      }
      // The first character that cannot continue the number ends it, and the state decides: "12,"
      // takes 2 and is valid, "1.," takes 2 and is not, as no digit follows the point.
      valid = NumberValid(state);
      return i;
    }
    default: {
      const uint8_t length = kWordLength[kind];
      while (i < n && i < length && text[i] == kWords[kind][i]) ++i;
      valid = i == length;
      return i;
    }
  }
}

// An array or object at text[0], taken as the reader takes it: the same states on a plain stack of
// container frames, scalars scanned in one go. `skipped` counts the white space between tokens.
std::size_t ScanContainer(std::string_view text, bool& valid, std::size_t& skipped) {
  struct Open {
    bool isArray;
    uint8_t state;
  };
  static thread_local std::vector<Open> stack;
  // The stack is kept between calls to reuse its memory, and a call that failed leaves its open
  // frames behind, so it must be emptied here. Nesting depth uses this vector rather than the call
  // stack.
  stack.clear();
  valid = false;
  skipped = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (stack.empty()) {
      if (i > 0) return i;  // the root is complete
      // The caller guarantees an opening bracket at text[0]; what is not '[' is taken for '{'.
      stack.push_back(Open{c == '[', kFirst});
      ++i;
      continue;
    }
    Open& f = stack.back();
    const char closer = f.isArray ? ']' : '}';
    if (IsSpace(c) && f.state != kClosed) {
      ++skipped;
      ++i;
      continue;
    }
    bool close = false;
    bool child = false;  // a value (or key) starts at c
    switch (f.state) {
      case kFirst:
      case kAfterComma:
        if (c == closer && f.state == kFirst) {
          close = true;
          break;
        }
        if (f.isArray ? DetectJsonType(static_cast<char>(c)) == jtype::not_valid : c != '"') return i;
        // The container is moved past its child before the child is read, so popping a nested
        // container needs no step like ChildDone. It also has to happen before the push below,
        // which can reallocate the vector and leave f dangling.
        f.state = f.isArray ? kAfterValue : kAfterKey;
        child = true;
        break;
      case kAfterKey:
        if (c != ':') return i;
        f.state = kAfterColon;
        ++i;
        continue;
      case kAfterColon:
        if (DetectJsonType(static_cast<char>(c)) == jtype::not_valid) return i;
        f.state = kAfterValue;
        child = true;
        break;
      case kAfterValue:
        if (c == ',') {
          f.state = kAfterComma;
          ++i;
          continue;
        }
        if (c != closer) return i;
        close = true;
        break;
      default:
        return i;
    }
    if (close) {
      stack.pop_back();
      ++i;
      if (stack.empty()) {
        // The one place where valid becomes true. On the other returns the result tells where
        // scanning stopped, which is the text's length when the input ended too early.
        valid = true;
        return i;
      }
      continue;
    }
    if (child) {
      if (c == '[' || c == '{') {
        stack.push_back(Open{c == '[', kFirst});
        ++i;
        continue;
      }
      bool scalarValid = false;
      const std::size_t taken = ScanScalar(text.substr(i), KindOf(c), scalarValid);
      // A failed scalar advances too, so the position returned is that of the character that broke
      // it.
      i += taken;
      if (!scalarValid) return i;
    }
  }
  return i;
}

}  // namespace

// Reads one value from the front and ignores what comes after it. remaining is the offset just
// behind the value, leading white space included, not the length left over: for " 12,3" it is 3.
// Blank or empty text throws, whereas malformed text is reported through the result.
parse_results ParseJsonValue(std::string_view text) {
  const std::size_t start = SkipSpace(text, 0);
  if (start == text.size()) throw parsing_error("Input was only whitespace");
  const Kind kind = KindOf(static_cast<unsigned char>(text[start]));
  const jtype type = DetectJsonType(text[start]);
  // This check must come before kind is used, because KindOf has turned an unknown character into
  // kNull.
  if (type == jtype::not_valid) return parse_results{jtype::not_valid, std::string(), start};
  if (kind != kArray && kind != kObject) {
    // Scalars hold no white space to leave out: the span is the value.
    bool valid = false;
    const std::size_t taken = ScanScalar(text.substr(start), kind, valid);
    parse_results result;
    result.remaining = start + taken;
    if (valid) {
      result.type = type;
      result.value.assign(text.substr(start, taken));
    }
    return result;
  }
  // Recognise first without copying; the kept text is the input less the white space between tokens.
  std::size_t skipped = 0;
  bool valid = false;
  const std::size_t taken = ScanContainer(text.substr(start), valid, skipped);
  parse_results result;
  result.remaining = start + taken;
  if (!valid) return result;
  result.type = type;
  const std::string_view span = text.substr(start, taken);
  // With nothing to leave out, the span is copied whole and the second pass is saved.
  if (skipped == 0) {
    result.value.assign(span);
    return result;
  }
  result.value.reserve(taken - skipped);
  // White space is dropped only outside strings, and escaped keeps \" from ending one. {"a b": 1}
  // takes 10 characters with 1 skipped, so the 9 of {"a b":1} are kept. The scan has already
  // proved the strings well formed.
  bool inString = false, escaped = false;
  for (const char c : span) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (IsSpace(static_cast<unsigned char>(c))) {
      continue;
    }
    result.value += c;
  }
  return result;
}

}  // namespace parsing

// ---- strings ----

namespace {

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  // 16 is no hex digit's value and marks any other character.
  return 16;
}

// The four hex digits after "\u" at text[pos]; false when they are not there.
bool ReadHex4(std::string_view text, std::size_t pos, char32_t& value) {
  if (pos + 4 > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const unsigned digit = HexValue(text[pos + i]);
    if (digit > 15) return false;
    value = value * 16 + digit;
  }
  return true;
}

}  // namespace

std::string DecodeJsonString(std::string_view text) {
  if (text.empty() || text[0] != '"') throw parsing_error("Expecting opening quote");
  std::string out;
  out.reserve(text.size());
  std::size_t i = 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') break;
    if (c != '\\') {
      // Copies everything up to the next quote or backslash in one go, or to the end of the text
      // if neither follows.
      const std::size_t run = text.find_first_of("\"\\", i);
      const std::size_t end = run == std::string_view::npos ? text.size() : run;
      out.append(text.data() + i, end - i);
      i = end;
      continue;
    }
    if (i + 1 >= text.size()) throw parsing_error("Expected control character");
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case '"':
      case '/':
      case '\\': out += e; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        char32_t cp = 0;
        if (!ReadHex4(text, i, cp)) throw parsing_error("Invalid unicode escape");
        i += 4;
        // A low surrogate is valid only as the second half of a pair, which is consumed below; met
        // on its own it is an error.
        if (cp >= 0xDC00 && cp <= 0xDFFF) throw parsing_error("Invalid unicode escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t low = 0;
          if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u' || !ReadHex4(text, i + 2, low) ||
              low < 0xDC00 || low > 0xDFFF)
            throw parsing_error("Invalid unicode escape");
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::Append(out, cp);
        break;
      }
      default: throw parsing_error("Expected control character");
    }
  }
  return out;
}

// ---- jobject ----

char jobject::entry::as_char() const {
  const std::string text = as_string();
  return text.empty() ? '\0' : text[0];
}

jobject::const_proxy::const_proxy(const jobject& source, std::string key) : source_(source), key_(std::move(key)) {
  if (source.IsArray()) throw std::logic_error("Source cannot be an array");
}

// The key is looked up only now, so Item succeeds for a missing key and invalid_key is thrown when
// the value is read.
std::string jobject::const_proxy::as_string() const { return source_.Get(key_); }

// Parses the member's text anew on each construction, so keep the jobject when a nested object is
// read repeatedly.
jobject::jobject(const const_value& value) : jobject(Parse(value.text())) {}

jobject::proxy jobject::Item(const std::string& key) {
  if (array_) throw invalid_key(key);
  return proxy(*this, key);
}

jobject::const_proxy jobject::Item(const std::string& key) const {
  if (array_) throw invalid_key(key);
  return const_proxy(*this, key);
}

const kvp* jobject::Find(const std::string& key) const {
  // Arrays have no keys, which makes HasKey false and Get throw for them.
  if (array_) return nullptr;
  for (const kvp& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

const std::string& jobject::Get(const std::string& key) const {
  const kvp* e = Find(key);
  if (!e) throw invalid_key(key);
  return e->value;
}

bool jobject::HasKey(const std::string& key) const { return Find(key) != nullptr; }

// Keys come in the order they are stored; an array gives an empty list rather than an error.
key_list_t jobject::KeyList() const {
  key_list_t keys;
  if (array_) return keys;
  keys.reserve(entries_.size());
  for (const kvp& e : entries_) keys.push_back(e.key);
  return keys;
}

// Works by position for arrays and objects alike.
jobject::const_value jobject::ValueAt(std::size_t index) const {
  if (index >= entries_.size()) throw std::out_of_range("jobject::ValueAt index out of range");
  return const_value(entries_[index].value);
}

// A null pointer is treated as empty text, which Parse answers with a parsing_error.
jobject jobject::ParseText(const char* text) { return Parse(text ? std::string_view(text) : std::string_view()); }

// Going through c_str() means the text ends at its first zero byte.
jobject jobject::ParseString(const std::string& text) { return ParseText(text.c_str()); }

// Splits one level only. {"a": [1, 2]} gives a single entry, key a without quotes and value [1,2]
// as text without the blank; string values keep their quotes and escapes.
jobject jobject::Parse(std::string_view text) {
  static const char kNotValid[] = "Input is not a valid object";
  constexpr std::size_t kLinearKeySearch = 16;
  std::size_t pos = 0;
  auto skip = [&] {
    while (pos < text.size() && IsSpace(static_cast<unsigned char>(text[pos]))) ++pos;
  };
  skip();
  if (pos == text.size() || (text[pos] != '[' && text[pos] != '{')) throw parsing_error(kNotValid);
  jobject result(text[pos] == '[');
  const char closer = result.array_ ? ']' : '}';
  ++pos;
  skip();
  if (pos == text.size()) throw parsing_error(kNotValid);
  std::unordered_set<std::string> keys;
  for (;;) {
    if (pos == text.size()) throw parsing_error(kNotValid);
    // pos rests on the closer both for an empty container and after the last value, so this is the
    // single successful exit.
    if (text[pos] == closer) return result;
    std::string key;
    if (!result.array_) {
      parsing::parse_results k = parsing::ParseJsonValue(text.substr(pos));
      if (k.type != jtype::jstring) throw parsing_error(kNotValid);
      // Most keys hold no escape: the text between the quotes is the key.
      if (k.value.find('\\') == std::string::npos) key.assign(k.value, 1, k.value.size() - 2);
      else key = DecodeJsonString(k.value);
      // remaining counts from the start of the substring that was passed, so it is added to pos.
      pos += k.remaining;
      skip();
      if (pos == text.size() || text[pos] != ':') throw parsing_error(kNotValid);
      ++pos;
    }
    skip();
    parsing::parse_results v = parsing::ParseJsonValue(text.substr(pos));
    if (v.type == jtype::not_valid) throw parsing_error(kNotValid);
    pos += v.remaining;
    skip();
    if (pos == text.size() || (text[pos] != ',' && text[pos] != closer)) throw parsing_error(kNotValid);
    // A closer is left in place for the test at the top of the loop.
    if (text[pos] == ',') ++pos;
    if (!result.array_) {
      // Small objects are searched directly; a set is only worth its cost for many members.
      bool known = false;
      // Members 1 to 16 are compared one by one. The 17th finds the set empty, fills it with the
      // 16 stored keys and then adds its own; from then on a failed insert is what reveals a
      // duplicate.
      if (result.entries_.size() < kLinearKeySearch) {
        for (const kvp& e : result.entries_) known = known || e.key == key;
      } else {
        if (keys.empty())
          for (const kvp& e : result.entries_) keys.insert(e.key);
        known = !keys.insert(key).second;
      }
      if (known) throw parsing_error("Key conflict");
      if (key.empty()) throw parsing_error("Missing key");
    } else if (!key.empty()) {
      throw parsing_error("Array cannot have key");
    }
    // key and value are moved from here, so this has to stay the last use of both.
    result.entries_.push_back(kvp{std::move(key), std::move(v.value)});
  }
}

}  // namespace json
