/*
 * Checks the JSON reader from the outside in: whole documents through jobject::ParseString, then
 * single strings through DecodeJsonString, single values through ParseJsonValue, and the
 * character-fed reader and kvp_reader. Most cases sit in tables of input and expected result, so a
 * change in what is accepted shows up as a named input. ParseError and MemberText serve the
 * document tests. Mutate and WalkAll serve the last test, which damages seed documents and demands
 * that bulk feeding, single-character feeding and ParseJsonValue agree on the result.
 */
#include "data/json_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using json::jobject;
using json::jtype;

namespace {

// The error text of a failed parse, or "" when it parsed.
std::string ParseError(const std::string& text) {
  // Only parsing_error becomes a text; an exception of another type leaves the helper and fails
  // the calling test.
  try {
    jobject::ParseString(text);
    return "";
  } catch (const json::parsing_error& e) {
    return e.what();
  }
}

// A member read as callers read it: strings decoded, null empty, everything else as its text.
std::string MemberText(const jobject& o, const std::string& key) {
  // The stored text still has its quotes and escapes, so its first character is enough to choose
  // how to read it.
  switch (json::DetectJsonType(o.Item(key).as_char())) {
    case jtype::jstring: return json::DecodeJsonString(o.Get(key));
    case jtype::null: return "";
    default: return o.Get(key);
  }
}

}  // namespace

TEST(JsonReader, AcceptedAndRefusedDocuments) {
  struct Case {
    const char* input;
    const char* error;  // "" when the input parses
  } cases[] = {
      {"{}", ""},
      {" { \n} ", ""},
      {"[]", ""},
      {"[ ]", ""},
      {"{", "Input is not a valid object"},
      {"", "Input is not a valid object"},
      {"   ", "Input is not a valid object"},
      {"x", "Input is not a valid object"},
      {"{\"a\":", "Input was only whitespace"},
      {"{\"a\":   ", "Input was only whitespace"},
      {"{\"a\":1}xyz", ""},
      {"{\"a\":1,}", ""},
      {"[1,]", ""},
      {"[1, ]", "Input is not a valid object"},
      {"{\"x\":[1,]}", "Input is not a valid object"},
      {"{\"x\":{\"a\":1,}}", "Input is not a valid object"},
      {"{\"a\":1,\"a\":2}", "Key conflict"},
      {"{\"\":1}", "Missing key"},
      {"{\"k\":\"a\\qb\"}", "Input is not a valid object"},
      {"{\"n\":01}", "Input is not a valid object"},
      {"{\"n\":1.}", "Input is not a valid object"},
      {"{\"n\":-}", "Input is not a valid object"},
      {"{\"n\":1e}", "Input is not a valid object"},
      {"{\"a\":12 3}", "Input is not a valid object"},
      {"{\"b\":tru}", "Input is not a valid object"},
      {"{\"b\":nul}", "Input is not a valid object"},
      {"{\"b\":truex}", "Input is not a valid object"},
      {"{1:2}", "Input is not a valid object"},
      {"{\"a\" 1}", "Input is not a valid object"},
      {"{\"a\":1 \"b\":2}", "Input is not a valid object"},
      {"[\"a\" \"b\"]", "Input is not a valid object"},
      {"{\"k\":\"\\u12G4\"}", "Input is not a valid object"},
      {"{\"s\":\"unterminated}", "Input is not a valid object"},
      {"{\"\\ud800\":1}", "Invalid unicode escape"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.input), c.error) << c.input;
}

TEST(JsonReader, WhiteSpaceInsideNestedNumberEndsTheNumber) {
  // "12 3" is not one number: the reader refuses it rather than joining the digits.
  EXPECT_EQ(ParseError("{\"o\":[12 3]}"), "Input is not a valid object");
  EXPECT_EQ(ParseError("{\"o\":{\"a\":12 3}}"), "Input is not a valid object");
  // Here a comma separates the numbers, so the white space around them is merely dropped.
  jobject o = jobject::ParseString("{\"o\":[12 , 3 ]}");
  EXPECT_EQ(o.Get("o"), "[12,3]");
}

// White space goes between tokens but stays inside strings, and numbers keep their spelling: 1E5
// is not rewritten.
TEST(JsonReader, ValuesKeepTheirCompactText) {
  jobject o = jobject::ParseString(
      "{ \"k\" : \"x\\/y\", \"n\":-0.5e+3, \"o\":{ \"b\" : [ 1 , 2 ] }, \"s\":\" a  b \", "
      "\"t\":true,\"f\":false,\"z\":null, \"e\":1E5, \"z0\":0.0}");
  EXPECT_EQ(o.Count(), 9u);
  EXPECT_FALSE(o.IsArray());
  // Get returns the raw text with the \/ escape intact; decoding happens in MemberText on the next
  // line.
  EXPECT_EQ(o.Get("k"), "\"x\\/y\"");
  EXPECT_EQ(MemberText(o, "k"), "x/y");
  EXPECT_EQ(o.Get("n"), "-0.5e+3");
  EXPECT_EQ(o.Get("o"), "{\"b\":[1,2]}");
  EXPECT_EQ(MemberText(o, "s"), " a  b ");
  EXPECT_EQ(MemberText(o, "t"), "true");
  EXPECT_EQ(MemberText(o, "f"), "false");
  EXPECT_EQ(MemberText(o, "z"), "");
  EXPECT_EQ(o.Get("e"), "1E5");
  // Keys come back in input order, which is why index 2 below is the member "o".
  EXPECT_EQ((json::key_list_t{"k", "n", "o", "s", "t", "f", "z", "e", "z0"}), o.KeyList());

  // The text {"b":[1,2]} is parsed again here as a document of its own, and its first value once
  // more as an array.
  jobject inner(o.ValueAt(2));
  jobject list(jobject(inner.ValueAt(0)));
  ASSERT_TRUE(list.IsArray());
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.ValueAt(1).as_string(), "2");
}

TEST(JsonReader, DecodesUnicodeEscapesToUtf8) {
  struct Case {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"\"\\u0041B\"", "AB"},
      {"\"\\u03a9\\u03C1\"", "Ωρ"},
      {"\"\\u20ac\"", "€"},
      {"\"\\ud83d\\ude00\"", "😀"},
      {"\"a\\b\\f\\n\\r\\t\\\\\\\"\"", "a\b\f\n\r\t\\\""},
      {"\"raw Ωρα\"", "raw Ωρα"},
      {"\"stops\"here\"", "stops"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::DecodeJsonString(c.text), c.decoded) << c.text;
}

TEST(JsonReader, RefusesBrokenStringEscapes) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"abc", "Expecting opening quote"},
      {"", "Expecting opening quote"},
      {"\"a\\qb\"", "Expected control character"},
      {"\"a\\", "Expected control character"},
      {"\"\\ud800\"", "Invalid unicode escape"},
      {"\"\\ud800x\"", "Invalid unicode escape"},
      {"\"\\ud800\\u0041\"", "Invalid unicode escape"},
      {"\"\\udc00\"", "Invalid unicode escape"},
      {"\"\\u12\"", "Invalid unicode escape"},
      {"\"\\u12", "Invalid unicode escape"},
  };
  for (const Case& c : cases) {
    try {
      json::DecodeJsonString(c.text);
      ADD_FAILURE() << "decoded: " << c.text;
    } catch (const json::parsing_error& e) {
      // Both sides are char pointers, so the comparison must be STREQ; EXPECT_EQ would compare
      // addresses.
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
}

TEST(JsonReader, ArraysAndKeyLookups) {
  jobject a = jobject::ParseString("[1, \"x\", {\"k\":2}]");
  EXPECT_TRUE(a.IsArray());
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_FALSE(a.HasKey(""));
  EXPECT_TRUE(a.KeyList().empty());
  // Three elements have indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(a.ValueAt(3), std::out_of_range);
  try {
    a.Get("k");
    ADD_FAILURE();
  } catch (const json::invalid_key& e) {
    EXPECT_STREQ(e.what(), "k");
  }
  EXPECT_THROW(a.Item("k"), json::invalid_key);
  // Building the proxy directly on an array fails differently from Item: invalid_key does not
  // derive from std::logic_error, so this handler would not catch it.
  try {
    jobject::const_proxy p(a, "k");
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Source cannot be an array");
  }

  jobject o = jobject::ParseString("{\"Key\":1}");
  EXPECT_TRUE(o.HasKey("Key"));
  EXPECT_FALSE(o.HasKey("key"));
  auto missing = o.Item("missing");  // the lookup happens on reading
  EXPECT_THROW(missing.as_string(), json::invalid_key);
  // The const reference selects the const overload of Item, which returns a const_proxy.
  const jobject& co = o;
  EXPECT_EQ(co.Item("Key").as_char(), '1');
}

TEST(JsonReader, ParseJsonValueReportsWhereItStopped) {
  auto r = json::parsing::ParseJsonValue("  123,4");
  EXPECT_EQ(r.type, jtype::number);
  EXPECT_EQ(r.value, "123");
  // The offset counts the leading white space too: two spaces and three digits put the comma at 5.
  EXPECT_EQ(r.remaining, 5u);
  r = json::parsing::ParseJsonValue("01");
  // After a leading zero no further digit belongs to the number, so the value ends there; the
  // document {"n":01} is refused for the same reason.
  EXPECT_EQ(r.value, "0");
  EXPECT_EQ(r.remaining, 1u);
  r = json::parsing::ParseJsonValue("[1,}");
  EXPECT_EQ(r.type, jtype::not_valid);
  EXPECT_EQ(r.value, "");
  EXPECT_EQ(r.remaining, 3u);
  EXPECT_THROW(json::parsing::ParseJsonValue(" \t\r\n"), json::parsing_error);

  // Where a value stops and what it keeps, as the character-at-a-time reader decides it.
  const struct {
    const char* text;
    jtype type;
    const char* value;
    // In the first row the outer brace closes at offset 27, so 28 is expected: white space after a
    // finished object is not consumed. In the refused rows it is the offset of the offending
    // character, or the text's length when the input ran out, as with "nul".
    std::size_t remaining;
  } cases[] = {
      {"{ \"a\" :\t[ 1 , \"x y\" ,{ } ] }  ,", jtype::object, "{\"a\":[1,\"x y\",{}]}", 28},
      {"[ ]x", jtype::array, "[]", 3},
      {"[01]", jtype::not_valid, "", 2},
      {"[-]", jtype::not_valid, "", 2},
      {"[tru]", jtype::not_valid, "", 4},
      {"[truex]", jtype::not_valid, "", 5},
      {"[\"a\\q\"]", jtype::not_valid, "", 4},
      {"[\"\\u12G4\"]", jtype::not_valid, "", 6},
      {"[\"open", jtype::not_valid, "", 6},
      {"{\"k\" 1}", jtype::not_valid, "", 5},
      {"{1:2}", jtype::not_valid, "", 1},
      {"[1,]", jtype::not_valid, "", 3},
      {"\"a\\u00e9\"b", jtype::jstring, "\"a\\u00e9\"", 9},
      {"nul", jtype::not_valid, "", 3},
      {"-0.5e+3]", jtype::number, "-0.5e+3", 7},
      {"}", jtype::not_valid, "", 0},
  };
  for (const auto& c : cases) {
    const auto got = json::parsing::ParseJsonValue(c.text);
    EXPECT_EQ(got.type, c.type) << c.text;
    EXPECT_EQ(got.value, c.value) << c.text;
    EXPECT_EQ(got.remaining, c.remaining) << c.text;
    // A plain reader must stop at the same offset, for refused and cut-off inputs as well.
    json::reader whole;
    EXPECT_EQ(whole.feed(c.text, std::strlen(c.text)), c.remaining) << c.text;
  }
}

TEST(JsonReader, KeyValueReader) {
  json::kvp_reader m;
  const std::string text = " \"a b\" : [ 1 ]";
  // Both 0 and 2 count as progress, since the text contains white space that is consumed but not
  // stored.
  for (char c : text) ASSERT_NE(m.put(c), 1) << c;
  EXPECT_TRUE(m.is_valid());
  EXPECT_EQ(m.value_text(), "\"a b\":[1]");
  EXPECT_EQ(m.put(','), 1);
  // Clearing must also forget the key and the colon; otherwise the '1' below could be taken as
  // part of a value instead of being refused where a key has to start.
  m.clear();
  EXPECT_FALSE(m.is_valid());
  EXPECT_EQ(m.put('1'), 1);
  EXPECT_EQ(m.put('"'), 0);
}

TEST(JsonReader, PutResultsAndStates) {
  json::reader r;
  EXPECT_EQ(r.put(' '), 2);
  EXPECT_EQ(r.type(), jtype::not_valid);
  EXPECT_EQ(r.put('['), 0);
  EXPECT_EQ(r.put(' '), 2);
  EXPECT_EQ(r.put('1'), 0);
  EXPECT_FALSE(r.is_valid());
  EXPECT_EQ(r.put(']'), 0);
  EXPECT_TRUE(r.is_valid());
  EXPECT_EQ(r.get_state(), 4);
  // White space is skipped before and inside the array but refused once it is closed, and the
  // refusal leaves the type as it was.
  EXPECT_EQ(r.put(' '), 1);
  EXPECT_EQ(r.type(), jtype::array);
  r.clear();
  EXPECT_EQ(r.get_state(), 0);
  EXPECT_TRUE(r.empty());
}

TEST(JsonReader, DeepNestingDoesNotExhaustTheStack) {
  const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  jobject o = jobject::ParseString(deep);
  // 200000 opening and 200000 closing brackets make up the value's text.
  EXPECT_EQ(o.Get("a").size(), 400000u);
  EXPECT_EQ(ParseError("{\"a\":" + std::string(200000, '[') + "}"), "Input is not a valid object");
}

namespace {

const char* const kSeeds[] = {
    R"({"status":"ok","token":"eyJhbGciOi\u0041.x\/y","expires_in":3600,"ok":true,"none":null})",
    R"({"invoices":[{"uid":"A1","mark":400001,"lines":[{"n":1,"net":12.50,"vat":-0.5e+3}]},{"uid":"\ud83d\ude00"}]})",
    R"([1,-2.5,1e10,"s",[],{},[[{"k":[true,false,null]}]]])",
    R"({"errors":[{"code":"E1","message":"Λάθος \"τιμή\"\n"}],"count":0})",
};

std::string Mutate(std::string s, std::mt19937& rng) {
  static const char kBytes[] = "{}[]\",:\\u0123456789abcdefABCDEF+-.eE tnrul\x01\x7f\xce\xa9\xff";
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    // The position may equal the size, so an insert can append; the erase and overwrite cases
    // check for it and then change nothing.
    const std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    // sizeof counts the closing NUL, and the - 1 keeps it from being picked.
    const char b = kBytes[rng() % (sizeof kBytes - 1)];
    switch (rng() % 4) {
      case 0: s.insert(s.begin() + static_cast<long>(pos), b); break;
      case 1:
        if (pos < s.size()) s.erase(pos, 1 + rng() % 3);
        break;
      case 2:
        if (pos < s.size()) s[pos] = b;
        break;
      default: s = s.substr(0, pos); break;
    }
  }
  return s;
}

// Walks every value of a parsed document the way callers do; returns the error text of the first refusal.
std::string WalkAll(const jobject& o, int depth = 0) {
  // A parsing_error with a message is an acceptable outcome, for example an unpaired surrogate
  // that only decoding notices, and the walk goes on. A non-empty result means a value without a
  // type or an exception without text.
  for (std::size_t i = 0; i < o.Count(); ++i) {
    const std::string value = o.ValueAt(i).as_string();
    const jtype t = json::DetectJsonType(value.empty() ? '\0' : value[0]);
    if (t == jtype::not_valid) return "value without type";
    try {
      if (t == jtype::jstring) json::DecodeJsonString(value);
      // The limit bounds this helper's own recursion.
      if ((t == jtype::object || t == jtype::array) && depth < 50) {
        const std::string inner = WalkAll(jobject(o.ValueAt(i)), depth + 1);
        if (!inner.empty()) return inner;
      }
    } catch (const json::parsing_error& e) {
      if (std::string(e.what()).empty()) return "empty error text";
    }
  }
  return "";
}

}  // namespace

TEST(JsonReader, MutatedInputsParseOrFailWithText) {
  // A fixed seed gives the same 4000 inputs on each run, so a failure can be repeated.
  std::mt19937 rng(20261212);
  int parsed = 0, refused = 0;
  for (int n = 0; n < 4000; ++n) {
    const std::string input = Mutate(kSeeds[n % 4], rng);
    try {
      jobject o = jobject::ParseString(input);
      EXPECT_EQ(WalkAll(o), "") << input;
      ++parsed;
    } catch (const json::parsing_error& e) {
      EXPECT_NE(std::string(e.what()), "") << input;
      ++refused;
    }
    // Feeding the whole text at once and one character at a time must agree.
    json::reader bulk, single;
    const std::size_t taken = bulk.feed(input.data(), input.size());
    std::size_t one = 0;
    while (one < input.size() && single.put(input[one]) != 1) ++one;
    ASSERT_EQ(taken, one) << input;
    ASSERT_EQ(static_cast<const std::string&>(bulk), static_cast<const std::string&>(single)) << input;
    ASSERT_EQ(bulk.is_valid(), single.is_valid()) << input;
    ASSERT_EQ(bulk.type(), single.type()) << input;
    // Recognising without keeping, then compacting the span, gives the same value text.
    if (input.find_first_not_of(" \t\n\v\f\r") != std::string::npos) {
      // Input of nothing but white space, or cut down to nothing, is left out because
      // ParseJsonValue throws for it.
      const auto r = json::parsing::ParseJsonValue(input);
      ASSERT_EQ(r.remaining, taken) << input;
      // A refused value is reported with empty text, while the reader still holds the part it
      // took.
      ASSERT_EQ(r.value, bulk.is_valid() ? static_cast<const std::string&>(bulk) : std::string()) << input;
    }
  }
  // Guards the test itself: if nearly all inputs parsed, or nearly all failed, one of the two
  // paths would go almost unchecked.
  EXPECT_GT(parsed, 100);
  EXPECT_GT(refused, 100);
}
