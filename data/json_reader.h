#pragma once
// A JSON reader that keeps every value as the text that stood in the input (compacted between tokens)
// and parses a nested object or array only when a caller asks for it.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace json {

enum class jtype { jstring = 0, number = 1, object = 2, array = 3, boolean = 4, null = 5, not_valid = 6 };

jtype DetectJsonType(char c);

// The content of a string value's text: escapes resolved, \uXXXX (surrogate pairs too) written as UTF-8.
// Throws parsing_error for a text without opening quote, an unknown escape or a broken \u escape.
std::string DecodeJsonString(std::string_view text);

class parsing_error : public std::invalid_argument {
 public:
  explicit parsing_error(const std::string& message) : std::invalid_argument(message) {}
};

class invalid_key : public std::exception {
 public:
  explicit invalid_key(std::string key) : key_(std::move(key)) {}
  const char* what() const noexcept override { return key_.c_str(); }
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// Recognises one JSON value fed a character at a time and keeps its text.
// Nesting is held on an explicit stack, so deep input cannot exhaust the call stack.
class reader : public std::string {
 public:
  reader() = default;
  virtual ~reader() = default;

  virtual void clear();
  // 0 accepted, 1 rejected (not consumed), 2 white space consumed but not stored.
  virtual int put(char c);
  virtual jtype type() const;
  virtual bool is_valid() const;
  virtual std::string value_text() const;
  unsigned char get_state() const;

  // Feeds characters until one is rejected; returns how many were consumed. Same outcome as put() per character.
  std::size_t feed(const char* text, std::size_t size);
  // The same recognition without keeping the text; `skipped` counts the white space left out.
  std::size_t scan(const char* text, std::size_t size, std::size_t& skipped);

 private:
  struct Frame {
    uint8_t kind;
    uint8_t state;
  };
  template <bool Store>
  int Step(unsigned char c);
  template <bool Store>
  std::size_t Feed(const char* text, std::size_t size, std::size_t& skipped);
  template <bool Store>
  void Keep(unsigned char c);
  void Push(unsigned char first);
  void ChildDone();
  bool RootValid() const;

  std::vector<Frame> stack_;
};

// One object member: a string key, a colon and a value (the inherited text).
class kvp_reader : public reader {
 public:
  void clear() override;
  int put(char c) override;
  bool is_valid() const override;
  std::string value_text() const override;

  const reader& key() const { return _key; }

 private:
  reader _key;
  bool _colon_read = false;
};

namespace parsing {

struct parse_results {
  jtype type = jtype::not_valid;
  std::string value;
  std::size_t remaining = 0;  // offset of the first character not taken
};

// Reads the one value at the start of the text (after white space). Throws "Input was only whitespace".
parse_results ParseJsonValue(std::string_view text);

}  // namespace parsing

struct kvp {
  std::string key;
  std::string value;
};

using key_list_t = std::vector<std::string>;

// One JSON object or array as an ordered list of key and value texts.
class jobject {
 public:
  class entry {
   public:
    virtual ~entry() = default;
    virtual std::string as_string() const = 0;
    char as_char() const;
  };

  class const_value : public entry {
   public:
    explicit const_value(std::string text) : text_(std::move(text)) {}
    std::string as_string() const override { return text_; }
    const std::string& text() const { return text_; }

   private:
    std::string text_;
  };

  class const_proxy : public entry {
   public:
    const_proxy(const jobject& source, std::string key);
    std::string as_string() const override;

   protected:
    const jobject& source_;
    std::string key_;
  };

  class proxy : public const_proxy {
   public:
    proxy(jobject& source, std::string key) : const_proxy(source, std::move(key)) {}
  };

  explicit jobject(bool isArray = false) : array_(isArray) {}
  explicit jobject(const const_value& value);
  jobject(const jobject&) = default;
  jobject& operator=(const jobject&) = default;
  jobject(jobject&&) = default;
  jobject& operator=(jobject&&) = default;
  virtual ~jobject() = default;

  virtual proxy Item(const std::string& key);
  virtual const_proxy Item(const std::string& key) const;

  static jobject ParseText(const char* text);
  static jobject ParseString(const std::string& text);

  bool IsArray() const { return array_; }
  std::size_t Count() const { return entries_.size(); }
  const std::string& Get(const std::string& key) const;
  bool HasKey(const std::string& key) const;
  key_list_t KeyList() const;
  const_value ValueAt(std::size_t index) const;
  const std::vector<kvp>& entries() const { return entries_; }

 private:
  static jobject Parse(std::string_view text);
  const kvp* Find(const std::string& key) const;

  std::vector<kvp> entries_;
  bool array_ = false;
};

}  // namespace json
