#pragma once
// An XML reader that hands on what it reads as it goes (a start tag, its attributes, text, an end tag) and
// builds no tree: a tree takes many times a document's size, while what reads the document keeps only the
// little it needs. The caller drives it with one call:
//
//   cMYEVENTS events;                      // a cXMLEVENTS
//   std::string why;
//   if (!ReadXml(std::move(bytes), events, why)) ...   // why: "Start-end tags mismatch", ...
//
// Events come in document order; a document that turns out not to be well-formed may have given some
// before ReadXml fails, so a caller keeps what it makes of them aside until ReadXml is true.
//
// It reads documents as the tree parser of the other XML paths does with its default options, and refuses
// the same ones with the same reasons:
// - bytes: UTF-8 with or without its mark, UTF-16 and UTF-32 of either byte order (told by the mark or by a
//   first "<"), and, as the declaration names them, ISO-8859-1, the Greek windows-1253 and ISO-8859-7 and
//   US-ASCII; texts are handed on in UTF-8. A document that declares any other encoding is refused with
//   its name, rather than read as if it were UTF-8;
// - references to characters and the five predefined entities are resolved, anything else after "&" stays
//   as written (a reference to any other entity is also told to UnreadReference); CR LF and CR read as LF
//   in text, and CR, LF, TAB as a blank in attribute values;
// - comments, processing instructions, the declaration and the document type are read over; text outside
//   the elements is left aside, but a CDATA section there is handed on; a text that is only blanks is not;
// - a zero character ends the document.
#include <string>
#include <string_view>

class cXMLEVENTS {
 public:
  virtual ~cXMLEVENTS() = default;
  // A start tag; its attributes follow, one call each, before anything inside it.
  virtual void StartElement(std::string_view name) = 0;
  virtual void Attribute(std::string_view name, std::string_view value) = 0;
  // The end of the element started last (an empty element "<x/>" ends at once).
  virtual void EndElement() = 0;
  // A text of an element (character data between two tags, or a CDATA section), or a CDATA section outside
  // every element; it ends at a zero character that a reference made.
  virtual void Text(std::string_view text) = 0;
  // What stands before the first element (or the CDATA section that stands for it), byte-order mark left
  // out: the declaration, comments, the document type, their line ends. Once, before that element's events.
  virtual void Prolog(std::string_view /*text*/) {}
  // A reference to an entity the reader does not resolve ("&name;" other than the five), kept as written in
  // the text or attribute value whose event comes next.
  virtual void UnreadReference(std::string_view /*name*/) {}
};

// The encoding the document declares when it is none the reader reads (empty when it reads the bytes).
std::string UnreadEncoding(std::string_view bytes);

// True when the bytes begin as an XML document: after a UTF-8 byte-order mark and blanks, a "<" that
// starts a tag, the declaration, a comment or the document type; or UTF-16 or UTF-32 told by its mark or by
// such a first "<". Key and value records (4-byte lengths first) never begin so.
bool LooksLikeXml(std::string_view head);

// Reads the document, its bytes as stored, and hands its parts to events. False with the reason when it is
// not well-formed or holds no element.
bool ReadXml(std::string bytes, cXMLEVENTS& events, std::string& why);
