/*
 * These tests pin down how small XML parameter documents are loaded, searched, changed and saved.
 * The fixture gives each test its own temporary folder, where files are written raw, opened
 * through cPARAMBASE2 and read back either as bytes or through a second cPARAMBASE2. The Xml
 * helpers and cWIDE are also run directly on pugixml documents built in memory, so their results
 * do not depend on loading. The save tests cover the backup numbering, the making of folders and
 * the error text of a failed write.
 */
#include "foundation/param_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class ParamFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and pattern holds
    // the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "qb_param_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error_code, a failed removal is dropped instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The temporary stream closes at the end of the statement, so the whole text is written before a
  // test opens the file.
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(ParamFileTest, MissingOrEmptyNameGivesNewDocument) {
  cPARAMBASE2 unnamed("", "");
  ASSERT_TRUE(unnamed.Root);
  EXPECT_STREQ(unnamed.Root.name(), "root");
  EXPECT_TRUE(unnamed.ErrorText.empty());

  cPARAMBASE2 missing((dir_ / "nothing.xml").string(), "Dunmark");
  ASSERT_TRUE(missing.Root);
  EXPECT_STREQ(missing.Root.name(), "Dunmark");
  // The XML declaration comes before the root, so code that wants the root element must not simply
  // take the document's first child.
  EXPECT_EQ(missing.Doc.first_child().type(), pugi::node_declaration);
  // Building the document touches no file; only Save writes one.
  EXPECT_FALSE(fs::exists(dir_ / "nothing.xml"));
}

TEST_F(ParamFileTest, BrokenFileAndMissingRoot) {
  WriteFile("broken.xml", "<a><b></a>");
  // Both failures leave Root empty, so ErrorText is what tells an unparsable file from one with
  // another root.
  cPARAMBASE2 broken((dir_ / "broken.xml").string(), "a");
  EXPECT_FALSE(broken.Root);
  EXPECT_FALSE(broken.ErrorText.empty());

  WriteFile("other.xml", "<?xml version=\"1.0\"?><Other><x>1</x></Other>");
  cPARAMBASE2 wrongRoot((dir_ / "other.xml").string(), "Dunmark");
  EXPECT_FALSE(wrongRoot.Root);
  EXPECT_TRUE(wrongRoot.ErrorText.empty());

  // With no root name given, an existing file's own root is accepted whatever it is called; "root"
  // is used only for a new document.
  cPARAMBASE2 anyRoot((dir_ / "other.xml").string(), "");
  ASSERT_TRUE(anyRoot.Root);
  EXPECT_STREQ(anyRoot.Root.name(), "Other");
  EXPECT_EQ(XmlChildInt(anyRoot.Root, "x"), 1);
}

TEST_F(ParamFileTest, FindPathCreatesDigitStepsWithUnderscore) {
  cPARAMBASE2 p("", "Root");
  EXPECT_FALSE(p.FindPath("Settings/5/Name", false));
  pugi::xml_node name = p.FindPath("Settings/5/Name", true);
  ASSERT_TRUE(name);
  EXPECT_STREQ(name.name(), "Name");
  EXPECT_STREQ(name.parent().name(), "_5");
  EXPECT_STREQ(name.parent().parent().name(), "Settings");
  // Comparing nodes compares the elements they refer to, so this shows that both separators lead
  // to the same element, not to an equal copy.
  EXPECT_EQ(p.FindPath("Settings\\5\\Name", false), name);
  EXPECT_EQ(p.FindPath("Settings/5/Name", true), name);  // found, not added twice
  // An empty step matches nothing and creates nothing.
  EXPECT_FALSE(p.FindPath("Settings//Name", true));
  EXPECT_FALSE(p.FindPath("/Settings", true));
  EXPECT_FALSE(p.FindPath("", true));
  EXPECT_FALSE(XmlFindPath(pugi::xml_node(), "a", true));
}

TEST_F(ParamFileTest, ChildValues) {
  pugi::xml_document doc;
  pugi::xml_node root = XmlNewDocument(doc, "r");
  // The setter stores the digit name "7" as "_7", and the second call finds that element and
  // replaces its text, so one child remains.
  XmlSetChildText(root, "7", "seven");
  XmlSetChildText(root, "7", "επτά");
  EXPECT_EQ(std::distance(root.children("_7").begin(), root.children("_7").end()), 1);
  EXPECT_EQ(XmlChildText(root, "_7"), "επτά");
  EXPECT_EQ(XmlChildText(root, "7"), "");  // reading takes the name as given
  XmlSetChildText(root, "", "ignored");
  EXPECT_EQ(std::distance(root.begin(), root.end()), 1);

  XmlSetChildInt(root, "Num", -42);
  XmlSetChildBool(root, "Flag", true);
  // A decimal comma is read like a point: "12,5" gives 12.5.
  XmlSetChildText(root, "Float", "12,5");
  XmlSetChildText(root, "Bad", "12x");
  EXPECT_EQ(XmlChildInt(root, "Num"), -42);
  EXPECT_EQ(XmlChildText(root, "Flag"), "1");
  EXPECT_DOUBLE_EQ(XmlChildFloat(root, "Float"), 12.5);
  // The integer reader wants the whole text to be a number, so "12x" gives 0, while the float
  // reader below stops at the x and gives 12.
  EXPECT_EQ(XmlChildInt(root, "Bad"), 0);
  EXPECT_DOUBLE_EQ(XmlChildFloat(root, "Bad"), 12.0);  // atof reads the number prefix
  EXPECT_EQ(XmlChildInt(root, "Missing"), 0);
  EXPECT_EQ(XmlChildText(pugi::xml_node(), "x"), "");

  // Every existing child of that name is set, an element without text gets one.
  root.append_child("Dup");
  root.append_child("Dup").append_child(pugi::node_pcdata).set_value("old");
  XmlSetChildText(root, "Dup", "new");
  for (pugi::xml_node d : root.children("Dup")) EXPECT_EQ(XmlNodeText(d), "new");
}

TEST_F(ParamFileTest, LeafRemoveCollectEscape) {
  pugi::xml_document doc;
  // pugixml drops comments by default; without parse_comments the withComment element would hold
  // only its text and look like a leaf.
  ASSERT_TRUE(doc.load_string(
      "<r><leaf>t</leaf><empty/><cd><![CDATA[x]]></cd><withComment><!--c-->t</withComment>"
      "<two>a<b/>c</two><g><Text Text='one'/><h><Text Text='δύο'/></h>text</g></r>",
      pugi::parse_default | pugi::parse_comments));
  pugi::xml_node r = doc.child("r");
  EXPECT_TRUE(XmlIsLeaf(r.child("leaf")));
  EXPECT_TRUE(XmlIsLeaf(r.child("empty")));
  EXPECT_TRUE(XmlIsLeaf(r.child("cd")));
  EXPECT_FALSE(XmlIsLeaf(r.child("withComment")));
  EXPECT_FALSE(XmlIsLeaf(r.child("two")));
  EXPECT_EQ(XmlNodeText(r.child("cd")), "x");

  std::string collected;
  // The walk starts at the first child of g, takes "one", skips the plain text and goes down into
  // h for the nested Text element.
  XmlCollectText(r.child("g").first_child(), collected);
  EXPECT_EQ(collected, "one\r\nδύο\r\n");

  XmlRemoveChildren(r, "leaf");
  EXPECT_FALSE(r.child("leaf"));
  EXPECT_TRUE(r.child("empty"));
  XmlRemoveChildren(r, nullptr);
  EXPECT_FALSE(r.first_child());

  EXPECT_EQ(XmlEscape("a<b & \"c\" 'ά'>"), "a&lt;b &amp; &quot;c&quot; &apos;ά&apos;&gt;");
}

TEST_F(ParamFileTest, WideValue) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<r><n> 42 </n><g>Ωμέγα 𝄞</g><z>0</z><bad>4 2</bad></r>"));
  pugi::xml_node r = doc.child("r");
  // Spaces around the number are ignored, but a space inside it, as in "4 2", makes the conversion
  // fall back to the default 7.
  EXPECT_EQ(cWIDE(r.child("n")).ToInt(7), 42);
  EXPECT_EQ(cWIDE(r.child("bad")).ToInt(7), 7);
  EXPECT_TRUE(cWIDE(r.child("n")).ToBool());
  EXPECT_FALSE(cWIDE(r.child("z")).ToBool());
  EXPECT_EQ(cWIDE(r.child("g")).ToAnsi(), "Ωμέγα 𝄞");
  // The count is in UTF-16 units: five Greek letters, one space and two units for the clef make 8.
  EXPECT_EQ(cWIDE(r.child("g")).Text().size(), 8u);  // the clef is a surrogate pair
  EXPECT_EQ(cWIDE(pugi::xml_node()).ToAnsi(), "");
}

TEST_F(ParamFileTest, SaveWithNumberedBackups) {
  struct BackupCase {
    std::vector<std::string> existing;
    std::string expectedCopy;
  };
  // The new number is one above the highest found, not the first gap: 1 and 7 give 8. Names match
  // without regard to case, so PARAMS3.XML leads to 4, and params_old.xml has no number and does
  // not count.
  const BackupCase cases[] = {
      {{}, "params1.xml"},
      {{"params1.xml", "params7.xml"}, "params8.xml"},
      {{"params2019.xml"}, "params2020.xml"},
      {{"PARAMS3.XML", "params_old.xml"}, "params4.xml"},
  };
  for (const BackupCase& c : cases) {
    // Copies left by the previous case would raise the next number, so each case starts from an
    // empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const std::string& e : c.existing) WriteFile(e, "old backup");
    WriteFile("params.xml", "<?xml version=\"1.0\"?><P><v>old</v></P>");
    cPARAMBASE2 p((dir_ / "params.xml").string(), "P");
    ASSERT_TRUE(p.Root);
    XmlSetChildText(p.Root, "v", "νέο");
    ASSERT_TRUE(p.Save((dir_ / "params.xml").string(), true)) << p.ErrorText;
    // The old value in the copy proves that it was taken before the new document was written.
    EXPECT_NE(ReadFile(dir_ / c.expectedCopy).find("<v>old</v>"), std::string::npos) << c.expectedCopy;
    cPARAMBASE2 again((dir_ / "params.xml").string(), "P");
    EXPECT_EQ(XmlChildText(again.Root, "v"), "νέο");
  }
}

TEST_F(ParamFileTest, SaveCreatesFoldersAndReportsFailure) {
  cPARAMBASE2 p("", "P");
  XmlSetChildText(p.Root, "v", "1");
  const fs::path deep = dir_ / "a" / "b" / "p.xml";
  ASSERT_TRUE(p.Save(deep.string(), true));
  EXPECT_TRUE(fs::exists(deep));
  // Backup was asked for, but there was no earlier file to copy, so the saved file stands alone in
  // its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(deep.parent_path()), fs::directory_iterator()), 1);
  const std::string text = ReadFile(deep);
  EXPECT_NE(text.find("encoding=\"UTF-8\""), std::string::npos);
  EXPECT_NE(text.find("\t<v>1</v>"), std::string::npos);

  // A folder that already has the target name cannot be opened as a file, which forces the write
  // to fail.
  fs::create_directories(dir_ / "isdir.xml");
  EXPECT_FALSE(p.Save((dir_ / "isdir.xml").string(), false));
  EXPECT_EQ(p.ErrorText, "Could not save file " + (dir_ / "isdir.xml").string());
}

}  // namespace
