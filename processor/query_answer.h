#pragma once
// The body of an HTTP query answer. Small answers stay in memory; past a bound the text moves to an
// unnamed temporary file, so a month of a hundred thousand records is answered in bounded memory and
// sent in pieces. One object belongs to one connection thread.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class cQUERYANSWER {
 public:
  // Held in memory up to this many bytes.
  static constexpr std::size_t kMemoryLimit = 1u << 20;

  explicit cQUERYANSWER(std::size_t memoryLimit = kMemoryLimit) : memoryLimit_(memoryLimit) {}
  ~cQUERYANSWER();
  cQUERYANSWER(const cQUERYANSWER&) = delete;
  cQUERYANSWER& operator=(const cQUERYANSWER&) = delete;

  void Set(std::string_view text);
  // Raises std::runtime_error when the temporary file cannot be written.
  void Append(std::string_view text);
  cQUERYANSWER& operator+=(std::string_view text) {
    Append(text);
    return *this;
  }
  // Takes the other's content in place of its own; the other is left empty.
  void Take(cQUERYANSWER& other);

  std::size_t MemoryLimit() const { return memoryLimit_; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  bool Spilled() const { return fd_ >= 0; }
  // The whole text (for small answers and tests).
  std::string Text() const;
  // Hands the text to the sink in pieces, in order; false when the sink refused one or a read failed.
  bool WriteTo(const std::function<bool(const char*, std::size_t)>& sink) const;

 private:
  void Clear();
  void Spill();

  std::size_t memoryLimit_;
  std::string memory_;
  int fd_ = -1;
  std::size_t size_ = 0;
};
