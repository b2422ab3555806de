#include "printconv/printer_profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "data/sqlite3_wrapper.h"
#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "platform/file_ops.h"
#include "printconv/print_job.h"
#include "printconv/xml_layout.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// A catalog file with the abunknown table and a spool folder, set in the environment while it lives.
class JobPlace {
 public:
  JobPlace() : oldCatalog_(Env().CatalogDb), oldSpool_(Env().PsTempDir) {
    Env().CatalogDb = cDBCONNECTION();
    Env().CatalogDb.text = root_ / "catalog.db3";
    Env().PsTempDir = root_ / "PsTemp";
    fs::create_directories(Env().PsTempDir);
    cSQLITE3 db("test", Env().CatalogDb, true);
    db.exec("CREATE TABLE abunknown (FTYPE INTEGER, FVALUE TEXT)");
  }
  ~JobPlace() {
    Env().CatalogDb = oldCatalog_;
    Env().PsTempDir = oldSpool_;
    Env().Conv.PrinterProfiles.clear();
    Env().Conv.XmlSpecs.clear();
  }
  std::string operator/(const std::string& name) const { return root_ / name; }
  std::string Spool(const std::string& name) const { return Env().PsTempDir + "/" + name; }

  std::vector<std::string> Unknown() const {
    cSQLITE3 db("test", Env().CatalogDb, true);
    db.prepare("SELECT FTYPE, FVALUE FROM abunknown ORDER BY FTYPE, FVALUE");
    std::vector<std::string> rows;
    while (db.stepQuery()) rows.push_back(db.getColumnTextAt(0) + ":" + db.getColumnTextAt(1));
    return rows;
  }

 private:
  TempRoot root_;
  cDBCONNECTION oldCatalog_;
  std::string oldSpool_;
};

void SetTime(const std::string& path, int seconds) {
  static const auto base = fs::file_time_type::clock::now();
  fs::last_write_time(path, base + std::chrono::seconds(seconds));
}

std::string SpecRecords(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) TDataModule1::WritePair(out, key, value);
  return out;
}

}  // namespace

TEST(PrinterProfile, FoundWithoutRegardToCaseAndWrittenIntoTheJob) {
  JobPlace place;
  cPRDATA profile;
  profile.ToDoStr = "\"C:\\Out Folder\\send.exe\" -p  fast\tq extra";
  profile.Eafdss = "ABC12345678";
  profile.EscFile = "invoice.xms";
  profile.EsProfile = 4;
  Env().Conv.PrinterProfiles["Γραφείο Epson"] = profile;

  const std::string pri = place.Spool("J1_i.pri");
  WriteWholeFile(pri, Utf8ToCodePage("PrinterName=ΓΡΑΦΕΊΟ EPSON\r\nRequestId=9\r\nCustom=kept\r\nEsProfile=0\r\n",
                                     kCpWindowsGreek));
  cEPAR job;
  job.BaseName = "J1";
  ASSERT_TRUE(job.InitFromPri(pri));
  ASSERT_TRUE(job.ResolvePrinterProfile());
  EXPECT_EQ(job.Prd.Eafdss, "ABC12345678");
  EXPECT_EQ(job.Prd.EsProfile, 4);
  EXPECT_EQ(job.EscFile, "invoice.xms");
  EXPECT_EQ(job.ToDo[0], "C:\\Out Folder\\send.exe");
  EXPECT_EQ(job.ToDo[1], "-p");
  EXPECT_EQ(job.ToDo[2], "fast");
  EXPECT_EQ(job.ToDo[3], "q");

  // The parameter file keeps its own lines and now carries the profile.
  cEPAR again;
  ASSERT_TRUE(again.InitFromPri(pri));
  EXPECT_EQ(again.Prd.Eafdss, "ABC12345678");
  EXPECT_EQ(again.Prd.EsProfile, 4);
  EXPECT_EQ(again.EscFile, "invoice.xms");
  EXPECT_EQ(again.RequestId, 9u);
  const std::string text = ReadWholeFile(pri);
  EXPECT_NE(text.find("Custom=kept\r\n"), std::string::npos);
  EXPECT_EQ(text.find("EsProfile=0"), std::string::npos);
  EXPECT_TRUE(place.Unknown().empty());
}

TEST(PrinterProfile, MissingOrIncompleteProfileFailsTheJob) {
  JobPlace place;
  for (const char* name : {"J2.tax", "J2.928", "J2.pri", "J2_i.pri", "J22.tax", "other.tax"})
    WriteWholeFile(place.Spool(name), "x");
  fs::create_directories(place.Spool("J2.dir"));

  cEPAR job;
  job.BaseName = "J2";
  job.PrinterName = "NO SUCH PRINTER";
  EXPECT_FALSE(job.ResolvePrinterProfile());
  EXPECT_EQ(job.ErrorCode, 100015);
  for (const char* gone : {"J2.tax", "J2.928", "J2.pri"}) EXPECT_FALSE(platform::FileExists(place.Spool(gone))) << gone;
  for (const char* kept : {"J2_i.pri", "J22.tax", "other.tax"}) EXPECT_TRUE(platform::FileExists(place.Spool(kept))) << kept;
  EXPECT_TRUE(platform::DirectoryExists(place.Spool("J2.dir")));

  // Met again: still one row.
  cEPAR second;
  second.PrinterName = "NO SUCH PRINTER";
  EXPECT_FALSE(second.ResolvePrinterProfile());
  EXPECT_EQ(place.Unknown(), std::vector<std::string>{"0:NO SUCH PRINTER"});

  cPRDATA noDevice;
  noDevice.ToDoStr = "out";
  Env().Conv.PrinterProfiles["LASER"] = noDevice;
  cEPAR third;
  third.PrinterName = "laser";
  EXPECT_FALSE(third.ResolvePrinterProfile());
  EXPECT_EQ(third.ErrorCode, 1024);
  EXPECT_EQ(place.Unknown().size(), 1u);
}

TEST(PrinterProfile, JobReaderCompletesJobsOnlyInTheSpoolersServerAndPreProcessor) {
  JobPlace place;
  cPRDATA profile;
  profile.ToDoStr = "out";
  profile.Eafdss = "ABC12345678";
  Env().Conv.PrinterProfiles["LASER"] = profile;
  const int previous = Env().ProcessKind;
  for (int kind : {0, 1, 2, 3}) {
    Env().ProcessKind = kind;
    WriteWholeFile(place.Spool("J3_i.pri"), "PrinterName=laser\r\n");  // completed files are rewritten
    WriteWholeFile(place.Spool("J4_i.pri"), "PrinterName=unknown\r\n");
    cEPAR known, unknown;
    EXPECT_TRUE(known.InitFromPri(place.Spool("J3_i.pri"))) << kind;
    EXPECT_EQ(known.Prd.Eafdss, kind == 1 || kind == 3 ? "ABC12345678" : "") << kind;
    EXPECT_EQ(unknown.InitFromPri(place.Spool("J4_i.pri")), kind != 1 && kind != 3) << kind;
  }
  Env().ProcessKind = previous;
}

TEST(SaveUnknown, OncePerKindAndValueAndFailuresOnlyLogged) {
  JobPlace place;
  SaveUnknown(1, "EUR'; DROP TABLE abunknown; --");
  SaveUnknown(1, "EUR'; DROP TABLE abunknown; --");
  SaveUnknown(2, "EUR'; DROP TABLE abunknown; --");
  SaveUnknown(1, "Ευρώ");
  EXPECT_EQ(place.Unknown(), (std::vector<std::string>{"1:EUR'; DROP TABLE abunknown; --", "1:Ευρώ",
                                                       "2:EUR'; DROP TABLE abunknown; --"}));
  // A catalog without the table: the failure is logged, no exception leaves.
  Env().CatalogDb.text = place / "empty.db3";
  SaveUnknown(0, "x");
}

TEST(XmlSpecCache, ReloadedWhenTheFileTimeMovesOn) {
  JobPlace place;
  cEPAR job;
  const std::string spec = place / "a.xms";
  WriteWholeFile(spec, SpecRecords({{"nA", "0;1;1"}}));
  SetTime(spec, -100);
  ASSERT_TRUE(UpdateXmlSpec(job, spec));
  EXPECT_EQ(Env().Conv.XmlSpecs.at(spec).Map.count("nA"), 1u);

  // Changed without a later time: the cached map stays.
  WriteWholeFile(spec, SpecRecords({{"nB", "0;1;1"}}));
  SetTime(spec, -100);
  ASSERT_TRUE(UpdateXmlSpec(job, spec));
  EXPECT_EQ(Env().Conv.XmlSpecs.at(spec).Map.count("nA"), 1u);
  // A later time: loaded again.
  SetTime(spec, -50);
  ASSERT_TRUE(UpdateXmlSpec(job, spec));
  EXPECT_EQ(Env().Conv.XmlSpecs.at(spec).Map.count("nB"), 1u);
  EXPECT_EQ(Env().Conv.XmlSpecs.at(spec).Map.count("nA"), 0u);

  EXPECT_FALSE(UpdateXmlSpec(job, place / "missing.xms"));
  EXPECT_EQ(Env().Conv.XmlSpecs.count(place / "missing.xms"), 0u);
}

TEST(ConvertXML, XmlJobsRecordFilesAndFailures) {
  JobPlace place;
  cEPAR job;
  const std::string spec = place / "s.xms";
  WriteWholeFile(spec, SpecRecords({{"nR", ""}, {"nR\tnI", "2;1;3"}}));
  const std::string xml = "<?xml version=\"1.0\"?>\n<R><I>one</I><I>two</I></R>\n";
  const std::string expected = "\r\n\r\n  one\r\n  two\r\n\r\n\r\n";

  WriteWholeFile(place / "job.tax", xml);
  ConvertXML(job, place / "job.tax", place / "job.928", spec);
  EXPECT_EQ(ReadWholeFile(place / "job.928"), expected);
  // The job file is now its record file; converting it again needs no preparation.
  ConvertXML(job, place / "job.tax", place / "again.928", spec);
  EXPECT_EQ(ReadWholeFile(place / "again.928"), expected);

  // A source shorter than 5 bytes is taken as a record file (here a torn one: no text).
  WriteWholeFile(place / "short.tax", "<?x");
  ConvertXML(job, place / "short.tax", place / "short.928", spec);
  EXPECT_FALSE(platform::FileExists(place / "short.928"));

  ConvertXML(job, place / "missing.tax", place / "m.928", spec);
  EXPECT_FALSE(platform::FileExists(place / "m.928"));
  WriteWholeFile(place / "job2.tax", xml);
  ConvertXML(job, place / "job2.tax", place / "job2.928", place / "missing.xms");
  EXPECT_FALSE(platform::FileExists(place / "job2.928"));
}

// A sound job gives the same text whatever way its writer stored it: with the UTF-8 mark (the usual
// writers put it), in UTF-16, without a declaration or after a blank line, in the Greek single-byte
// encodings; a credit note's minus sign, raw or as a reference, is "-" in the text, and an amount a comment
// parts is one amount. A job in an encoding not read, or whose placed figure is an entity's name, is
// refused with its reason and makes no text.
TEST(ConvertXML, EveryWayASoundJobIsWritten) {
  JobPlace place;
  cEPAR job;
  const std::string spec = place / "s.xms";
  WriteWholeFile(spec, SpecRecords({{"nR", ""}, {"nR\tnL", "0;1;1"}, {"nR\tnT", "0;1;10;8"}}));
  const std::string body = "<R>\n<L>Σύνολο</L><T>%s</T>\n</R>\n";
  const auto doc = [&body](const std::string& head, const std::string& total) {
    std::string xml = head + body;
    xml.replace(xml.find("%s"), 2, total);
    return xml;
  };
  const auto utf16 = [](const std::string& utf8, bool little) {
    std::string out = little ? "\xff\xfe" : "\xfe\xff";
    for (const char16_t c : Utf8ToWide(utf8)) {
      const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
      out += little ? std::string{low, high} : std::string{high, low};
    }
    return out;
  };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string greek = "<?xml version=\"1.0\" encoding=\"%s\"?>\n";
  const auto declared = [&](const std::string& name, int codePage) {
    std::string head = greek;
    head.replace(head.find("%s"), 2, name);
    return Utf8ToCodePage(doc(head, "24.80"), codePage);
  };
  const std::string total = CodePageToUtf8("\xd3\xfd\xed\xef\xeb\xef", kCpWindowsGreek) + "      24.80\r\n";
  const std::string credit = CodePageToUtf8("\xd3\xfd\xed\xef\xeb\xef", kCpWindowsGreek) + "     -24.80\r\n";
  struct Case {
    const char* name;
    std::string xml;
    std::string text;  // the first line, in UTF-8; empty: refused
    std::string why;   // in the reason when refused
  };
  const Case cases[] = {
      {"UTF-8 with its mark", "\xef\xbb\xbf" + doc(decl, "24.80"), total, ""},
      {"UTF-16 with its mark", utf16(doc("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n", "24.80"), true), total, ""},
      {"UTF-16 big-endian", utf16(doc("", "24.80"), false), total, ""},
      {"no declaration", doc("", "24.80"), total, ""},
      {"a blank line first", "\r\n" + doc(decl, "24.80"), total, ""},
      {"windows-1253 declared", declared("windows-1253", kCpWindowsGreek), total, ""},
      {"ISO-8859-7 declared", declared("ISO-8859-7", kCpIsoGreek), total, ""},
      {"the minus sign", doc(decl, "\xe2\x88\x92" "24.80"), credit, ""},
      {"the minus sign as a reference", doc(decl, "&#x2212;24.80"), credit, ""},
      {"an amount a comment parts", doc(decl, "24<!-- decimals -->.80"), total, ""},
      {"an encoding not read", doc("<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n", "24.80"), "",
       "declares the encoding \"KOI8-R\", which is not read"},
      {"an entity's name for the figure", doc("<!DOCTYPE R [<!ENTITY t \"24.80\">]>\n", "&t;"), "",
       "the value of R/T refers to the entity &t;, which is not read"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string source = place / "job.tax", target = place / ("job" + std::to_string(++n) + ".928");
    WriteWholeFile(source, c.xml);
    std::string why;
    const bool made = ConvertXML(job, source, target, spec, &why);
    EXPECT_EQ(made, c.why.empty()) << c.name << ": " << why;
    if (made) {
      const std::string text = CodePageToUtf8(ReadWholeFile(target), kCpWindowsGreek);
      EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), c.text) << c.name;
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
      EXPECT_FALSE(platform::FileExists(target)) << c.name;
    }
  }
}

// A small document must not make a text out of all proportion to it: a page header placed far down and
// repeated on every output page, or items placed far down and right, are refused with the reason once the
// text would pass its bound (a multiple of the data), and no text stays; a plain layout of the same
// document is converted.
TEST(ConvertXML, TextBoundedByItsData) {
  JobPlace place;
  cEPAR job;
  std::string xml = "<?xml version=\"1.0\"?>\n<R>";
  for (int i = 0; i < 2000; ++i) xml += "<I>x</I>";
  xml += "</R>\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> spec;
    bool made;
    std::size_t most = 0;  // the most text a made row may give
  };
  // A ticket a page under a form header of 30 fixed lines: the header's own text is allowed on each page.
  std::vector<std::pair<std::string, std::string>> form = {
      {"_lpp", "0;1"}, {"nR", ""}, {"nR\tnI", "2;1;1"}, {"nR\tn__DunmarkFixedText__", ""}};
  for (int line = 1; line <= 30; ++line)
    form.push_back({"nR\tn__DunmarkFixedText__\tpLine " + std::to_string(line) + " of the form " + std::string(50, '-'),
                    "1;" + std::to_string(line) + ";1"});
  const Case cases[] = {
      {"a fixed page header, one item a page", form, true, 2000 * (30 * 72 + 16)},
      {"page header far down, one item a page",
       {{"_lpp", "0;1"}, {"nR", ""}, {"nR\tnI", "2;1;1"}, {"nR\tn__DunmarkPageNo__", "1;16000;1"}}, false},
      {"items far down and right", {{"nR", ""}, {"nR\tnI", "2;16000;16000;16000"}}, false},
      {"plain", {{"_lpp", "0;50"}, {"nR", ""}, {"nR\tnI", "2;1;3"}, {"nR\tn__DunmarkPageNo__", "1;1;1"}}, true,
       xml.size() * 4},
      {"a fixed page header far down", {{"_lpp", "0;1"}, {"nR", ""}, {"nR\tnI", "2;1;1"},
                                        {"nR\tn__DunmarkFixedText__", ""},
                                        {"nR\tn__DunmarkFixedText__\tpHEAD", "1;16000;1"}}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string spec = place / ("s" + std::to_string(++n) + ".xms");
    const std::string source = place / ("job" + std::to_string(n) + ".tax");
    const std::string target = place / ("job" + std::to_string(n) + ".928");
    WriteWholeFile(spec, SpecRecords(c.spec));
    WriteWholeFile(source, xml);
    std::string why;
    EXPECT_EQ(ConvertXML(job, source, target, spec, &why), c.made) << c.name << ": " << why;
    EXPECT_EQ(platform::FileExists(target), c.made) << c.name;
    if (!c.made) {
      EXPECT_NE(why.find("ConvertXML: the layout text would be more than its bound of "), std::string::npos)
          << c.name << ": " << why;
      EXPECT_NE(why.find(" bytes of print data"), std::string::npos) << c.name << ": " << why;
    } else {
      EXPECT_LT(fs::file_size(target), c.most) << c.name;
    }
  }
}

// A job that holds no document of the layout (nothing captured, an empty or another root) is no document:
// it fails with the reason instead of giving the layout's bare form, which would read as a document of no
// amount.
TEST(ConvertXML, AJobWithoutTheLayoutsDocumentFailsWithItsReason) {
  JobPlace place;
  cEPAR job;
  const std::string spec = place / "s.xms";
  WriteWholeFile(spec, SpecRecords({{"nR", ""},
                                    {"nR\tnI", "2;1;3"},
                                    {"nR\tn__DunmarkFixedText__", ""},
                                    {"nR\tn__DunmarkFixedText__\tpTOTAL", "4;1;1"}}));
  struct Case {
    const char* name;
    std::string data, reason;
  };
  const Case cases[] = {
      {"no bytes", "", "(0 bytes) holds no <R> document, the root of the layout " + spec},
      {"another root", "<?xml version=\"1.0\"?>\n<Other><I>24,80</I></Other>\n", "holds no <R> document"},
      {"an empty root", "<?xml version=\"1.0\"?>\n<R/>\n", "holds no value the layout " + spec + " places"},
      {"nesting too deep", "<?xml version=\"1.0\"?>\n" + [] {
                                 std::string deep;
                                 for (int i = 0; i < 1100; ++i) deep += "<R>";
                                 for (int i = 0; i < 1100; ++i) deep += "</R>";
                                 return deep;
                               }(),
       "could not be read: elements nested deeper than 1000"},
  };
  for (const Case& c : cases) {
    const std::string source = place / "job.tax", target = place / "job.928";
    WriteWholeFile(source, c.data);
    std::string why;
    EXPECT_FALSE(ConvertXML(job, source, target, spec, &why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    EXPECT_FALSE(platform::FileExists(target)) << c.name;
  }
  // The document itself is converted.
  WriteWholeFile(place / "job.tax", "<?xml version=\"1.0\"?>\n<R><I>24,80</I></R>\n");
  std::string why;
  ASSERT_TRUE(ConvertXML(job, place / "job.tax", place / "job.928", spec, &why)) << why;
  EXPECT_EQ(ReadWholeFile(place / "job.928"), "\r\n\r\n  24,80\r\n\r\n\r\nTOTAL\r\n");
}

// A figure wider than its place is never cut to its first digits (a total shown ten times smaller): the
// conversion fails with the key and the value, whatever letters stand around it. A text cut between its
// words stays as the layout asks.
TEST(ConvertXML, AFigureWiderThanItsPlaceFailsWithKeyAndValue) {
  JobPlace place;
  cEPAR job;
  const std::string spec = place / "s.xms";
  WriteWholeFile(spec, SpecRecords({{"nR", ""}, {"nR\tnI", "2;1;1;-6"}, {"nR\tnA", "2;1;8;8"}}));
  struct Case {
    const char* name;
    std::string item, amount;
    bool made;
    std::string text;  // made: the text; else: in the reason
  };
  const Case cases[] = {
      {"fits", "Coffee", "24.80", true, "\r\n\r\nCoffee    24.80\r\n\r\n\r\n"},
      {"an amount one digit too wide", "Coffee", "123456789.40", false,
       "R/A: the value \"123456789.40\" is wider than its place of 8 columns (line 1, column 8)"},
      {"a description cut between words", "Tea of the house", "2.40", true, "\r\n\r\nTea of     2.40\r\n\r\n\r\n"},
      {"a description whose cut drops digits", "Tea 250g", "2.40", false,
       "R/I: the value \"Tea 250g\" is wider than its place of 6 columns (line 1, column 1)"},
      {"an amount with its currency", "Coffee", "EUR 24.80", false,
       "R/A: the value \"EUR 24.80\" is wider than its place of 8 columns (line 1, column 8)"},
      {"an amount without letters cut after a blank", "Coffee", "24.80 000", false, "R/A: the value \"24.80 000\""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string source = place / "job.tax", target = place / ("job" + std::to_string(++n) + ".928");
    WriteWholeFile(source, "<?xml version=\"1.0\"?>\n<R><I>" + c.item + "</I><A>" + c.amount + "</A></R>\n");
    std::string why;
    EXPECT_EQ(ConvertXML(job, source, target, spec, &why), c.made) << c.name << ": " << why;
    if (c.made) {
      EXPECT_EQ(ReadWholeFile(target), c.text) << c.name;
    } else {
      EXPECT_NE(why.find(c.text), std::string::npos) << c.name << ": " << why;
      EXPECT_FALSE(platform::FileExists(target)) << c.name;
    }
  }
}
