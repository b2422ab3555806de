#pragma once
// The first occurrence of a byte at or after a position, remembering the last answer: scanners that ask
// again and again from growing positions (a terminator, a line end that never comes) must not search to
// the end of the data for each question.
#include <cstddef>
#include <string_view>

class ByteFinder {
 public:
  ByteFinder(std::string_view data, char byte) : data_(data), byte_(byte) {}
  std::size_t From(std::size_t pos) {
    if (pos < from_ || (at_ != std::string_view::npos && pos > at_)) {
      from_ = pos;
      at_ = data_.find(byte_, pos);
    }
    return at_;
  }

 private:
  std::string_view data_;
  char byte_;
  std::size_t from_ = std::string_view::npos;
  std::size_t at_ = std::string_view::npos;
};
