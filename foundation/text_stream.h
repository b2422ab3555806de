#pragma once
// Composing messages in string streams: CLR starts a message with the writer's name, the insertions
// below are null-safe and turn wide texts into UTF-8.
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>

// Inserted into a string stream it replaces the stream's content with "<name>: " (or nothing when the
// name is empty), so later insertions append to a fresh message.
struct CLR {
  CLR() = default;
  explicit CLR(std::string name) : name(std::move(name)) {}
  std::string name;
};

std::ostream& operator<<(std::ostream& os, const CLR& clr);
// A null pointer writes nothing (and leaves the stream sound).
std::ostream& operator<<(std::ostream& os, const char* text);
// Wide texts are written as UTF-8; a null pointer writes nothing.
std::ostream& operator<<(std::ostream& os, const char16_t* text);
std::ostream& operator<<(std::ostream& os, const std::u16string& text);
std::ostream& operator<<(std::ostream& os, const wchar_t* text);

// Appending to a standard string; a null pointer appends nothing, an int is written as "%d".
std::string& operator<<(std::string& s, const char* text);
std::string& operator<<(std::string& s, const std::string& text);
std::string& operator<<(std::string& s, int value);

// Bytes before the first zero byte (0 for an empty text).
std::size_t AnsiLen(std::string_view text);

// Reads one line ending in LF, CR or CR LF (the end is not part of the line). At the end of the input
// with nothing read, the stream gets its end-of-file and fail states, which ends a reading loop; a last
// line without a line end comes back normally.
std::istream& SafeGetline(std::istream& is, std::string& line);

// The unqualified class name of the object's dynamic type ("out_of_range" for std::out_of_range).
std::string DemangledClassName(const char* mangled);
template <class T>
std::string GetExceptionClassName(const T& object) {
  return DemangledClassName(typeid(object).name());
}
