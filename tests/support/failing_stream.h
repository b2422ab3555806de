#pragma once
// A stream buffer that takes a given number of bytes and then refuses every further one,
// for testing how writers react to a stream that fails part-way.
#include <cstddef>
#include <streambuf>
#include <string>

class FailingStreamBuf : public std::streambuf {
 public:
  explicit FailingStreamBuf(std::size_t room) : room_(room) {}
  const std::string& taken() const { return taken_; }

 protected:
  int_type overflow(int_type ch) override {
    if (room_ == 0 || traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::eof();
    --room_;
    taken_.push_back(traits_type::to_char_type(ch));
    return ch;
  }

 private:
  std::size_t room_;
  std::string taken_;
};
