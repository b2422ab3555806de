/*
 * Builds messages in streams and strings, reads lines with mixed line ends and shortens type names
 * for display. Wide texts are converted to UTF-8 first and then go through the standard narrow
 * insertion, which the overloads here call by its qualified name.
 */
#include "foundation/text_stream.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "foundation/codepage.h"
#include "foundation/utf8.h"

std::ostream& operator<<(std::ostream& os, const CLR& clr) {
  if (!os) return os;
  const std::string start = clr.name.empty() ? std::string() : clr.name + ": ";
  if (auto* buf = dynamic_cast<std::stringbuf*>(os.rdbuf())) {
    buf->str(start);
    // Setting the content leaves the write position at the start. Without this step, inserting 5
    // after "f: " would overwrite the name and give "5: ".
    buf->pubseekoff(0, std::ios_base::end, std::ios_base::out);
  } else {
    os.write(start.data(), static_cast<std::streamsize>(start.size()));  // a stream that cannot be emptied
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const char* text) {
  // Unqualified, this call would pick this same overload again and never end.
  if (text != nullptr) std::operator<<(os, text);
  return os;
}

std::ostream& operator<<(std::ostream& os, const char16_t* text) {
  if (text != nullptr) std::operator<<(os, WideToUtf8(text));
  return os;
}

std::ostream& operator<<(std::ostream& os, const std::u16string& text) { return std::operator<<(os, WideToUtf8(text)); }

std::ostream& operator<<(std::ostream& os, const wchar_t* text) {
  if (text == nullptr) return os;
  std::string out;
  // Each unit is taken as a whole code point; surrogate pairs are not joined.
  for (; *text; ++text) utf8::Append(out, static_cast<char32_t>(*text));
  return std::operator<<(os, out);
}

std::string& operator<<(std::string& s, const char* text) {
  if (text != nullptr) s += text;
  return s;
}

std::string& operator<<(std::string& s, const std::string& text) {
  s += text;
  return s;
}

std::string& operator<<(std::string& s, int value) {
  s += std::to_string(value);
  return s;
}

std::size_t AnsiLen(std::string_view text) {
  const void* z = std::memchr(text.data(), 0, text.size());
  return z ? static_cast<std::size_t>(static_cast<const char*>(z) - text.data()) : text.size();
}

std::istream& SafeGetline(std::istream& is, std::string& line) {
  line.clear();
  std::istream::sentry guard(is, true);  // keeps leading blanks; fails at once on a bad stream
  if (!guard) return is;
  std::streambuf* buf = is.rdbuf();
  for (;;) {
    // Kept as an int so that a 0xFF byte stays distinct from the end of input.
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      // A last line without a line end comes back now; the end of the input shows on the next call.
      if (line.empty()) is.setstate(std::ios_base::eofbit | std::ios_base::failbit);
      return is;
    }
    if (c == '\n') return is;
    if (c == '\r') {
      // Only peeks after a CR, so a character other than LF stays for the next line.
      if (buf->sgetc() == '\n') buf->sbumpc();
      return is;
    }
    line += static_cast<char>(c);
  }
}

std::string DemangledClassName(const char* mangled) {
  int status = 0;
  // The demangler allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string full = status == 0 && name ? name.get() : mangled;
  // Template arguments aside, the class name follows the last "::".
  const auto angle = full.find('<');
  // Looking back from the first "<" skips any "::" inside template arguments: "a::B<c::D>" gives
  // "B<c::D>". With no "<" the whole name is searched.
  const auto colons = full.rfind("::", angle);
  return colons == std::string::npos ? full : full.substr(colons + 2);
}
