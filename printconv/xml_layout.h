#pragma once
// Print jobs whose data is an XML document, to fixed-layout text. Xml2Bin rewrites the XML file as a flat
// sequence of key/value records (4-byte little-endian length, bytes, twice), one for every element,
// attribute and element end, keyed by the element's path ("n" + name per level, tab separated); it reads
// the document element by element (xml_reader.h) and holds no tree of it.
// XmlToText reads the records back and puts every value the layout file positions into one of
// five parts (header, page header, body items, page footer, trailer), then writes the pages.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/conv_tables.h"
#include "printconv/layout_pages.h"

// One record read back: key and value.
struct cA2 {
  std::string Key;
  std::string Value;
};

// One part of the output: the keys placed on its current page and its pages of lines (layout_pages.h).
class cDOCPART {
 public:
  std::set<std::string> PlacedKeys;
  cPARTPAGES Pages;

  // Every page's lines, each followed by CR LF.
  void SaveToStream(std::ostream& out) const;
  static void SavePage(std::ostream& out, const std::vector<std::string>& page);
};

class TDataModule1 {
 public:
  static constexpr int kPartCount = 5;

  // Records whose key is longer than maxKey are not written, nor those below them (their keys are longer
  // still): no layout key can match them, and a deep document's full paths would grow with the square
  // of its depth.
  // With a layout (spec), a value it places that refers to an entity the reader does not resolve refuses
  // the document (LoadError says which); its printed name would stand in the figure's place.
  void Xml2Bin(const std::string& path, std::size_t maxKey = SIZE_MAX, const cXMLSPECMAP* spec = nullptr);
  bool ConvertPairsToText(const std::string& recordPath, const std::string& textPath, const cXMLSPECMAP& spec);
  bool ReadPairFile(std::vector<cA2>& pairs);
  // The bytes of the record file FilePath names; false, logged, when it cannot be read.
  bool ReadRecordData(std::string& data);
  void PlacePairs(const std::vector<cA2>& pairs, const cXMLSPECMAP& spec);
  void PlaceFixedTexts(const cXMLSPECMAP& spec);
  void PlaceText(const std::string& key, const std::string& text, const cXMLPOS& position);
  void PlaceOnPage(const std::string& text, std::size_t page, const cXMLPOS& position);
  // False, with the text file removed, when the text would pass MaxTextBytes or cannot be written.
  bool SaveTextData(const std::string& textPath, const cXMLSPECMAP& spec);
  void Grown(uint64_t bytes);
  std::string TooMuchText() const;

  static void WritePair(std::string& stream, std::string_view key, std::string_view value);

  int PartCount = kPartCount;
  int32_t ItemsPerPage = 0;
  // The most bytes the text may take (the pages in memory, and the text written with its page header and
  // footer repeated on every output page); past it nothing more is placed or written and Failure says so.
  uint64_t MaxTextBytes = UINT64_MAX;
  // The layout's own fixed texts of the page header and footer (with their line ends): written on every
  // output page whatever the data, so the written text may grow by this much a page beyond MaxTextBytes.
  uint64_t FixedPageBytes = 0;
  uint64_t PlacedBytes = 0;
  // Why Xml2Bin read no document, for the job's failure.
  std::string LoadError;
  // Why nothing more is placed or written: the text's bound, or a figure wider than its place.
  std::string Failure;
  cDOCPART Parts[kPartCount];
  std::string FilePath;
  // Where the parts keep their pages beyond a few megabytes (an unnamed file); without one, in memory.
  void SpoolIn(const std::string& folder);
};

// The root key of a layout: its first key in byte order, "_lpp" left aside; empty for none.
std::string SpecRootKey(const cXMLSPECMAP& spec);

// Reads records from the data into the layout; stops quietly at a torn record.
void ReadSpecRecords(std::string_view data, cXMLSPECMAP& spec);
// False when the file cannot be read (logged unless quiet).
bool XmlLoadSpecMap(const std::string& path, cXMLSPECMAP& spec, bool quiet);

// True when the data is whole key/value records and nothing else (no data at all is no records).
bool IsRecordData(std::string_view data);
// Rewrites an XML file as its record file; a file that cannot be parsed stays as it is (why, when given,
// then says what is wrong with it, as "is not well-formed XML (...)"), as does one in an encoding not read
// or, with the layout given, one whose placed value refers to an entity not resolved. Keys longer than
// maxKey (the layout's longest, LongestSpecKey) are left out.
void XmlFileToBin(const std::string& path, std::size_t maxKey = SIZE_MAX, std::string* why = nullptr,
                  const cXMLSPECMAP* spec = nullptr);
// True when the record data holds a record of the key.
bool HasRecord(std::string_view data, std::string_view key);
// True when a record of the data has a value and a place in the layout for it.
bool HasPlacedValue(std::string_view data, const cXMLSPECMAP& spec);
// The bytes a job's start is read to tell XML from records (a mark and blank lines may come first).
inline constexpr std::size_t kXmlHead = 4096;

// What a pass over a record file found: whether it begins as XML (LooksLikeXml), is whole records and nothing else, holds
// a record of the key, and a record with a value and a place in the layout for it.
struct cRECORDSCAN {
  bool StartsAsXml = false;
  bool Whole = false;
  bool HasKey = false;
  bool HasPlacedValue = false;
};
// Reads the record file once, a block at a time; false (with the system's error) when it cannot be read.
// The file is opened as platform::OpenPlainFile opens: a link or a FIFO gives that refusal's code.
bool ScanRecordFile(const std::string& path, const std::string& key, const cXMLSPECMAP& spec, cRECORDSCAN& scan,
                    int& error);
// The length of the layout's longest key: no record with a longer key can be placed.
std::size_t LongestSpecKey(const cXMLSPECMAP& spec);
// The record file to layout text; false when the records or the text file fail, or the text would be
// more than maxTextBytes (then why says so and no text file stays).
bool XmlToText(const std::string& recordPath, const std::string& textPath, const cXMLSPECMAP& spec,
               uint64_t maxTextBytes = UINT64_MAX, std::string* why = nullptr);
