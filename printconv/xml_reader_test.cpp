/*
 * Checks ReadXml and LooksLikeXml against tables of small inputs, one row a case. ReadXml calls
 * back into a cTRACE, which writes the events into one string; Read returns that string, or the
 * reason of a refusal, and Check compares it with the row's expectation. cPROLOG records the two
 * optional callbacks as well, and its test calls ReadXml itself to compare those recordings. Utf16
 * and Utf32 widen an ASCII document so that its encodings can share one expected trace. Each
 * document gets a fresh recorder, so no row depends on another.
 */
#include "printconv/xml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The events as one line: "<name", " name=value" for each attribute, ">" after them, "[text]", "/>" for an
// end; or "! reason" for a refused document, after what came before it.
class cTRACE : public cXMLEVENTS {
 public:
  // Ends the parent's start tag first and leaves its own open for the attributes. <R
  // a='1'><A/></R> adds "<R", " a=1", then ">" and "<A", then ">" and "/>", then "/>", which makes
  // <R a=1><A>/>/>.
  void StartElement(std::string_view name) override {
    Close();
    trace += "<" + std::string(name);
    open = true;
  }
  // Does not call Close, so an attribute handed on after a child or a text would land behind the
  // ">" and fail the comparison. Values are written without quotes or escapes: b="x y" shows as
  // b=x y.
  void Attribute(std::string_view name, std::string_view value) override {
    trace += " " + std::string(name) + "=" + std::string(value);
  }
  // An empty element arrives here with its start tag still open, so <R/> gives <R>/>. The event
  // carries no name; the trace shows nesting by the number of "/>" alone.
  void EndElement() override {
    Close();
    trace += "/>";
  }
  // The brackets keep an empty text visible as [] and show where one text ends and the next
  // begins, as in [a][b] around a comment.
  void Text(std::string_view text) override {
    Close();
    trace += "[" + std::string(text) + "]";
  }
  // Writes the ">" owed by the last start tag at most once: open is cleared, so a further call
  // adds nothing until the next StartElement.
  void Close() {
    if (open) trace += ">";
    open = false;
  }
  std::string trace;
  bool open = false;
};

// A refusal drops the events gathered so far and returns the reason alone: "<R><A>1" gives only "!
// Start-end tags mismatch", so such a row does not check what came before the failure.
std::string Read(const std::string& bytes) {
  cTRACE events;
  std::string why;
  const bool read = ReadXml(bytes, events, why);
  events.Close();
  return read ? events.trace : "! " + why;
}

// Adds no byte-order mark; a row that wants one puts it in front. The braces build a string of
// exactly two characters, zero included: "<" becomes 3c 00 in little-endian order and 00 3c in
// big-endian. Only ASCII input comes out right, since each byte is taken as a whole character.
std::string Utf16(const std::string& ascii, bool little) {
  std::string out;
  for (const char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

std::string Utf32(const std::string& ascii, bool little) {
  std::string out;
  for (const char c : ascii) out += little ? std::string{c, '\0', '\0', '\0'} : std::string{'\0', '\0', '\0', c};
  return out;
}

// A row whose xml holds a zero byte builds the string with its length, because a bare literal
// would end at the first zero. The name is printed when the row fails.
struct Case {
  const char* name;
  std::string xml, events;
};

// Taking the array by reference lets N follow from the table, so a row can be added without a
// count. EXPECT_EQ goes on after a failure, and the remaining rows still run.
template <std::size_t N>
void Check(const Case (&cases)[N]) {
  for (const Case& c : cases) EXPECT_EQ(Read(c.xml), c.events) << c.name;
}

}  // namespace

// What a document's parts give, one table a kind of part; a refused document gives its reason.
TEST(ReadXml, ShapesOfDocuments) {
  // In the zero-byte row the length 10 covers the eight characters of <R>1</R>, the zero and a
  // "<". Were the zero passed over, that "<" would be refused as it is in the last row.
  const Case cases[] = {
      // elements and attributes
      {"one element", "<R/>", "<R>/>"},
      {"declaration, children, end with blanks", "<?xml version=\"1.0\"?>\n<R><A>1</A><B/></R >\n",
       "<R><A>[1]/><B>/>/>"},
      {"attributes in both quotes, blanks around =", "<R a='1' b = \"x y\"\tc='\"'/>", "<R a=1 b=x y c=\">/>"},
      {"line ends and tabs in a value read as blanks", "<R a='1\r\n2\r3\n4\t5'/>", "<R a=1 2 3 4 5>/>"},
      {"the same attribute twice is kept twice", "<R a='1' a='2'/>", "<R a=1 a=2>/>"},
      {"names of letters, digits, - . _ : and Greek", "<a.b-c_1:d \xce\xb1='1'>x</a.b-c_1:d>",
       "<a.b-c_1:d \xce\xb1=1>[x]/>"},
      {"namespace prefixes stay part of the names", "<p:R xmlns:p='urn:x' p:a='1'><p:I>2</p:I></p:R>",
       "<p:R xmlns:p=urn:x p:a=1><p:I>[2]/>/>"},
      // text
      {"text keeps its blanks; blanks alone are no text", "<R> <A>  x  </A>\n\t</R>", "<R><A>[  x  ]/>/>"},
      {"CR LF and CR read as LF", "<R>a\r\nb\rc</R>", "<R>[a\nb\nc]/>"},
      {"text around a child is two texts", "<R>a<B/>b</R>", "<R>[a]<B>/>[b]/>"},
      {"a comment splits a text in two", "<R>a<!-- c -->b</R>", "<R>[a][b]/>"},
      {"text outside the elements is left aside", "junk <R>1</R> more", "<R>[1]/>"},
      {"a second element at the top is read", "<R/><S>2</S>", "<R>/><S>[2]/>"},
      {"a zero byte ends the document", std::string("<R>1</R>\0<", 10), "<R>[1]/>"},
      // references
      {"the five entities", "<R a='&lt;&gt;&amp;&apos;&quot;'>&lt;&gt;&amp;&apos;&quot;</R>", "<R a=<>&'\">[<>&'\"]/>"},
      {"character references", "<R>&#65;&#x3B1;&#X41;&#x10FFFF;</R>", "<R>[A\xce\xb1&#X41;\xf4\x8f\xbf\xbf]/>"},
      {"what is no reference stays as written", "<R>&; &#; &#x; &#12a; &am &ampx &e; a & b</R>",
       "<R>[&; &#; &#x; &#12a; &am &ampx &e; a & b]/>"},
      {"a reference to character 0 ends the text", "<R a='x&#0;y'>v&#0;w</R>", "<R a=x>[v]/>"},
      // CDATA, comments, instructions, document type
      {"CDATA as written, CR LF read as LF", "<R><![CDATA[<a> & ]] ]>\r\n]]></R>", "<R>[<a> & ]] ]>\n]/>"},
      {"an empty CDATA section is a text", "<R><![CDATA[]]></R>", "<R>[]/>"},
      {"CDATA before the root is handed on", "<![CDATA[top]]><R/>", "[top]<R>/>"},
      {"comments and instructions anywhere", "<!--a--><?pi x?><R><?pi <y>?><!-- -- --></R><!---->",
       "<R>/>"},
      {"document type with its internal subset",
       "<!DOCTYPE R [<!ENTITY e 'v>'> <!-- > --> <?pi >?> <![IGNORE[ <![ > ]]> ]]> ]>\n<R>&e;</R>", "<R>[&e;]/>"},
      // refused
      {"no bytes", "", "! No document element found"},
      {"no element", "<?xml version=\"1.0\"?>\n<!-- c -->", "! No document element found"},
      {"another end tag", "<R><A></B></R>", "! Start-end tags mismatch"},
      {"an end tag without a start", "</R>", "! Start-end tags mismatch"},
      {"a bare <", "<R>a < b</R>", "! Could not determine tag type"},
      {"an attribute without quotes", "<R a=1/>", "! Error parsing element attribute"},
      {"two attributes without a blank", "<R a='1'b='2'/>", "! Error parsing element attribute"},
      {"a broken start tag", "<R/ >", "! Error parsing start element tag"},
      {"a document type inside an element", "<R><!DOCTYPE R></R>", "! Error parsing document type declaration"},
      {"a broken comment", "<R><!- x --></R>", "! Error parsing comment"},
      {"a broken CDATA", "<R><![CDATX[x]]></R>", "! Error parsing CDATA section"},
      {"an instruction without a target", "<? x?><R/>", "! Error parsing document declaration/processing instruction"},
      // cut off
      {"cut in a start tag", "<R><A b='1", "! Error parsing element attribute"},
      {"cut after a start tag", "<R><A>1", "! Start-end tags mismatch"},
      {"cut in an end tag", "<R>1</R", "! Error parsing end element tag"},
      {"cut in a comment", "<R/><!-- x -", "! Error parsing comment"},
      {"cut in CDATA", "<R><![CDATA[x]]", "! Error parsing CDATA section"},
      {"cut in the declaration", "<?xml version='1.0'", "! Error parsing document declaration/processing instruction"},
      {"cut in the document type", "<!DOCTYPE R [<!ENTITY e 'v'>", "! Error parsing document type declaration"},
      {"a < at the very end", "<R/><", "! Could not determine tag type"},
  };
  Check(cases);
}

// Deep nesting is read to its end (the depth a layout takes is its reader's to bound), without recursion.
TEST(ReadXml, DeepNesting) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  deep += "x";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  cTRACE events;
  std::string why;
  ASSERT_TRUE(ReadXml(deep, events, why)) << why;
  // Each element adds the five characters of <a>/> and the text adds the three of [x], 500003 in
  // all.
  EXPECT_EQ(events.trace.size(), 100000 * std::string("<a>/>").size() + 3);
  // One character less leaves the last end tag as "</a", cut before its ">".
  EXPECT_EQ(Read(deep.substr(0, deep.size() - 1)), "! Error parsing end element tag");
  // Four characters less takes away the whole last "</a>"; each tag is then complete, but the
  // outermost element is still open when the document ends.
  EXPECT_EQ(Read(deep.substr(0, deep.size() - 4)), "! Start-end tags mismatch");
}

// The bytes' encoding: told by a mark, by the first "<" in UTF-16 or UTF-32, or by the declaration for
// ISO-8859-1 and the Greek windows-1253 and ISO-8859-7; a document declaring any other is refused.
TEST(ReadXml, EncodingsAsTheBytesSayThem) {
  const std::string doc = "<R a='b'>t</R>";
  const std::string events = "<R a=b>[t]/>";
  // The UTF-32 little-endian mark begins with the UTF-16 one, ff fe, so the longer mark has to be
  // recognised first: read as UTF-16, the next two bytes would be a zero character and end the
  // document. The surrogate row pairs d83d with df00 into U+1F700. The two Greek rows expect the
  // same letter, ce 86 in UTF-8, from a2 in windows-1253 and from b6 in ISO-8859-7, so one table
  // cannot serve both.
  const Case cases[] = {
      {"UTF-8", doc, events},
      {"UTF-8 with its mark", "\xef\xbb\xbf" + doc, events},
      {"UTF-8 Greek", "<R>\xce\x91\xce\xb2</R>", "<R>[\xce\x91\xce\xb2]/>"},
      {"UTF-16 LE with its mark", "\xff\xfe" + Utf16(doc, true), events},
      {"UTF-16 BE with its mark", "\xfe\xff" + Utf16(doc, false), events},
      {"UTF-16 LE without a mark", Utf16(doc, true), events},
      {"UTF-16 BE without a mark", Utf16(doc, false), events},
      {"UTF-16 Greek and a character past U+FFFF", std::string("\xff\xfe<\0R\0>\0\x91\x03=\xd8\x00\xdf<\0/\0R\0>\0", 22),
       "<R>[\xce\x91\xf0\x9f\x9c\x80]/>"},
      {"UTF-16 half a surrogate pair is left out", std::string("\xff\xfe<\0R\0>\0=\xd8x\0<\0/\0R\0>\0", 20), "<R>[x]/>"},
      {"UTF-32 LE with its mark", std::string("\xff\xfe\0\0", 4) + Utf32(doc, true), events},
      {"UTF-32 BE with its mark", std::string("\0\0\xfe\xff", 4) + Utf32(doc, false), events},
      {"UTF-32 LE without a mark", Utf32(doc, true), events},
      {"UTF-32 BE without a mark", Utf32(doc, false), events},
      {"ISO-8859-1 declared", "<?xml version='1.0' encoding='ISO-8859-1'?><R a='\xe9'>\xc1</R>",
       "<R a=\xc3\xa9>[\xc3\x81]/>"},
      {"latin1 declared, in ASCII only", "<?xml version=\"1.0\" encoding=\"latin1\"?><R>x</R>", "<R>[x]/>"},
      {"windows-1253 declared", "<?xml version='1.0' encoding='windows-1253'?><R a='\xe1'>\xd3\xf5\xed \xa2</R>",
       "<R a=\xce\xb1>[\xce\xa3\xcf\x85\xce\xbd \xce\x86]/>"},
      {"ISO-8859-7 declared, after a blank line", "\r\n<?xml version=\"1.0\" encoding=\"ISO-8859-7\"?><R>\xd3 \xb6</R>",
       "<R>[\xce\xa3 \xce\x86]/>"},
      {"an encoding not read", "<?xml version='1.0' encoding='KOI8-R'?><R>\xc1</R>", "! the encoding \"KOI8-R\" is not read"},
      {"US-ASCII declared", "<?xml version='1.0' encoding='US-ASCII'?><R>x</R>", "<R>[x]/>"},
  };
  Check(cases);
}

namespace {

// What stands before the root, and the references the reader leaves as written.
class cPROLOG : public cTRACE {
 public:
  // The braces set a call with an empty text, {}, apart from no call at all, and a second call
  // would show as a second pair.
  void Prolog(std::string_view text) override { prolog += "{" + std::string(text) + "}"; }
  void UnreadReference(std::string_view name) override { unread += "&" + std::string(name) + ";"; }
  std::string prolog, unread;
};

}  // namespace

// Covers the callbacks that cTRACE leaves at their empty defaults. The recordings are separate
// strings, so their order relative to the other events is not checked.
TEST(ReadXml, PrologAndUnreadReferences) {
  // Hides the Case above within this test, as this one expects two strings; Check takes the other
  // type, hence the loop of its own.
  struct Case {
    const char* what;
    std::string xml, prolog, unread;
  };
  // In the last row &x; comes from the attribute and is told before those of the text. &amp; and
  // &#65; are resolved, while "&;" and "&a b;" form no entity reference, so none of these four is
  // told.
  const Case cases[] = {
      {"declaration and comment lines", "<?xml version='1.0'?>\r\n<!-- c -->\n<R/>", "{<?xml version='1.0'?>\r\n<!-- c -->\n}", ""},
      {"after the mark", "\xef\xbb\xbf<R/>", "{}", ""},
      {"a CDATA section for the root", " <![CDATA[x]]><R/>", "{ }", ""},
      {"nothing before the root is told once", "<R/><S/>", "{}", ""},
      {"entities of the document type and of HTML", "<!DOCTYPE R>\n<R a='&x;'>&t; &nbsp;&amp;&#65; &; &a b;</R>",
       "{<!DOCTYPE R>\n}", "&x;&t;&nbsp;"},
  };
  for (const Case& c : cases) {
    cPROLOG events;
    std::string why;
    // A refused document ends the whole test here, since its recordings may be incomplete; the
    // comparisons below let later rows run.
    ASSERT_TRUE(ReadXml(c.xml, events, why)) << c.what << ": " << why;
    EXPECT_EQ(events.prolog, c.prolog) << c.what;
    EXPECT_EQ(events.unread, c.unread) << c.what;
  }
}

// A job is taken as XML by how it begins: a "<" that opens a tag after a mark and blank lines, or UTF-16
// and UTF-32 by their mark or first "<"; layout records (their first key's length first) are not.
TEST(LooksLikeXml, TheStartOfADocument) {
  // Builds a little-endian 4-byte length and the key after it. Only the lowest byte is filled in,
  // so a key must stay below 256 bytes.
  const auto records = [](const std::string& key) {
    std::string out{static_cast<char>(key.size()), '\0', '\0', '\0'};
    return out + key;
  };
  struct Case {
    const char* what;
    std::string head;
    bool xml;
  };
  // A 60-byte key starts with 3c 00 00 00, the same four bytes as "<" in UTF-32 little-endian, so
  // only what follows can decide: "nnnn" here, R and three zeros in the UTF-32 row. A 32-byte key
  // starts with 20, a blank, but a zero follows it and not a "<".
  const Case cases[] = {
      {"a declaration", "<?xml version=\"1.0\"?><R/>", true},
      {"the UTF-8 mark", "\xef\xbb\xbf<?xml version=\"1.0\"?>", true},
      {"no declaration", "<Invoices>", true},
      {"a comment first", "<!-- c --><R/>", true},
      {"blank lines first", "\r\n \t\n<?xml version=\"1.0\"?>", true},
      {"UTF-16 with its mark", "\xff\xfe<\0?\0", true},
      {"UTF-16 big-endian with its mark", "\xfe\xff\0<\0?", true},
      {"UTF-16 without a mark", std::string("<\0R\0>\0", 6), true},
      {"UTF-16 big-endian without a mark", std::string("\0<\0R\0>", 6), true},
      {"UTF-32 with its mark", std::string("\xff\xfe\0\0<\0\0\0", 8), true},
      {"UTF-32 without a mark", std::string("<\0\0\0R\0\0\0", 8), true},
      {"records of a short key", records("nR"), false},
      {"records whose key is 60 bytes (its length reads as <)", records(std::string(60, 'n')), false},
      {"records whose key is 32 bytes (its length reads as a blank)", records("n" + std::string(31, 'x')), false},
      {"a bare <", "< R>", false},
      {"text", "Total 24,80", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeXml(c.head), c.xml) << c.what;
}
