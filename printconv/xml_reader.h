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
//   first "<"), ISO-8859-1 when the declaration names it; texts are handed on in UTF-8;
// - references to characters and the five predefined entities are resolved, anything else after "&" stays
//   as written; CR LF and CR read as LF in text, and CR, LF, TAB as a blank in attribute values;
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
};

// Reads the document, its bytes as stored, and hands its parts to events. False with the reason when it is
// not well-formed or holds no element.
bool ReadXml(std::string bytes, cXMLEVENTS& events, std::string& why);
