/*
 * Tests the reader against archives that minizip's own writer makes in a temporary folder.
 * WriteZip turns a list of Item values into a file, and each test opens it, sets a base folder and
 * checks codes, entry fields and what appears on disk. Where the writer cannot produce the wanted
 * archive, a test edits the bytes of the finished file. The expected times are computed here
 * rather than taken from the reader.
 */
#include "data/zip_reader.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// One entry to write. The defaults describe a plain MS-DOS file with only the Archive bit, so a
// test spells out just what it is about.
struct Item {
  Item(std::string n, std::string c, uint32_t date = 0x5A8C6000, uint32_t attr = 0x20, uint32_t host = 0,
       std::string extra = "")
      : name(std::move(n)), content(std::move(c)), dosDate(date), externalAttr(attr), madeBy(host),
        localExtra(std::move(extra)) {}
  std::string name;
  std::string content;
  uint32_t dosDate;  // 0x5A8C6000: 2025-04-12 12:00:00
  uint32_t externalAttr;
  uint32_t madeBy;  // the host: 0 MS-DOS, 3 Unix
  // Written to the local header alone, which is where FillEntry looks for timestamps.
  std::string localExtra;
  // Null leaves the entry unencrypted.
  const char* password = nullptr;
};

// Writes an archive with minizip's writer.
void WriteZip(const std::string& path, const std::vector<Item>& items) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  // A failing ASSERT leaves only this function, not the test, so the tests also check the handle
  // they get.
  ASSERT_NE(zf, nullptr);
  for (const Item& it : items) {
    zip_fileinfo info{};
    info.dosDate = it.dosDate;
    info.external_fa = it.externalAttr;
    // The central directory gets no extra field. The checksum is passed in advance because
    // encryption uses it, and the shift puts the host into the high byte that AttributesOf reads.
    ASSERT_EQ(zipOpenNewFileInZip4(zf, it.name.c_str(), &info, it.localExtra.data(),
                                   static_cast<uInt>(it.localExtra.size()), nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                   it.password,
                                   crc32(0, reinterpret_cast<const Bytef*>(it.content.data()),
                                         static_cast<uInt>(it.content.size())),
                                   it.madeBy << 8 | 20, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, it.content.data(), static_cast<unsigned>(it.content.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// The buffer is longer than every text in the table, so nothing is cut off.
std::string ResultText(ZRESULT code) {
  char buf[128];
  ZipResultText(code, buf, sizeof buf);
  return buf;
}

uint64_t FileTimeOf(int64_t unixSeconds) { return static_cast<uint64_t>(unixSeconds) * 10000000ULL + 116444736000000000ULL; }

// mktime uses the same local zone as the reader, so the expected value holds in whatever zone the
// test runs.
int64_t LocalDosToUnix(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Builds "UT", two size bytes, a flag byte and four bytes per time, low byte first. UtBlock(1,
// {t}) has a data size of 5 and is 9 bytes long. The caller must make the flags agree with the
// times.
std::string UtBlock(uint8_t flags, std::vector<uint32_t> times) {
  std::string data(1, static_cast<char>(flags));
  for (uint32_t t : times)
    for (int i = 0; i < 4; ++i) data += static_cast<char>((t >> (8 * i)) & 0xFF);
  std::string block = "UT";
  block += static_cast<char>(data.size() & 0xFF);
  block += static_cast<char>(data.size() >> 8);
  return block + data;
}

// No drive, no leading separator, no "." or ".." component.
bool SafeName(const std::string& name) {
  // Uses none of the reader's helpers, so a mistake in them cannot hide here.
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return false;
  if (name.size() > 1 && name[1] == ':') return false;
  std::size_t i = 0;
  // i may equal the size, so the empty part after a trailing separator is looked at too; j is then
  // the size and the next i ends the loop.
  while (i <= name.size()) {
    const std::size_t j = std::min(name.find_first_of("/\\", i), name.size());
    const std::string part = name.substr(i, j - i);
    if (part == "." || part == "..") return false;
    i = j + 1;
  }
  return true;
}

// GoogleTest builds a new fixture for each test, so each has its own root. Archive writes to one
// fixed path, so a second call within a test would replace the first archive.
class ZipReaderTest : public ::testing::Test {
 protected:
  TempRoot root;
  std::string Archive(const std::vector<Item>& items) {
    const std::string path = root / "a.zip";
    WriteZip(path, items);
    return path;
  }
};

}  // namespace

// A file that is no archive and a missing one look alike to the caller: both give no handle.
TEST_F(ZipReaderTest, NotAnArchive) {
  WriteWholeFile(root / "plain.zip", "this is not a zip file at all, just text");
  EXPECT_EQ(ZipOpenFile(root / "plain.zip"), nullptr);
  EXPECT_EQ(ResultText(kZipRecent), "Couldn't create/open file");
  EXPECT_EQ(ZipOpenFile(root / "missing.zip"), nullptr);
}

TEST_F(ZipReaderTest, SummaryAndIndexRange) {
  ZipHandle* h = ZipOpenFile(Archive({{"a.txt", "A"}, {"b.txt", "BB"}, {"c.txt", "CCC"}}));
  ASSERT_NE(h, nullptr);
  ZipEntry e;
  // The summary must overwrite whatever the caller's entry held before.
  e.name = "stale";
  ASSERT_EQ(ZipGetItem(h, -1, &e), kZipOk);
  EXPECT_EQ(e.index, 3);
  EXPECT_EQ(e.name, "");
  EXPECT_EQ(e.attr, 0u);
  // With three entries the valid indices are 0 to 2, and -1 for the summary, so 3 and -2 are the
  // nearest wrong ones.
  EXPECT_EQ(ZipGetItem(h, 3, &e), kZipBadArgs);
  EXPECT_EQ(ZipGetItem(h, -2, &e), kZipBadArgs);
  EXPECT_EQ(ZipExtractItem(h, 3, "x"), kZipBadArgs);
  ASSERT_EQ(ZipGetItem(h, 2, &e), kZipOk);
  EXPECT_EQ(e.name, "c.txt");
  EXPECT_EQ(e.unc_size, 3);
  EXPECT_EQ(ZipClose(h), kZipOk);
}

TEST_F(ZipReaderTest, WrongHandles) {
  ZipEntry e;
  EXPECT_EQ(ZipGetItem(nullptr, 0, &e), kZipBadArgs);
  EXPECT_EQ(ZipClose(nullptr), kZipBadArgs);
  // Lives on the stack, so ZipClose has to refuse it before it deletes anything.
  ZipHandle other{2, nullptr};
  EXPECT_EQ(ZipGetItem(&other, 0, &e), kZipWrongHandle);
  EXPECT_EQ(ZipClose(&other), kZipWrongHandle);
  EXPECT_EQ(ZipSetBaseDir(&other, "/tmp"), kZipWrongHandle);
}

// Shows that ".." is removed without resolving it ("a/../../x" keeps its a), that the separators
// kept are not converted, and that stripping repeats until no drive is left ("C:D:/x").
TEST_F(ZipReaderTest, NamesAreSanitised) {
  struct Case {
    const char* raw;
    const char* clean;
  } cases[] = {
      {"../../x/file.txt", "x/file.txt"},
      {"C:\\a\\b.txt", "a\\b.txt"},
      {"a/../../x", "a/x"},
      {"/etc/passwd", "etc/passwd"},
      {"\\\\server\\share\\f", "server\\share\\f"},
      {"..\\..\\evil.txt", "evil.txt"},
      {"a/./b/.", "a/b/"},
      {"C:D:/x", "x"},
      {"dir/", "dir/"},
      {"..", ""},
      {"ok_e.txt", "ok_e.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZipSanitizeName(c.raw), c.clean) << c.raw;
}

TEST_F(ZipReaderTest, TraversalNamesLandBelowTheBaseFolder) {
  const std::string base = root / "out";
  ZipHandle* h = ZipOpenFile(Archive({{"../../x/file.txt", "1"},
                                      {"a/../../y.txt", "2"},
                                      {"/abs/z.txt", "3"},
                                      {"C:\\w\\v.txt", "4"},
                                      {"..\\..\\bs.txt", "5"}}));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZipSetBaseDir(h, base), kZipOk);
  // Lists an entry and then extracts it under its sanitised name, which keeps the part of the path
  // below the base.
  for (int i = 0; i < 5; ++i) {
    ZipEntry e;
    ASSERT_EQ(ZipGetItem(h, i, &e), kZipOk);
    EXPECT_EQ(ZipExtractItem(h, i, e.name), kZipOk) << e.name;
  }
  EXPECT_EQ(ReadWholeFile(base + "/x/file.txt"), "1");
  EXPECT_EQ(ReadWholeFile(base + "/a/y.txt"), "2");
  EXPECT_EQ(ReadWholeFile(base + "/abs/z.txt"), "3");
  EXPECT_EQ(ReadWholeFile(base + "/w/v.txt"), "4");
  EXPECT_EQ(ReadWholeFile(base + "/bs.txt"), "5");
  // Nothing outside the base folder.
  for (const auto& p : fs::directory_iterator(root.Path()))
    EXPECT_TRUE(p.path().filename() == "out" || p.path().filename() == "a.zip") << p.path();

  // Targets given by the caller are held to the same rule.
  EXPECT_EQ(ZipExtractItem(h, 0, "/etc/quenbrook_should_not_exist"), kZipBadArgs);
  // Both components are dropped, which leaves no name to write to.
  EXPECT_EQ(ZipExtractItem(h, 0, "../.."), kZipBadArgs);
  // Here a file name remains after the dropping, so the file lands directly in the base folder.
  EXPECT_EQ(ZipExtractItem(h, 0, "../../escape.txt"), kZipOk);
  EXPECT_EQ(ReadWholeFile(base + "/escape.txt"), "1");
  EXPECT_FALSE(fs::exists("/etc/quenbrook_should_not_exist"));
  // An absolute target is accepted as long as it lies below the base.
  EXPECT_EQ(ZipExtractItem(h, 0, base + "/inside/abs.txt"), kZipOk);
  EXPECT_EQ(ReadWholeFile(base + "/inside/abs.txt"), "1");
  ZipClose(h);
}

// As text, out/link/f.txt lies below out. Only resolving the link shows that the file would end up
// in elsewhere.
TEST_F(ZipReaderTest, SymbolicLinkOutOfTheBaseFolderIsRefused) {
  const std::string base = root / "out";
  fs::create_directories(base);
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", base + "/link");
  ZipHandle* h = ZipOpenFile(Archive({{"link/f.txt", "x"}}));
  ASSERT_NE(h, nullptr);
  ZipSetBaseDir(h, base);
  EXPECT_EQ(ZipExtractItem(h, 0, "link/f.txt"), kZipBadArgs);
  EXPECT_FALSE(fs::exists(root / "elsewhere/f.txt"));
  ZipClose(h);
}

TEST_F(ZipReaderTest, UnixHostAttributesAndFolders) {
  // The Unix mode sits in the upper 16 bits. 0444 lacks the owner's write bit 0200, so the entry
  // counts as read-only; 0644 below has it.
  const uint32_t readOnlyFile = (0100444u << 16);
  const uint32_t folder = (040755u << 16);
  const uint32_t writable = (0100644u << 16);
  ZipHandle* h = ZipOpenFile(Archive({{"ro.txt", "r", 0x5A8C6000, readOnlyFile, 3},
                                      {"d/", "", 0x5A8C6000, folder, 3},
                                      {"rw.txt", "w", 0x5A8C6000, writable, 3},
                                      {"dos.txt", "d", 0x5A8C6000, 0x21, 0}}));
  ASSERT_NE(h, nullptr);
  ZipEntry e;
  ASSERT_EQ(ZipGetItem(h, 0, &e), kZipOk);
  EXPECT_EQ(e.attr, kZipAttrArchive | kZipAttrReadOnly);
  ASSERT_EQ(ZipGetItem(h, 1, &e), kZipOk);
  EXPECT_TRUE(e.attr & kZipAttrFolder);
  ASSERT_EQ(ZipGetItem(h, 2, &e), kZipOk);
  EXPECT_EQ(e.attr, kZipAttrArchive);
  ASSERT_EQ(ZipGetItem(h, 3, &e), kZipOk);
  // 0x21 is Archive (0x20) plus ReadOnly (0x01), taken over unchanged for host 0.
  EXPECT_EQ(e.attr, kZipAttrArchive | kZipAttrReadOnly);

  const std::string base = root / "out";
  ZipSetBaseDir(h, base);
  EXPECT_EQ(ZipExtractItem(h, 0, "ro.txt"), kZipOk);
  EXPECT_EQ(ZipExtractItem(h, 1, "d/"), kZipOk);
  struct stat st {};
  ASSERT_EQ(stat((base + "/ro.txt").c_str(), &st), 0);
  // The attribute must reach the disk as a file nobody has write permission for.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_TRUE(fs::is_directory(base + "/d"));
  ZipClose(h);
}

TEST_F(ZipReaderTest, TimesFromDosDateAndExtendedTimestamp) {
  // DOS 2025-04-12 12:00:00 local; a UT block with only the last-write time.
  const int64_t dosUnix = LocalDosToUnix(2025, 4, 12, 12, 0, 0);
  const uint32_t mtime = 1700000000, atime = 1700000100, ctime = 1700000200;
  ZipHandle* h = ZipOpenFile(Archive({{"only_m.txt", "m", 0x5A8C6000, 0x20, 0, UtBlock(1, {mtime})},
                                      {"all.txt", "a", 0x5A8C6000, 0x20, 0, UtBlock(7, {mtime, atime, ctime})},
                                      {"none.txt", "n", 0x5A8C6000, 0x20, 0, ""},
                                      {"short.txt", "s", 0x5A8C6000, 0x20, 0, std::string("UT\x09\x00\x07\x01", 6)}}));
  ASSERT_NE(h, nullptr);
  ZipEntry e;
  ASSERT_EQ(ZipGetItem(h, 0, &e), kZipOk);
  EXPECT_EQ(e.mtime, FileTimeOf(mtime));
  // Only bit 0 was set, so the other two times keep the DOS value.
  EXPECT_EQ(e.atime, FileTimeOf(dosUnix));
  EXPECT_EQ(e.ctime, FileTimeOf(dosUnix));
  ASSERT_EQ(ZipGetItem(h, 1, &e), kZipOk);
  EXPECT_EQ(e.mtime, FileTimeOf(mtime));
  EXPECT_EQ(e.atime, FileTimeOf(atime));
  EXPECT_EQ(e.ctime, FileTimeOf(ctime));
  ASSERT_EQ(ZipGetItem(h, 2, &e), kZipOk);
  EXPECT_EQ(e.mtime, FileTimeOf(dosUnix));
  // A block that claims more than it holds is read no further than the field goes.
  ASSERT_EQ(ZipGetItem(h, 3, &e), kZipOk);
  // The field has 6 bytes while the block claims 9 of data. After the flag byte reading would
  // start at 5, and 5 + 4 passes the end at 6, so no time is replaced.
  EXPECT_EQ(e.atime, FileTimeOf(dosUnix));

  ZipSetBaseDir(h, root / "out");
  ASSERT_EQ(ZipExtractItem(h, 1, "all.txt"), kZipOk);
  struct stat st {};
  ASSERT_EQ(stat((root / "out/all.txt").c_str(), &st), 0);
  // Whole seconds survive the way to file time and back to the file system.
  EXPECT_EQ(st.st_mtime, static_cast<time_t>(mtime));
  EXPECT_EQ(st.st_atime, static_cast<time_t>(atime));
  ZipClose(h);
}

// h1 asks for 5 and then 2, which makes PositionOn rewind, while h2 goes forward from 2 to 5. Both
// must see the same entries. Entry i holds i + 1 characters, so a size or content tells which
// entry was really read.
TEST_F(ZipReaderTest, ReadingOrderDoesNotMatter) {
  std::vector<Item> items;
  for (int i = 0; i < 7; ++i) items.push_back({"f" + std::to_string(i) + ".txt", std::string(i + 1, 'x')});
  const std::string path = Archive(items);
  ZipHandle* h1 = ZipOpenFile(path);
  ZipHandle* h2 = ZipOpenFile(path);
  ASSERT_TRUE(h1 && h2);
  ZipEntry a5, a2, b5, b2;
  ASSERT_EQ(ZipGetItem(h1, 5, &a5), kZipOk);
  ASSERT_EQ(ZipGetItem(h1, 2, &a2), kZipOk);
  ASSERT_EQ(ZipGetItem(h2, 2, &b2), kZipOk);
  ASSERT_EQ(ZipGetItem(h2, 5, &b5), kZipOk);
  EXPECT_EQ(a5.name, b5.name);
  EXPECT_EQ(a5.unc_size, 6);
  EXPECT_EQ(a2.name, b2.name);
  EXPECT_EQ(a2.name, "f2.txt");
  // Extraction after reading a later entry goes back to the right one.
  ZipSetBaseDir(h1, root / "out");
  EXPECT_EQ(ZipExtractItem(h1, 1, "one.txt"), kZipOk);
  EXPECT_EQ(ReadWholeFile(root / "out/one.txt"), "xx");
  ZipClose(h1);
  ZipClose(h2);
}

TEST_F(ZipReaderTest, ExtractsLargeEntryAndReportsCorruption) {
  std::string big;
  // The fixed seed gives the same text on every run. Random letters compress poorly, so the
  // compressed data reaches far beyond the bytes damaged below.
  std::mt19937 rng(7);
  // 100000 bytes need at least seven passes through the reader's buffer of 16384.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>('a' + rng() % 26);
  const std::string path = Archive({{"big_e.txt", big}});
  ZipHandle* h = ZipOpenFile(path);
  ASSERT_NE(h, nullptr);
  ZipSetBaseDir(h, root / "out");
  ASSERT_EQ(ZipExtractItem(h, 0, "big_e.txt"), kZipOk);
  EXPECT_EQ(ReadWholeFile(root / "out/big_e.txt"), big);
  std::string read;
  ASSERT_EQ(ZipReadItem(h, 0, read), kZipOk);  // the same bytes, read into memory
  EXPECT_EQ(read, big);
  EXPECT_EQ(ZipReadItem(h, 1, read), kZipBadArgs);
  ZipClose(h);

  // Damage the compressed data: extraction fails instead of writing a wrong file as success.
  std::string bytes = ReadWholeFile(path);
  // The local header takes 30 bytes plus 9 for the name, so these offsets fall into the compressed
  // data. The central directory at the end stays whole, and the archive still opens.
  for (std::size_t i = 200; i < 400; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  WriteWholeFile(path, bytes);
  h = ZipOpenFile(path);
  ASSERT_NE(h, nullptr);
  ZipSetBaseDir(h, root / "out2");
  EXPECT_EQ(ZipExtractItem(h, 0, "big_e.txt"), kZipInflateFailed);
  // A leftover value, to show that a failed read empties the string.
  read = "left";
  EXPECT_EQ(ZipReadItem(h, 0, read), kZipInflateFailed);
  EXPECT_EQ(read, "");
  ZipClose(h);
}

// A small archive must not fill the disk: an entry declaring more than the cap is not extracted at all,
// and an entry never writes more than it declares.
TEST_F(ZipReaderTest, EntriesAreBoundedByTheCapAndTheirDeclaredSize) {
  // One byte above the cap. A run of zeros shrinks so far that the whole archive stays below 1
  // MiB, as checked next.
  const std::string path = Archive({{"bomb_e.txt", std::string(kZipMaxEntryBytes + 1, '\0')},
                                    {"small_e.txt", std::string(5000, 'q')}});
  EXPECT_LT(fs::file_size(path), 1u << 20);
  // The second entry claims 100 bytes, in its local header and in the central directory.
  std::string bytes = ReadWholeFile(path);
  int patched = 0;
  // Offsets from each signature: in a local header the uncompressed size is at 22 and the name at
  // 30, in a central directory record at 24 and 46.
  for (const auto& [signature, sizeAt, nameAt] : {std::tuple{std::string("PK\3\4"), 22, 30},
                                                  std::tuple{std::string("PK\1\2"), 24, 46}}) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
      // Passes over the headers of the other entry, whose declared size must stay as written.
      if (bytes.compare(at + nameAt, 11, "small_e.txt") != 0) continue;
      // 0x64 is 100, stored low byte first.
      bytes.replace(at + sizeAt, 4, std::string("\x64\0\0\0", 4));
      ++patched;
    }
  }
  // One local header and one directory record. Any other count means the archive is not the one
  // this test needs.
  ASSERT_EQ(patched, 2);
  WriteWholeFile(path, bytes);

  ZipHandle* h = ZipOpenFile(path);
  ASSERT_NE(h, nullptr);
  ZipSetBaseDir(h, root / "out");
  EXPECT_EQ(ZipExtractItem(h, 0, "bomb_e.txt"), kZipSizeWrong);
  EXPECT_FALSE(fs::exists(root / "out/bomb_e.txt"));
  // The size check or the checksum may stop it, so only success is ruled out.
  EXPECT_NE(ZipExtractItem(h, 1, "small_e.txt"), kZipOk);
  std::error_code ec;
  EXPECT_LE(fs::file_size(root / "out/small_e.txt", ec), 100u);
  // Read into memory, the same bounds hold.
  std::string read;
  EXPECT_EQ(ZipReadItem(h, 0, read), kZipSizeWrong);
  EXPECT_NE(ZipReadItem(h, 1, read), kZipOk);
  EXPECT_EQ(read, "");
  ZipClose(h);
}

TEST_F(ZipReaderTest, ExtractionIntoAFileThatCannotBeCreated) {
  ZipHandle* h = ZipOpenFile(Archive({{"f.txt", "x"}}));
  ASSERT_NE(h, nullptr);
  // With a regular file where the base folder should be, no folder can be made and opening the
  // target fails.
  WriteWholeFile(root / "blocker", "file in the way");
  ZipSetBaseDir(h, root / "blocker");
  EXPECT_EQ(ZipExtractItem(h, 0, "f.txt"), kZipNoFile);
  ZipClose(h);
}

TEST_F(ZipReaderTest, ResultTexts) {
  char buf[8];
  // The length returned is that of the whole text, while a buffer of 8 receives 7 characters and
  // the NUL. The null buffer below asks for the length alone.
  EXPECT_EQ(ZipResultText(0x700, buf, 8), 35u);
  EXPECT_STREQ(buf, "Zipfile");
  EXPECT_EQ(ZipResultText(0x700, nullptr, 0), 35u);
  EXPECT_EQ(ResultText(0), "Success");
  EXPECT_EQ(ResultText(0x100), "Culdn't duplicate handle");
  EXPECT_EQ(ResultText(0x1000), "Correct password required");
  EXPECT_EQ(ResultText(0x5000000), "Zip-bug: an internal error during flation");
  // A code missing from the table gets the general text.
  EXPECT_EQ(ResultText(0x12345), "unknown zip result code");
  ZipHandle* h = ZipOpenFile(Archive({{"a", "b"}}));
  ZipEntry e;
  // The returned code is ignored on purpose: Done has kept it, and kZipRecent reads it back.
  ZipGetItem(h, 9, &e);
  EXPECT_EQ(ResultText(kZipRecent), "Caller: faulty arguments");
  ZipClose(h);
}

// Strings together separators, dots, drives and harmless pieces at random, and checks both the
// sanitised name and the place where files appear. The fixed seed makes a failure repeatable.
TEST_F(ZipReaderTest, MutatedNamesNeverLeaveTheBaseFolder) {
  static const char kPieces[][5] = {"..", ".", "/", "\\", "C:", "a", "b", ":", "..\\", "../", "x_e", "~", " "};
  std::mt19937 rng(4242);
  std::vector<Item> items;
  for (int i = 0; i < 2500; ++i) {
    std::string name;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) name += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
    // The number makes each stored name unique and ends it in digits, so no name is sanitised down
    // to nothing.
    items.push_back({name + std::to_string(i), std::to_string(i)});
  }
  ZipHandle* h = ZipOpenFile(Archive(items));
  ASSERT_NE(h, nullptr);
  const std::string base = root / "out";
  ZipSetBaseDir(h, base);
  int extracted = 0, refused = 0;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    ZipEntry e;
    ASSERT_EQ(ZipGetItem(h, i, &e), kZipOk);
    EXPECT_TRUE(SafeName(e.name)) << e.name;
    // Some names may be refused. What counts is that nothing appears outside the base, which is
    // checked after the loop.
    const ZRESULT r = ZipExtractItem(h, i, e.name);
    if (r == kZipOk) {
      ++extracted;
    } else {
      ++refused;
      EXPECT_FALSE(ResultText(r).empty());
    }
  }
  // Keeps the test from passing by refusing nearly everything.
  EXPECT_GT(extracted, 2000);
  for (const auto& p : fs::directory_iterator(root.Path()))
    EXPECT_TRUE(p.path().filename() == "out" || p.path().filename() == "a.zip") << p.path();
  ZipClose(h);
}

TEST_F(ZipReaderTest, FolderEntriesAndEnsureFolder) {
  ZipHandle* h = ZipOpenFile(Archive({{"plain/", "", 0x5A8C6000, 0x20}}));  // no folder bit, trailing "/"
  ASSERT_NE(h, nullptr);
  const std::string base = root / "out";
  ZipSetBaseDir(h, base);
  ZipEntry e;
  ASSERT_EQ(ZipGetItem(h, 0, &e), kZipOk);
  // The reader judges by the entry's name, so the trailing "/" is enough to create a folder.
  EXPECT_EQ(ZipExtractItem(h, 0, e.name), kZipOk);
  EXPECT_TRUE(fs::is_directory(base + "/plain"));
  ZipClose(h);

  const std::string other = root / "made";
  // The backslash counts as a separator and ".." is dropped without taking b away, so a, b and c
  // are nested.
  ZipEnsureFolder(&other, "a\\b/../c/");
  EXPECT_TRUE(fs::is_directory(other + "/a/b/c"));
  EXPECT_FALSE(fs::exists(root / "c"));
}

TEST_F(ZipReaderTest, PasswordProtectedEntry) {
  Item secret("secret_e.txt", "the content");
  secret.password = "pw";
  const std::string path = Archive({secret});
  ZipHandle* none = ZipOpenFile(path);
  // Opening and listing need no password; it matters only when an entry is inflated.
  ASSERT_NE(none, nullptr);
  ZipSetBaseDir(none, root / "out");
  // The encryption flag alone decides this, before minizip is asked to open the entry.
  EXPECT_EQ(ZipExtractItem(none, 0, "secret_e.txt"), kZipPassword);
  ZipClose(none);

  // Debian's minizip cannot decrypt; with a password the entry is refused rather than written wrongly.
  ZipHandle* given = ZipOpenFile(path, "pw");
  ASSERT_NE(given, nullptr);
  ZipSetBaseDir(given, root / "out2");
  const ZRESULT r = ZipExtractItem(given, 0, "secret_e.txt");
  // Either outcome passes, depending on whether the installed minizip can decrypt. Wrong content
  // reported as success does not.
  if (r == kZipOk) EXPECT_EQ(ReadWholeFile(root / "out2/secret_e.txt"), "the content");
  else EXPECT_EQ(r, kZipPassword);
  ZipClose(given);
}
