#include "printconv/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "platform/special_folders.h"
#include "printconv/esend_result_test_support.h"
#include "printconv/print_job.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

TEST(EscpPreFilter, VerticalFeedsAndHorizontalSkips) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {std::string("\x1bJ\x42x", 4), "\n\nx"},                  // 66 -> 2
      {std::string("\x1bJ\x10x", 4), "\nx"},                    // 16 -> at least 1
      {std::string("\x1bJ\x32x", 4), "\n\nx"},                  // 50 -> 2
      {std::string("\x1bJ\x00x", 4), "\nx"},
      {std::string("a\x1bJ\x42", 4), std::string("a\x1bJ\x42", 4)},  // ends the data: kept
      {std::string("\x1b\\\x18\x00x", 5), "  x"},               // 24 -> 2
      {std::string("\x1b\\\x00\x01x", 5), std::string(21, ' ') + "x"},
      {std::string("\x1b\\\x18\x00", 4), std::string("\x1b\\\x18\x00", 4)},
      {std::string("\x1bJ\x21\x1b\\\x0c\x00y", 8), "\n y"},
      // n/180 inch in lines of the spacing in force (1/6 inch): an inch is six, 20/180 after ESC 3 20
      {std::string("\x1bJ\xb4x", 4), "\n\n\n\n\n\nx"},
      {std::string("\x1b" "3\x14\x1bJ\xb4x", 7), std::string("\x1b" "3\x14", 3) + std::string(9, '\n') + "x"},
      // half a line twice is one line; text a third of a line below text is a line of its own, where
      // the head stands along it
      {std::string("a\x1bJ\x0f\x1bJ\x0f" "b", 8), "a\nb"},
      {std::string("a\x1bJ\x0a" "b", 5), "a\n b"},
      {"plain", "plain"},
      // An absolute position (1/60 inch) goes to its column of 10 to the inch; one behind keeps a blank.
      {std::string("ab\x1b$\x3c\x00x", 7), "ab" + std::string(8, ' ') + "x"},
      {std::string("abc\x1b$\x06\x00x", 8), "abc x"},
      {std::string("\x1b$\xff\xffx", 5), std::string(255, ' ') + "x"},
      // A skip ends at the line's width (255 columns): 32767/12 would be 2731 blanks for four bytes.
      {std::string("\x1b\\\xff\x7fx", 5), std::string(255, ' ') + "x"},
      {std::string("abc\x1b\\\xff\x7fx\r\n\x1b\\\x18\x00y", 15), "abc" + std::string(252, ' ') + "x\r\n  y"},
      // From 32768 on a move goes back (two's complement): right alignment, to the edge and back by the
      // amount's width. It takes back the blanks before it, never the text: into the text, one blank stays.
      {std::string("TOTAL\x1b$\xf0\x00\x1b\\\xc4\xff" "24,80\r\n", 20), "TOTAL" + std::string(30, ' ') + "24,80\r\n"},
      {std::string("TOTAL   \x1b\\\xe8\xff" "24,80", 17), "TOTAL 24,80"},
      {std::string("TOTAL\x1b\\\x88\xff" "24,80", 14), "TOTAL 24,80"},
      {std::string("\x1b\\\x88\xff" "24,80", 9), "24,80"},
      {std::string("ab\x1b\\\xff\xff" "c", 7), "abc"},  // less than half a column
  };
  for (const Case& c : cases) EXPECT_EQ(EscpPreFilter(c.in), c.out);
}

namespace {

// Image bytes that would read as text: form feeds, line feeds, a feed command, letters and digits.
std::string ImageBytes(std::size_t n) {
  const std::string pattern("\x0c\n\x1bJ\x42" "AB12,\r\x1b$\x01\x00\xff", 14);
  std::string bytes;
  while (bytes.size() < n) bytes += pattern;
  return bytes.substr(0, n);
}

std::string Le(unsigned n) { return {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; }

}  // namespace

// Bit images go with their data, whose length their parameters give: a logo's bytes never read as
// pages, lines or letters. The parameters of other commands are never read as commands of their own.
TEST(EscpPreFilter, BitImagesGoWithTheirData) {
  struct Case {
    const char* what;
    std::string in, out;
  };
  const std::string esc = "\x1b", gs = "\x1d", text = "TOTAL 24,80\r\n";
  // A run-length row of 16 dots, 5 rows (10 bytes): 3 literal bytes, 7 repeated.
  const std::string rle = std::string("\x02\x0c\n\x1b", 4) + "\xfa\x0c";
  const Case cases[] = {
      {"ESC * 8-dot", esc + "*" + std::string(1, '\0') + Le(40) + ImageBytes(40) + "\r\n" + text, "\r\n" + text},
      {"ESC * 24-dot", esc + "*\x21" + Le(120) + ImageBytes(360) + "\r\n" + text, "\r\n" + text},
      {"ESC * 48-dot", esc + "*\x48" + Le(10) + ImageBytes(60) + text, text},
      {"ESC K, L, Y, Z", esc + "K" + Le(20) + ImageBytes(20) + esc + "L" + Le(3) + ImageBytes(3) + esc + "Y" + Le(1) +
           "\x0c" + esc + "Z" + Le(300) + ImageBytes(300) + text, text},
      {"ESC ^ two bytes a column", esc + "^\x01" + Le(30) + ImageBytes(60) + text, text},
      {"ESC . raster", esc + "." + std::string("\x00\x0a\x0a\x08", 4) + Le(20) + ImageBytes(24) + text, text},
      {"ESC . run-length raster", esc + "." + std::string("\x01\x0a\x0a\x05", 4) + Le(16) + rle + text, text},
      {"receipt printer raster", gs + "v0" + std::string(1, '\0') + Le(6) + Le(5) + ImageBytes(30) + text, text},
      {"stored graphics", gs + "(L" + Le(12) + ImageBytes(12) + gs + "8L" + Le(7) + Le(0) + ImageBytes(7) + text, text},
      {"an image cut by the end goes with it", text + esc + "*\x21" + Le(120) + ImageBytes(50), text},
      {"a mode no printer has is no image", esc + "*p1X" + text, esc + "*p1X" + text},
      // a feed of 27/180 inch, then an asterisk: the parameter is no command
      {"a parameter of 27 before an asterisk", esc + "J\x1b*\x21" "ab", "\n*\x21" "ab"},
      {"a parameter of 27 before a K", esc + "!\x1b" + "KAFE", esc + "!\x1b" + "KAFE"},
      {"an extended command goes on as it is, unread", esc + "(V" + Le(2) + "\x1bJ" + text,
       esc + "(V" + Le(2) + "\x1bJ" + text},
      {"a receipt printer's user characters ESC &, each its width and pattern",
       esc + "&\x03\x80\x81" + "\x0c" + ImageBytes(36) + "\x02" + ImageBytes(6) + text + gs + "V\x01", text},
      {"a receipt printer's image of variable height GS Q 0", gs + "Q0" + std::string(1, '\0') + Le(2) + Le(8) +
           ImageBytes(16) + text, text},
      {"a receipt printer's NV images FS q", "\x1c" "q\x02" + Le(1) + Le(1) + ImageBytes(8) + Le(2) + Le(1) +
           ImageBytes(16) + text, text},
  };
  for (const Case& c : cases) EXPECT_EQ(EscpPreFilter(c.in), c.out) << c.what;

  // PCL's ESC * and ESC Y are no images: without them the pre-filter keeps its moves alone.
  cESCPOPTIONS pcl;
  pcl.graphics = false;
  const std::string job = esc + "*p100X" + esc + "Y" + Le(9) + "TOTAL" + esc + "J\x42" + "x";
  EXPECT_EQ(EscpPreFilter(job, pcl), esc + "*p100X" + esc + "Y" + Le(9) + "TOTAL\n\nx");
}

// The pre-filter reads a stream: cut anywhere, in any number of blocks, the job gives the same text (a
// receipt printer's job read as one from its start, as the converter finds it before it filters).
TEST(EscpPreFilter, BlocksGiveTheTextOfTheWhole) {
  const std::string esc = "\x1b", gs = "\x1d";
  struct Case {
    const char* what;
    std::string job, text;
    bool receipt;
  };
  const Case cases[] = {
      {"ESC/P",
       "A" + esc + "J\x42" + "B" + esc + "\\" + Le(24) + "C" + esc + "$" + Le(120) + "D" + esc + "*\x21" + Le(4) +
           ImageBytes(12) + "E" + esc + ".\x01\x0a\x0a\x05" + Le(16) + std::string("\x02\x0c\n\x1b\xfa\x0c", 6) + "F" +
           esc + "(V" + Le(2) + "\x1bJ" + "G" + esc + "D\x0a\x14" + std::string(1, '\0') + "H" + esc + "L" + Le(3) +
           ImageBytes(3) + "\r\nTOTAL" + esc + "$" + Le(240) + esc + "\\" + Le(0x10000 - 60) + "24,80   " + esc +
           "\\" + Le(0x10000 - 24) + "I" + esc + "J\x21",
       "A\n\nB  C" + std::string(16, ' ') + "DEFGH\r\nTOTAL" + std::string(30, ' ') + "24,80 I" + esc + "J\x21",
       false},
      {"receipt printer",
       esc + "@K\n" + esc + "L" + esc + "W" + std::string(8, '\x0a') + esc + "T0L1\n" + gs + "kI\x0a{B12345678\n" +
           "TOTAL   " + esc + "E1" + "26,64" + esc + "E0\n" + gs + "(k" + Le(266) + "1P0" + std::string(263, '\x0c') +
           gs + "!\x11X" + gs + "!" + std::string(1, '\0') + "\x1cp\x01" + std::string(1, '\0') + esc + "d\x03" + gs +
           "VB" + std::string(1, '\0') + gs + "v0" + std::string(1, '\0') + Le(2) + Le(2) + ImageBytes(4) + "\x0c",
       esc + "@K\nL1\n\nTOTAL   26,64\nX\n\n\n\x0c",
       true},
      {"receipts cut apart, with user characters and NV images",
       esc + "@A 1,00\n" + esc + "&\x03\x41\x42\x02" + ImageBytes(6) + "\x01" + ImageBytes(3) + "\x1cq\x02" + Le(1) +
           Le(1) + ImageBytes(8) + Le(1) + Le(2) + ImageBytes(16) + "\n\n" + gs + "V\x01\n" + esc + "@B 2,00\n" + gs +
           "V\x01",
       esc + "@A 1,00\n\n\n\n" + esc + "@\fB 2,00\n", true},
      {"ESC/P tabs, spacing, feeds, a vertical tab and a move down",
       esc + "@A\t1" + esc + "3\x14" + "B" + esc + "J\x5a" + "C" + esc + "B\x0a" + std::string(1, '\0') + "\x0b" + "D" +
           esc + "(V" + Le(2) + Le(560) + "E\r\n",
       esc + "@A       1" + esc + "3\x14" + "B\n\n\n\n\nC\n\n\n\n\nD\n\n\n\nE\r\n", false},
  };
  for (const Case& c : cases) {
    cESCPOPTIONS options;
    options.tabStops = true;
    options.expandTabs = true;
    EXPECT_EQ(EscpPreFilter(c.job, options), c.text) << c.what;
    options.receipt = c.receipt;
    for (std::size_t a = 0; a <= c.job.size(); ++a) {
      for (std::size_t b = a; b <= c.job.size(); b += 7) {
        cESCPPREFILTER filter(options);
        std::string out;
        filter.Put(std::string_view(c.job).substr(0, a), false, out);
        filter.Put(std::string_view(c.job).substr(a, b - a), false, out);
        filter.Put(std::string_view(c.job).substr(b), true, out);
        ASSERT_EQ(out, c.text) << c.what << " " << a << " " << b;
      }
    }
  }
}

TEST(TConvert, PreFilterRunsOnlyWhenTheJobAsks) {
  TempRoot root;
  WriteWholeFile(root / "job.tax", std::string("A\x1bJ\x42" "B\x1b\\\x18\x00" "C\r\n", 12));
  cEPAR job;
  {
    TConvert plain(&job, root / "job.tax", root / "job.928");
    EXPECT_EQ(plain.Source(), root / "job.tax");
    EXPECT_TRUE(plain.TempPath().empty());
    EXPECT_EQ(plain.ESendPath(), root / "job.ese");
    EXPECT_EQ(plain.HeaderSize(), 0);
    EXPECT_EQ(plain.EndsFF(), &job.EndsFF);
    EXPECT_FALSE(plain.DocTypes().empty());
  }
  job.Prd.FilterTypeA = true;
  TConvert filtered(&job, root / "job.tax", root / "job.928");
  ASSERT_FALSE(filtered.TempPath().empty());
  EXPECT_EQ(filtered.Source(), filtered.TempPath());
  EXPECT_EQ(filtered.TempPath().substr(filtered.TempPath().size() - 4), ".pr2");
  EXPECT_EQ(ReadWholeFile(filtered.Source()), "A\n\nB  C\r\n");
}

TEST(TConvert, EmptyOrMissingSourceLeavesNoTemporaryFile) {
  TempRoot root;
  WriteWholeFile(root / "empty.tax", "");
  cEPAR job;
  job.Prd.FilterTypeA = true;
  const int before = CountFiles(root.Path());
  for (const std::string name : {"empty.tax", "missing.tax"}) {
    TConvert convert(&job, root / name, root / "x.928");
    EXPECT_EQ(convert.Source(), root / name);
    EXPECT_TRUE(convert.TempPath().empty());
  }
  EXPECT_EQ(CountFiles(root.Path()), before);
}

TEST(TConvert, HeaderBytesAndDocTypeOrder) {
  EXPECT_EQ(TConvert::HeaderBytes({"abc", "", "de"}), 9);
  EXPECT_EQ(TConvert::HeaderBytes({"Αθήνα"}), 7);  // characters, as written in Windows-1253
  EXPECT_EQ(TConvert::HeaderBytes({}), 0);

  cEPAR job;
  TConvert convert(&job, "", "noext");
  EXPECT_EQ(convert.ESendPath(), "noext.ese");
  // Longer names first, equal lengths by their bytes.
  std::size_t previous = SIZE_MAX;
  for (const auto& [name, pair] : convert.DocTypes()) {
    EXPECT_LE(name.size(), previous);
    previous = name.size();
    EXPECT_GT(pair.a, 0);
  }
}

TEST(PrintJob, ReadsTheConversionKeys) {
  TempRoot root;
  WriteWholeFile(root / "j_i.pri",
                 "PrinterName=epson\r\nEscFile= my.esc \r\nFilterTypeA=1\nSrcCodePage=437\rconv_cr=2\r\n"
                 "HeaderNo=-3x\r\nEsProfile=12\r\nRequestId=44\r\n HeaderNo=9\r\nUnknown=1\r\nno equals\r\n");
  cEPAR job;
  ASSERT_TRUE(job.InitFromPri(root / "j_i.pri"));
  EXPECT_EQ(job.PrinterName, "EPSON");
  EXPECT_EQ(job.EscFile, "my.esc");
  EXPECT_TRUE(job.Prd.FilterTypeA);
  EXPECT_EQ(job.Prd.SrcCodePage, 0);
  EXPECT_TRUE(job.Prd.conv_cr);
  EXPECT_EQ(job.Prd.HeaderNo, -3);  // " HeaderNo" is another key
  EXPECT_EQ(job.Prd.EsProfile, 12);
  EXPECT_EQ(job.RequestId, 44u);

  WriteWholeFile(root / "g_i.pri", Utf8ToCodePage("PrinterName=Εκτυπωτής άέήίόύώ ς x\r\n", kCpWindowsGreek));
  cEPAR greek;
  ASSERT_TRUE(greek.InitFromPri(root / "g_i.pri"));
  EXPECT_EQ(greek.PrinterName, "ΕΚΤΥΠΩΤΉΣ ΆΈΉΊΌΎΏ Σ X");

  WriteWholeFile(root / "k_i.pri", "SrcCodePage=928\r\n");
  cEPAR other;
  ASSERT_TRUE(other.InitFromPri(root / "k_i.pri"));
  EXPECT_EQ(other.Prd.SrcCodePage, 1);
  EXPECT_EQ(other.PrinterName, "Undefined");
  EXPECT_FALSE(other.InitFromPri(root / "missing.pri"));
}

TEST(PrintConvRun, ConvertsTheJobFolder) {
  TempRoot root;
  const std::string folder = root / "job";
  std::filesystem::copy(QB_TESTDATA_DIR "/printjobs/job737", folder);
  const std::string command = std::string("QUENBROOK_ROOT='") + root.Path() + "' '" QB_TOOLS_DIR "/printconv_run' '" +
                              folder + "' --header 'ΔΟΚΙΜΗ ΑΕ' --quiet > '" + (root / "stdout") + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(root / "stdout");
  EXPECT_NE(ReadWholeFile(root / "stdout").find("converted, status 0, header bytes 11, ends with form feed yes"),
            std::string::npos)
      << ReadWholeFile(root / "stdout");
  const std::string text = ReadWholeFile(folder + "/QBX1000000023050100010012.928");
  // Pre-filtered (FilterTypeA): ESC J 66 gave two line feeds, ESC \ 24 0 two blanks.
  EXPECT_NE(text.find("\r\n\r\n\r\n\xd0\xef\xf3\xfc\xf4\xe7\xf4\xe1 2  12,40\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(0, 11), "\xc4\xcf\xca\xc9\xcc\xc7 \xc1\xc5\r\n");

  EXPECT_NE(std::system(("'" QB_TOOLS_DIR "/printconv_run' '" + (root / "nothing") + "' 2>/dev/null").c_str()), 0);
}

// --out writes a new file or a plain file of the caller's, through its descriptor; a device node, a fifo, a
// link or another account's file is refused and left exactly as it was.
TEST(PrintConvRun, OutWritesOnlyANewFileOrAPlainFileOfTheCaller) {
  TempRoot root;
  const std::string folder = root / "job";
  std::filesystem::copy(QB_TESTDATA_DIR "/printjobs/job737", folder);
  const std::string victim = root / "victim";
  WriteWholeFile(victim, "kept");
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;  // false: not possible here
    bool written;
  } cases[] = {
      {"a new file", [](const std::string&) { return true; }, true},
      {"an own plain file", [](const std::string& p) { WriteWholeFile(p, "old text"); return true; }, true},
      {"a fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0; }, false},
      {"a link", [&](const std::string& p) { return ::symlink(victim.c_str(), p.c_str()) == 0; }, false},
      {"a second name", [&](const std::string& p) { return ::link(victim.c_str(), p.c_str()) == 0; }, false},
      // Only root makes device nodes and other accounts' files: a private copy of the null device.
      {"a device node", [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       false},
      {"another account's file",
       [](const std::string& p) { WriteWholeFile(p, "theirs"); return ::chown(p.c_str(), 65534, 65534) == 0; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = root / (std::string("out_") + std::to_string(&c - cases) + ".txt");
    if (!c.make(out)) {
      ASSERT_FALSE(OnCi()) << "CI runs as root";
      std::cerr << "skipped without root: " << c.what << "\n";
      continue;
    }
    struct stat before {};
    const bool existed = ::lstat(out.c_str(), &before) == 0;
    const std::string command = std::string("QUENBROOK_ROOT='") + root.Path() + "' '" QB_TOOLS_DIR "/printconv_run' '" +
                                folder + "' --out '" + out + "' --quiet > '" + (root / "stdout") + "' 2>&1";
    const int rc = std::system(command.c_str());
    const std::string said = ReadWholeFile(root / "stdout");
    struct stat after {};
    ASSERT_EQ(::lstat(out.c_str(), &after), 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "/QBX1000000023050100010012.928")) << "only where --out says";
    if (c.written) {
      EXPECT_EQ(rc, 0) << said;
      EXPECT_TRUE(S_ISREG(after.st_mode));
      if (existed) {
        EXPECT_EQ(after.st_mode, before.st_mode) << "the whole text took its name and its mode";
      }
      const std::string text = ReadWholeFile(out);
      EXPECT_NE(text.find("\xd0\xef\xf3\xfc\xf4\xe7\xf4\xe1 2  12,40\r\n"), std::string::npos);
      EXPECT_EQ(text.find("old text"), std::string::npos);
      continue;
    }
    EXPECT_NE(rc, 0) << said;
    EXPECT_NE(said.find("printconv_run: --out " + out + ": is not a plain file of yours"), std::string::npos) << said;
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(ReadWholeFile(victim), "kept");
  }
}

// A copy of the job737 folder as root/job whose parameter file asks for e-send profile 5 (and the lines in
// more); returns the job's base name.
std::string CopyEsendJob(const TempRoot& root, const std::string& more = "") {
  const std::string base = root / "job/QBX1000000023050100010012";
  std::filesystem::copy(QB_TESTDATA_DIR "/printjobs/job737", root / "job");
  std::string pri = ReadWholeFile(base + "_i.pri");
  pri.replace(pri.find("EsProfile=0"), 11, "EsProfile=5" + more);
  WriteWholeFile(base + "_i.pri", pri);
  return base;
}

// --out naming a file the job reads (its print data, parameter file, escape definitions, the detection
// profiles) or naming the text's own e-send result file is refused before anything is written: the file
// keeps its bytes, and an --out file the run had made for it goes again.
TEST(PrintConvRun, OutOntoAFileOfTheJobIsRefusedAndLeftAsItIs) {
  TempRoot root;
  const std::string folder = root / "job";
  const std::string base = CopyEsendJob(root);
  // Named as a result file would be: --out "detect.txt" would put its e-send result over it.
  const std::string profiles = root / "detect.ese";
  WriteWholeFile(profiles, "profile type=161\nfield 0 1 1 20 90 top re ^τιμολογιο\\s+πωλησησ$\n");
  WriteWholeFile(root / "same.ese", "earlier result\r\n");
  ASSERT_EQ(::mkfifo((root / "comp.ese").c_str(), 0600), 0);
  struct Case {
    std::string out, more, reason;
    std::string kept;  // a file that must stay as it was (the --out file itself unless named)
    std::string gone;  // a file that must not be there afterwards
  };
  const Case cases[] = {
      {base + ".tax", "", "is " + base + ".tax, a file of the job; left as it is", {}, {}},
      {base + "_i.pri", "", "is " + base + "_i.pri, a file of the job; left as it is", {}, {}},
      {folder + "/generic.esc", "", "is " + folder + "/generic.esc, a file of the job; left as it is", {}, {}},
      {profiles, "--profiles " + profiles, "is " + profiles + ", a file of the job; left as it is", {}, {}},
      {root / "detect.txt", "--profiles " + profiles, "has its e-send result file at " + profiles, profiles,
       root / "detect.txt"},
      {root / "same.ese", "--profiles " + profiles, "the e-send result goes to the same name with .ese", {}, {}},
      {root / "comp.928", "--profiles " + profiles, "comp.ese: is not a plain file of yours", root / "comp.ese",
       root / "comp.928"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string kept = c.kept.empty() ? c.out : c.kept;
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      before[entry.path().string()] = ReadWholeFile(entry.path().string());
    struct stat keptBefore {};
    ASSERT_EQ(::lstat(kept.c_str(), &keptBefore), 0);
    const std::string keptBytes = S_ISREG(keptBefore.st_mode) ? ReadWholeFile(kept) : std::string();
    const std::string command = std::string("QUENBROOK_ROOT='") + root.Path() + "' '" QB_TOOLS_DIR "/printconv_run' '" +
                                folder + "' --out '" + c.out + "' " + c.more + " --quiet > '" + (root / "stdout") +
                                "' 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    const std::string said = ReadWholeFile(root / "stdout");
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(said.find("converted"), std::string::npos) << said;
    for (const auto& [path, bytes] : before) EXPECT_EQ(ReadWholeFile(path), bytes) << path;
    struct stat keptAfter {};
    ASSERT_EQ(::lstat(kept.c_str(), &keptAfter), 0);
    EXPECT_EQ(keptAfter.st_ino, keptBefore.st_ino);
    EXPECT_EQ(keptAfter.st_mode, keptBefore.st_mode);
    if (S_ISREG(keptBefore.st_mode)) {
      EXPECT_EQ(ReadWholeFile(kept), keptBytes);
    }
    if (!c.gone.empty()) {
      EXPECT_FALSE(std::filesystem::exists(c.gone));
    }
    EXPECT_FALSE(std::filesystem::exists(base + ".928"));
  }
}

// Another account may plant links in a shared temporary folder at the names a run would take next (the
// time in milliseconds, as scratch names once were, with .928 and .ese): the run writes through none of
// them, and their target keeps its bytes.
TEST(PrintConvRun, LinksAtTheNextScratchNamesAreNotFollowed) {
  TempRoot root;
  const std::string folder = root / "job";
  const std::string base = CopyEsendJob(root);
  WriteWholeFile(root / "good.txt", "profile type=161\nfield 0 1 1 20 90 top re ^τιμολογιο\\s+πωλησησ$\n"
                                    "field 1 1 8 10 21 bottom\n");
  const std::string victim = root / "victim";
  WriteWholeFile(victim, "kept");
  ::chmod(victim.c_str(), 0600);
  const std::string temp = root / "tmp";
  std::filesystem::create_directories(temp);
  const long long now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (long long n = now; n < now + 30000; ++n)
    ASSERT_EQ(::symlink(victim.c_str(), (temp + "/" + std::to_string(n % 100000000) + ".ese").c_str()), 0);
  const std::string command = std::string("QUENBROOK_ROOT='") + root.Path() + "' '" QB_TOOLS_DIR "/printconv_run' '" +
                              folder + "' --profiles '" + (root / "good.txt") + "' --out '" + (root / "out.928") +
                              "' --quiet > '" + (root / "stdout") + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(root / "stdout");
  EXPECT_EQ(ReadWholeFile(victim), "kept");
  EXPECT_NE(ReadWholeFile(root / "out.928").find("\xd0\xef\xf3\xfc\xf4\xe7\xf4\xe1 2  12,40\r\n"), std::string::npos);
  EXPECT_NE(ReadWholeFile(root / "out.ese").find("\r\n52="), std::string::npos) << ReadWholeFile(root / "out.ese");
  // The links are all there still, and nothing else is.
  std::size_t links = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp)) {
    EXPECT_TRUE(entry.is_symlink()) << entry.path();
    ++links;
  }
  EXPECT_EQ(links, 30000u);
}

// A conversion killed while it writes its text (here by the kernel, at the file-size limit) leaves no
// text under the job's name, only a hidden part that the next run removes before it writes the whole text.
TEST(PrintConvRun, AKillDuringTheWriteLeavesNoText) {
  TempRoot root;
  const std::string tax = ReadWholeFile(QB_TESTDATA_DIR "/printjobs/job737/QBX1000000023050100010012.tax");
  const std::string pcl = ReadWholeFile(QB_TESTDATA_DIR "/printjobs/pcl_invoice.pcl");
  std::string big737, bigPcl;
  for (int i = 0; i < 2000; ++i) big737 += tax, bigPcl += pcl;
  // Killed at 100 kB: the texts are larger, and so is the pre-filtered copy, which is cut in its turn.
  constexpr std::size_t kLimit = 100;
  struct Case {
    const char* name;
    std::string pri, data;
  } cases[] = {
      {"canonical", "EscFile=generic.esc\r\nSrcCodePage=437\r\n", big737},
      {"pre-filtered", "EscFile=generic.esc\r\nFilterTypeA=1\r\nSrcCodePage=437\r\n", big737},
      {"PCL", "SrcCodePage=9\r\n", bigPcl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root / c.name;
    std::filesystem::create_directories(folder);
    WriteWholeFile(folder + "/J9_i.pri", c.pri);
    WriteWholeFile(folder + "/J9.tax", c.data);
    std::filesystem::copy_file(QB_TESTDATA_DIR "/printjobs/generic.esc", folder + "/generic.esc");
    const std::string limit = std::to_string(kLimit);
    const auto run = [&](const std::string& shell) {
      const std::string command = "(" + shell + " export QUENBROOK_ROOT='" + root.Path() + "'; exec '" QB_TOOLS_DIR
                                  "/printconv_run' '" + folder + "' --quiet) > '" + (root / "stdout") + "' 2>&1";
      return std::system(command.c_str());
    };
    const int killed = run("ulimit -f " + limit + ";");
    EXPECT_NE(killed, 0) << ReadWholeFile(root / "stdout");
    EXPECT_FALSE(std::filesystem::exists(folder + "/J9.928")) << "a cut text stayed";
    ASSERT_EQ(run(""), 0) << ReadWholeFile(root / "stdout");
    EXPECT_GT(ReadWholeFile(folder + "/J9.928").size(), kLimit * 1024);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " stayed after the next run";
    // The killed run's scratch folder (its pre-filtered copy holds the job's data) went with the next run.
    if (std::filesystem::exists(root / "tmp"))
      for (const auto& entry : std::filesystem::directory_iterator(root / "tmp"))
        ADD_FAILURE() << entry.path() << " stayed in the temporary folder";
  }
}

// --out is killed the moment its folder first sees the text being written (the hidden part made or
// written, or the file itself made or changed): the file is the old one, whole, or (when new) not there,
// never empty or cut. The next run removes what the killed one left beside it.
TEST(PrintConvRun, AKillWhileOutIsWrittenLeavesTheOldFileOrTheWholeText) {
  TempRoot root;
  const std::string tax = ReadWholeFile(QB_TESTDATA_DIR "/printjobs/job737/QBX1000000023050100010012.tax");
  std::string big;
  for (int i = 0; i < 20000; ++i) big += tax;
  const std::string folder = root / "job";
  std::filesystem::create_directories(folder);
  WriteWholeFile(folder + "/J9_i.pri", "EscFile=generic.esc\r\nSrcCodePage=437\r\n");
  WriteWholeFile(folder + "/J9.tax", big);
  std::filesystem::copy_file(QB_TESTDATA_DIR "/printjobs/generic.esc", folder + "/generic.esc");
  const std::string outFolder = root / "out";
  std::filesystem::create_directories(outFolder);
  const std::string tool = QB_TOOLS_DIR "/printconv_run";
  const std::string rootEnv = "QUENBROOK_ROOT=" + root.Path();
  // Runs the tool; with kill, sends it SIGKILL at the first event in the --out folder. The exit status.
  const auto run = [&](const std::string& out, bool kill) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, outFolder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE), 0);
    std::vector<std::string> args = {tool, folder, "--out", out, "--quiet"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env = rootEnv;
    char* envp[] = {env.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (kill) {
      // The first event in the folder, or the tool's end when it writes nothing there.
      const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      pollfd fds[2] = {{watch, POLLIN, 0}, {exited, POLLIN, 0}};
      while (::poll(fds, exited >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
      }
      if (fds[0].revents & POLLIN) ::kill(pid, SIGKILL);
      if (exited >= 0) ::close(exited);
    }
    ::close(watch);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };
  const std::string whole = outFolder + "/whole.txt";
  ASSERT_EQ(run(whole, false), 0);
  const std::string text = ReadWholeFile(whole);
  ASSERT_GT(text.size(), 1000000u);
  std::filesystem::remove(whole);
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "an existing file" : "a new file");
    const std::string out = outFolder + "/out.txt";
    if (existed) WriteWholeFile(out, "old text");
    const int status = run(out, true);
    if (WIFSIGNALED(status)) {
      if (existed) {
        const std::string now = ReadWholeFile(out);
        EXPECT_TRUE(now == "old text" || now == text) << now.size() << " bytes";
      } else if (std::filesystem::exists(out)) {
        EXPECT_TRUE(ReadWholeFile(out) == text) << "a new file is whole or not there, not "
                                                << std::filesystem::file_size(out) << " bytes";
      }
    }
    ASSERT_EQ(run(out, false), 0);
    EXPECT_TRUE(ReadWholeFile(out) == text);
    for (const auto& entry : std::filesystem::directory_iterator(outFolder))
      EXPECT_EQ(entry.path().filename().string(), "out.txt") << "left beside it";
    std::filesystem::remove(out);
  }
}

TEST(PrintConvRun, PclAndLayoutJobFolders) {
  TempRoot root;
  const std::string jobs = QB_TESTDATA_DIR "/printjobs/";
  struct Case {
    const char* folder;
    const char* pri;
    const char* data;
    const char* expected;
  };
  const Case cases[] = {
      {"pcl", "PrinterName=laser\r\nSrcCodePage=9\r\n", "pcl_invoice.pcl", "pcl_invoice.expected.txt"},
      {"xml", "PrinterName=laser\r\nEscFile=invoice.XMS\r\n", "layout_invoice.xml", "layout_invoice.expected.txt"},
  };
  for (const Case& c : cases) {
    const std::string folder = root / c.folder;
    std::filesystem::create_directories(folder);
    WriteWholeFile(folder + "/J9_i.pri", c.pri);
    std::filesystem::copy_file(jobs + c.data, folder + "/J9.tax");
    std::filesystem::copy_file(jobs + "layout_invoice.xms", folder + "/invoice.XMS");
    const std::string command = std::string("QUENBROOK_ROOT='") + root.Path() + "' '" QB_TOOLS_DIR "/printconv_run' '" +
                                folder + "' --quiet > '" + (root / "stdout") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(root / "stdout");
    EXPECT_EQ(ReadWholeFile(folder + "/J9.928"), ReadWholeFile(jobs + c.expected)) << c.folder;
    EXPECT_EQ(ReadWholeFile(folder + "/J9.tax"), ReadWholeFile(jobs + c.data)) << "the job keeps its data";
  }
}

// The job folder is another account's: a link at the print data's name (to a file only the converting
// account may read) or a FIFO there is refused at once with its reason on each way the tool converts, and
// nothing is written into the job's text. A layout job is converted on a copy, which is made the same way.
TEST(PrintConvRun, ALinkOrAFifoAtThePrintDataIsRefused) {
  TempRoot root;
  const std::string jobs = QB_TESTDATA_DIR "/printjobs/";
  // What a followed link would convert: another of the account's files, laid out by the layout too.
  const std::string secret = root / "secret.xml";
  std::filesystem::copy_file(jobs + "layout_invoice.xml", secret);
  ::chmod(secret.c_str(), 0600);
  struct Way {
    const char* folder;
    const char* pri;
  };
  const Way ways[] = {
      {"layout", "PrinterName=laser\r\nEscFile=invoice.xms\r\n"},
      {"strip", "PrinterName=laser\r\nSrcCodePage=1\r\n"},
  };
  struct Kind {
    const char* name;
    int refusal;
  };
  const Kind kinds[] = {{"a link", platform::kLinkNotFollowed}, {"a FIFO", platform::kNotPlainFile}};
  for (const Way& way : ways) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(way.folder) + " job with " + kind.name + " at its print data");
      const std::string folder = root / (std::string(way.folder) + "-" + std::to_string(kind.refusal));
      std::filesystem::create_directories(folder);
      WriteWholeFile(folder + "/J9_i.pri", way.pri);
      std::filesystem::copy_file(jobs + "layout_invoice.xms", folder + "/invoice.xms");
      std::filesystem::copy_file(jobs + "generic.esc", folder + "/generic.esc");
      const std::string data = folder + "/J9.tax";
      if (kind.refusal == platform::kLinkNotFollowed) {
        ASSERT_EQ(::symlink(secret.c_str(), data.c_str()), 0);
      } else {
        ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);
      }
      const std::string command = std::string("QUENBROOK_ROOT='") + root.Path() + "' timeout 60 '" QB_TOOLS_DIR
                                  "/printconv_run' '" + folder + "' > '" + (root / "stdout") + "' 2>&1";
      const int status = std::system(command.c_str());
      const std::string said = ReadWholeFile(root / "stdout");
      ASSERT_TRUE(WIFEXITED(status)) << said;
      EXPECT_EQ(WEXITSTATUS(status), 1) << said;
      EXPECT_NE(said.find(platform::ReadErrorText(kind.refusal)), std::string::npos) << said;
      EXPECT_FALSE(std::filesystem::exists(folder + "/J9.928")) << ReadWholeFile(folder + "/J9.928");
      EXPECT_EQ(said.find("INVOICE A17"), std::string::npos) << said;
    }
  }
}

namespace {

const std::string kJobs = QB_TESTDATA_DIR "/printjobs/";

// One job folder in a temporary root: its print data, its layout file and the daily log.
class ExecuteJob : public ::testing::Test {
 protected:
  void TearDown() override {
    Env().Conv.ESendProfiles.clear();
    Env().Conv.Detect.clear();
    Env().Conv.HeaderLines.clear();
    Env().Conv.EsAlertLevel = 1;
    Env().EscFile = oldEscFile_;
  }
  // Copies a fixture in as the job's print data.
  std::string Data(const std::string& fixture) {
    const std::string path = root / "J1.tax";
    std::filesystem::remove(path);
    std::filesystem::copy_file(fixture, path);
    return path;
  }

  TempRoot root;
  LogInto log{root.Path()};
  std::string oldEscFile_ = Env().EscFile;
};

}  // namespace

TEST_F(ExecuteJob, DispatchTable) {
  std::filesystem::copy_file(kJobs + "layout_invoice.xms", root / "invoice.XMS");
  Env().EscFile = kJobs + "generic.esc";
  struct Case {
    const char* name;
    std::string escFile;
    int codePage;
    bool filterA;
    std::string data;     // fixture, or "" for a missing source
    bool emptyTarget;
    std::string contains;  // in the text written
    const char* logged;    // in the daily log; "" for nothing
  };
  const Case cases[] = {
      {"layout file named in capitals", root / "invoice.XMS", 1, false, kJobs + "layout_invoice.xml", false,
       "INVOICE A17\r\n", ""},
      {"PCL into a new temporary text", "", 9, false, kJobs + "pcl_invoice.pcl", true,
       ReadWholeFile(kJobs + "pcl_invoice.expected.txt"), ""},
      {"canonical with the default escape definitions and the pre-filter", "", 0, true,
       kJobs + "job737/QBX1000000023050100010012.tax", false, "\r\n\r\n\r\n\xd0\xef\xf3\xfc\xf4\xe7\xf4\xe1 2  12,40\r\n",
       ""},
      {"canonical without print data", "", 1, false, "", false, "", "Error 3 on StripFile (canonical)"},
      {"PCL without print data", "", 9, false, "", false, "", "Error -1 on StripFile (canonical)"},
  };
  for (const Case& c : cases) {
    cEPAR job;
    job.EscFile = c.escFile;
    job.Prd.SrcCodePage = static_cast<signed char>(c.codePage);
    job.Prd.FilterTypeA = c.filterA;
    std::filesystem::remove(root / "J1.tax");
    const std::string source = c.data.empty() ? root / "J1.tax" : Data(c.data);
    TConvert conv(&job, source, c.emptyTarget ? "" : root / "J1.928");
    const std::string prefiltered = conv.TempPath();
    conv.Execute(false);
    if (c.emptyTarget) {
      EXPECT_TRUE(conv.Target().ends_with(".txt")) << c.name;
      EXPECT_NE(conv.Target().find(platform::TempFolder()), std::string::npos) << c.name;
    }
    if (!c.contains.empty()) {
      EXPECT_NE(ReadWholeFile(conv.Target()).find(c.contains), std::string::npos) << c.name;
    }
    if (*c.logged) {
      EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.name;
    }
    if (!prefiltered.empty()) {
      EXPECT_FALSE(std::filesystem::exists(prefiltered)) << c.name;
    }
    EXPECT_EQ(conv.HeaderSize(), job.Size) << c.name;
    EXPECT_FALSE(std::filesystem::exists(root / "J1.ese")) << c.name << ": no e-send stage asked for";
    if (c.emptyTarget) std::filesystem::remove(conv.Target());
  }
}

// An ESC/P job whose escape definitions file is named and missing is not converted without them: the
// parameter bytes of its commands would stay in its figures (ESC - 1 "24,80" would read -124,80).
TEST_F(ExecuteJob, MissingEscapeDefinitionsFailWithTheirName) {
  const std::string data = "\x1b@\x1b" "E" "TOTAL \x1b-1" "24,80" "\x1b-0\x1b" "F\r\n";
  WriteWholeFile(root / "J1.tax", data);
  struct Case {
    const char* name;
    std::string escFile;
    bool converted;
  };
  const Case cases[] = {
      {"named and missing", root / "nosuch.esc", false},
      {"the installation's default", QB_SOURCE_DIR "/printconv/generic.esc", true},
      {"the test fixture", kJobs + "generic.esc", true},
  };
  for (const Case& c : cases) {
    cEPAR job;
    job.EscFile = c.escFile;
    job.Prd.SrcCodePage = 1;
    std::filesystem::remove(root / "J1.928");
    TConvert conv(&job, root / "J1.tax", root / "J1.928");
    conv.Execute(false);
    if (c.converted) {
      EXPECT_EQ(conv.Failure(), "") << c.name;
      EXPECT_EQ(ReadWholeFile(root / "J1.928"), "TOTAL 24,80\r\n") << c.name;
      continue;
    }
    EXPECT_EQ(conv.Failure(), "Error 7 on StripFile (canonical): the escape definitions file does not exist: " +
                                  c.escFile)
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(root / "J1.928")) << c.name;
    EXPECT_EQ(ReadWholeFile(root / "J1.tax"), data) << c.name;
  }
}

TEST_F(ExecuteJob, LayoutWithoutTextFailsAndLeavesNoText) {
  std::filesystem::copy_file(kJobs + "layout_invoice.xms", root / "invoice.xms");
  struct Case {
    const char* fixture;
    const char* why;
  };
  const Case cases[] = {
      {"layout_garbage.tax", "is neither XML nor layout records"},
      {"layout_cut.tax", "is not well-formed XML"},
  };
  for (const Case& c : cases) {
    WriteWholeFile(root / "J1.928", "text of an earlier run");
    cEPAR job;
    job.EscFile = root / "invoice.xms";
    TConvert conv(&job, Data(kJobs + c.fixture), root / "J1.928");
    conv.Execute(false);
    EXPECT_EQ(job.Status, TConvert::kLayoutFailedStatus) << c.fixture;
    EXPECT_EQ(conv.Target(), "") << c.fixture;
    EXPECT_FALSE(std::filesystem::exists(root / "J1.928")) << c.fixture;
    EXPECT_NE(log.Text().find(c.why), std::string::npos) << c.fixture << log.Text();
    EXPECT_NE(log.Text().find("Error 5 on ConvertXML (XML)"), std::string::npos) << c.fixture;
  }
  // An empty job (a capture that failed) is no document either: the layout's bare form would read as one
  // of no amount.
  {
    WriteWholeFile(root / "J1.928", "text of an earlier run");
    WriteWholeFile(root / "J1.tax", "");
    cEPAR job;
    job.EscFile = root / "invoice.xms";
    TConvert conv(&job, root / "J1.tax", root / "J1.928");
    conv.Execute(false);
    EXPECT_EQ(job.Status, TConvert::kLayoutFailedStatus);
    EXPECT_FALSE(std::filesystem::exists(root / "J1.928"));
    EXPECT_NE(conv.Failure().find("(0 bytes) holds no <Invoices> document, the root of the layout "),
              std::string::npos)
        << conv.Failure();
  }
  // The same layout and a whole XML still convert.
  cEPAR job;
  job.EscFile = root / "invoice.xms";
  TConvert conv(&job, Data(kJobs + "layout_invoice.xml"), root / "J1.928");
  conv.Execute(false);
  EXPECT_EQ(job.Status, 0);
  EXPECT_TRUE(std::filesystem::exists(root / "J1.928"));
}

// A conversion that failed runs no e-send stage: each would report the missing text once more, the
// marker and POS filters with a device alarm (a printed page where alarm printers are set).
TEST_F(ExecuteJob, FailedLayoutRunsNoESendStage) {
  std::filesystem::copy_file(kJobs + "layout_invoice.xms", root / "invoice.xms");
  for (const int location : {0, 1, 4, 7, 8, 9}) {
    cESPARAM profile;
    profile.ESendLocation = location;
    profile.ESendDataSep = "~S~";
    profile.EsParastat = 173;
    Env().Conv.ESendProfiles[5] = profile;
    Env().Conv.Detect = {cXMLDATA()};
    Env().Conv.AlarmRaised = false;
    cEPAR job;
    job.EscFile = root / "invoice.xms";
    job.Prd.EsProfile = 5;
    TConvert conv(&job, Data(kJobs + "layout_garbage.tax"), root / "J1.928");
    conv.Execute(true);
    EXPECT_EQ(conv.Failure().rfind("Error 5 on ConvertXML (XML): ConvertXML: ", 0), 0u) << location << conv.Failure();
    EXPECT_NE(conv.Failure().find("is neither XML nor layout records"), std::string::npos) << conv.Failure();
    EXPECT_FALSE(std::filesystem::exists(root / "J1.ese")) << location;
    EXPECT_FALSE(Env().Conv.AlarmRaised) << location;
  }
  const std::string logged = log.Text();
  EXPECT_EQ(logged.find("ALARM"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("Could not read"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("PrepareESendLate"), std::string::npos) << logged;
}

// The job lies in a folder others may write: a FIFO at its name (with no writer) or a link to another
// file is refused at once on every way a job is converted, with the refusal's text, and nothing of the
// link's target is read or written.
TEST_F(ExecuteJob, AFifoOrALinkAtTheJobsNameIsRefusedAtOnce) {
  std::filesystem::copy_file(kJobs + "layout_invoice.xms", root / "invoice.xms");
  Env().EscFile = kJobs + "generic.esc";
  struct Way {
    const char* name;
    std::string escFile;
    int codePage;
    bool filterA;
    std::string victim;  // a job this way converts, the link's target
  };
  const Way ways[] = {
      {"ESC/P pre-filter", "", 0, true, kJobs + "job737/QBX1000000023050100010012.tax"},
      {"plain strip", "", 1, false, kJobs + "job737/QBX1000000023050100010012.tax"},
      {"PCL", "", 9, false, kJobs + "pcl_invoice.pcl"},
      {"XML layout", root / "invoice.xms", 1, false, kJobs + "layout_invoice.xml"},
  };
  struct Kind {
    const char* name;
    int refusal;
  };
  const Kind kinds[] = {{"a FIFO", platform::kNotPlainFile}, {"a link", platform::kLinkNotFollowed}};
  const std::string source = root / "J1.tax";
  const std::string target = root / "J1.928";
  for (const Way& way : ways) {
    const std::string victim = root / "victim";
    std::filesystem::remove(victim);
    std::filesystem::copy_file(way.victim, victim);
    const std::string victimBytes = ReadWholeFile(victim);
    ASSERT_FALSE(victimBytes.empty()) << way.victim;
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(way.name) + " with " + kind.name + " at the job's name");
      std::filesystem::remove(source);
      std::filesystem::remove(target);
      if (kind.refusal == platform::kNotPlainFile) {
        ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
      } else {
        ASSERT_EQ(::symlink(victim.c_str(), source.c_str()), 0);
      }
      std::future<std::string> converted = std::async(std::launch::async, [&] {
        cEPAR job;
        job.EscFile = way.escFile;
        job.Prd.SrcCodePage = static_cast<signed char>(way.codePage);
        job.Prd.FilterTypeA = way.filterA;
        TConvert conv(&job, source, target);
        conv.Execute(false);
        return conv.Failure();
      });
      // A bound only for a converter that waits on the FIFO: a writer that comes and goes then gives it
      // the end of the data (as often as it opens the FIFO again), so the test fails instead of hanging.
      const bool waited = converted.wait_for(std::chrono::seconds(30)) != std::future_status::ready;
      while (converted.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        const int writer = ::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
      }
      EXPECT_FALSE(waited) << "the conversion waited for a writer of the FIFO";
      const std::string failure = converted.get();
      EXPECT_NE(failure.find(platform::ReadErrorText(kind.refusal)), std::string::npos) << failure;
      EXPECT_FALSE(std::filesystem::exists(target)) << ReadWholeFile(target);
      EXPECT_EQ(ReadWholeFile(victim), victimBytes) << "the link's target is left as it was";
      EXPECT_TRUE(std::filesystem::is_symlink(source) || std::filesystem::is_fifo(source));
    }
  }
  std::filesystem::remove(source);
}

// What Failure() says after a conversion or a stage that stopped short without throwing, and that a
// whole run leaves it empty.
TEST_F(ExecuteJob, FailureSaysWhy) {
  Env().EscFile = kJobs + "generic.esc";
  const std::string blank = root / "blank.prn";
  WriteWholeFile(blank, " \r\n\f\r\n");
  struct Case {
    const char* name;
    int codePage;
    int location;  // -1: no e-send stage
    std::string data;
    std::string failure;  // the start of it; "" for none
  };
  const Case cases[] = {
      {"canonical", 0, -1, kJobs + "job737/QBX1000000023050100010012.tax", ""},
      {"canonical with its e-send stage", 0, 1, kJobs + "job737/QBX1000000023050100010012.tax", ""},
      {"canonical without print data", 1, -1, "", "Error 3 on StripFile (canonical): the print data file does not exist"},
      {"PCL without print data", 9, 1, "", "Error -1 on StripFile (canonical): "},
      {"POS filter without a POS line", 0, 9, kJobs + "job737/QBX1000000023050100010012.tax",
       "PrepareESendLate: filter POS error"},
      {"marker filter without marker lines", 0, 7, kJobs + "job737/QBX1000000023050100010012.tax",
       "PrepareESendLate: filter #1 error"},
      {"e-line separator that is missing, with line separated fields", 0, 3, kJobs + "job737/QBX1000000023050100010012.tax",
       "EsDataSep (start) not found in body!"},
      {"detection on a text without a page", 1, 4, blank, "TConvert::DetectESend: no page of text in "},
  };
  for (const Case& c : cases) {
    cESPARAM profile;
    profile.ESendLocation = c.location;
    profile.ESendDataSep = "~S~";
    profile.EsParastat = 173;
    Env().Conv.ESendProfiles[5] = profile;
    cEPAR job;
    job.Prd.SrcCodePage = static_cast<signed char>(c.codePage);
    job.Prd.EsProfile = 5;
    std::filesystem::remove(root / "J1.tax");
    std::filesystem::remove(root / "J1.ese");
    TConvert conv(&job, c.data.empty() ? root / "J1.tax" : Data(c.data), root / "J1.928");
    conv.Execute(c.location >= 0);
    if (c.failure.empty()) {
      EXPECT_EQ(conv.Failure(), "") << c.name;
      if (c.location >= 0) {
        EXPECT_TRUE(std::filesystem::exists(root / "J1.ese")) << c.name;
      }
    } else {
      EXPECT_EQ(conv.Failure().rfind(c.failure, 0), 0u) << c.name << ": " << conv.Failure();
      EXPECT_FALSE(std::filesystem::exists(root / "J1.ese")) << c.name;
    }
  }
}

TEST_F(ExecuteJob, ThrowingESendStageLeavesNoTemporaryFile) {
  // The pre-filter makes a copy of the print data; detection with a profile that matches nothing
  // throws at alert level 1.
  cESPARAM detection;
  detection.ESendLocation = 4;
  Env().Conv.ESendProfiles[5] = detection;
  Env().Conv.EsAlertLevel = 1;
  cXMLDATA nothing;
  nothing.Fields = {cFIELDOBJ::Make(0, 1, 1, 10, 90, true, "NO SUCH TEXT")};
  Env().Conv.Detect = {nothing};
  Env().EscFile = kJobs + "generic.esc";
  cEPAR job;
  job.Prd.FilterTypeA = true;
  job.Prd.EsProfile = 5;
  const std::string tempFolder = platform::TempFolder();
  const int before = CountFiles(tempFolder);
  {
    TConvert conv(&job, Data(kJobs + "job737/QBX1000000023050100010012.tax"), root / "J1.928");
    // The converter forgets its copy's name when it drops it: the name is kept here to look for the file.
    const std::string temp = conv.TempPath();
    ASSERT_FALSE(temp.empty());
    ASSERT_TRUE(std::filesystem::exists(temp)) << temp;
    EXPECT_ANY_THROW(conv.Execute(true));
    EXPECT_FALSE(std::filesystem::exists(temp)) << temp;
  }
  EXPECT_EQ(CountFiles(tempFolder), before);
  // A converter that never ran deletes its copy too.
  std::string unusedTemp;
  {
    TConvert unused(&job, root / "J1.tax", root / "J1.928");
    unusedTemp = unused.TempPath();
    ASSERT_FALSE(unusedTemp.empty());
    ASSERT_TRUE(std::filesystem::exists(unusedTemp)) << unusedTemp;
  }
  EXPECT_FALSE(std::filesystem::exists(unusedTemp)) << unusedTemp;
  EXPECT_EQ(CountFiles(tempFolder), before);
}

TEST_F(ExecuteJob, ThreeJobsToTheirResultFiles) {
  std::filesystem::copy_file(kJobs + "layout_invoice.xms", root / "invoice.xms");
  cESPARAM detection;
  detection.ESendLocation = 4;
  detection.ESendValueSign = 1;
  detection.ESendCancelWord = {"ΑΚΥΡΩΣΗ"};
  Env().Conv.ESendProfiles[5] = detection;
  Env().Conv.HeaderLines[1] = {"ΔΟΚΙΜΗ ΑΕ"};
  auto field = [](auto... a) { return cFIELDOBJ::Make(a...); };
  auto profile = [](std::vector<cFIELDOBJ> fields, int32_t type) {
    cXMLDATA p;
    p.Fields = std::move(fields);
    p.DefaultDocType = type;
    return p;
  };
  // One profile per printed layout; each job must be told apart by its checks.
  Env().Conv.Detect = {
      profile({field(0, 1, 1, 20, 90, true, "^τιμολογιο πωλησησ$", true), field(1, 1, 8, 10, 21, false),
               field(0, 2, 8, 20, 45, true)},
              161),
      profile({field(0, 1, 1, 17, 90, true, "Τιμολόγιο Πώλησης"), field(0, 1, 35, 5, 11, true),
               field(1, 1, 21, 8, 21, false)},
              167),
      profile({field(0, 1, 1, 7, 91, true, "INVOICE"), field(0, 1, 9, 3, 10, true), field(0, 2, 1, 10, 28, true),
               field(0, 3, 1, 30, 45, true), field(1, 1, 17, 8, 21, false, "^[0-9]+\\.[0-9]{2}$", true)},
              173),
  };
  struct Case {
    const char* name;
    const char* pri;
    const char* data;
    const char* expected;
  };
  const Case cases[] = {
      {"canonical", "EscFile=generic.esc\r\nFilterTypeA=1\r\nSrcCodePage=437\r\nHeaderNo=1\r\nEsProfile=5\r\n",
       "job737/QBX1000000023050100010012.tax", "execute_canonical.ese"},
      {"pcl", "SrcCodePage=9\r\nEsProfile=5\r\n", "pcl_invoice.pcl", "execute_pcl.ese"},
      {"layout", "EscFile=invoice.xms\r\nEsProfile=5\r\n", "layout_invoice.xml", "execute_layout.ese"},
  };
  std::filesystem::copy_file(kJobs + "generic.esc", root / "generic.esc");
  for (const Case& c : cases) {
    WriteWholeFile(root / "J1_i.pri", c.pri);
    cEPAR job;
    ASSERT_TRUE(job.InitFromPri(root / "J1_i.pri")) << c.name;
    if (!job.EscFile.empty()) job.EscFile = root / job.EscFile;
    TConvert conv(&job, Data(kJobs + c.data), root / "J1.928");
    conv.Execute(true);
    EXPECT_EQ(CodePageToUtf8(ReadWholeFile(root / "J1.ese"), kCpWindowsGreek),
              CodePageToUtf8(ReadWholeFile(kJobs + c.expected), kCpWindowsGreek))
        << c.name << "\n" << CodePageToUtf8(ReadWholeFile(root / "J1.928"), kCpWindowsGreek) << log.Text();
  }
}

TEST(PrintConvRun, DetectionProfilesFromAFile) {
  TempRoot root;
  const std::string folder = root / "job";
  std::filesystem::copy(QB_TESTDATA_DIR "/printjobs/job737", folder);
  // EsProfile 5 in the job, and two profiles of which the second matches.
  std::string pri = ReadWholeFile(folder + "/QBX1000000023050100010012_i.pri");
  pri.replace(pri.find("EsProfile=0"), 11, "EsProfile=5\r\nOstrelPost=4");
  WriteWholeFile(folder + "/QBX1000000023050100010012_i.pri", pri);
  WriteWholeFile(root / "profiles.txt",
                 "# invoices of the test printer\n"
                 "profile type=173\n"
                 "field 0 1 1 20 90 top text ΑΠΟΔΕΙΞΗ\n"
                 "profile type=161\n"
                 "field 0 1 1 20 90 top re ^τιμολογιο\\s+πωλησησ$\n"
                 "field 1 1 8 10 21 bottom\n");
  auto run = [&](const std::string& profiles, const std::string& more = "") {
    const std::string command = std::string("QUENBROOK_ROOT='") + root.Path() + "' '" QB_TOOLS_DIR "/printconv_run' '" +
                                folder + "' --quiet --profiles '" + profiles + "' " + more + " > '" + (root / "stdout") +
                                "' 2>&1";
    return std::system(command.c_str());
  };
  ASSERT_EQ(run(root / "profiles.txt"), 0) << ReadWholeFile(root / "stdout");
  const std::string out = ReadWholeFile(root / "stdout");
  EXPECT_NE(out.find("e-send result "), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n9=161\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n21=24.80\r\n"), std::string::npos) << out;

  // With a processor running, the job's mark is asked for.
  PeerProcess brindle("brindle_peer", {"101=0:MARK:400010\nURL:https://qr/10"});
  ASSERT_EQ(run(root / "profiles.txt", "--mark 127.0.0.1:" + std::to_string(brindle.Port())), 0)
      << ReadWholeFile(root / "stdout");
  EXPECT_NE(ReadWholeFile(root / "stdout").find("mark request done, key -"), std::string::npos)
      << ReadWholeFile(root / "stdout");
  EXPECT_NE(ReadWholeFile(root / "stdout").find("mark 400010\nurl https://qr/10\n"), std::string::npos);
  EXPECT_NE(ReadWholeFile(folder + "/QBX1000000023050100010012.xml").find("<tax_agentid>0</tax_agentid>"),
            std::string::npos);

  WriteWholeFile(root / "bad.txt", "profile\nfield 0 1\n");
  EXPECT_NE(run(root / "bad.txt"), 0);
  EXPECT_NE(ReadWholeFile(root / "stdout").find("bad.txt:2: a field needs PAGE LINE COLUMN LENGTH TARGET"),
            std::string::npos);
}

// The tool run twice on one job, from the folder above it: the job keeps its own escape definitions
// name, and a failing e-send stage leaves no result of the earlier run and exits non-zero.
TEST(PrintConvRun, SecondRunOfAJob) {
  TempRoot root;
  const std::string folder = root / "job";
  const std::string base = CopyEsendJob(root, "\r\nOstrelPost=4");
  WriteWholeFile(root / "good.txt", "profile type=161\nfield 0 1 1 20 90 top re ^τιμολογιο\\s+πωλησησ$\n"
                                    "field 1 1 8 10 21 bottom\n");
  WriteWholeFile(root / "none.txt", "profile type=161\nfield 0 1 1 20 90 top text NO SUCH TEXT\n");
  PeerProcess brindle("brindle_peer", {"101=0:MARK:400010\nURL:https://qr/10"});
  auto run = [&](const std::string& profiles, const std::string& more) {
    const std::string command = "cd '" + root.Path() + "' && QUENBROOK_ROOT='" + root.Path() + "' '" QB_TOOLS_DIR
                                "/printconv_run' job --profiles " + profiles + " " + more + " > stdout 2>&1";
    return std::system(command.c_str());
  };
  const std::string mark = "--mark 127.0.0.1:" + std::to_string(brindle.Port());
  ASSERT_EQ(run("good.txt", mark), 0) << ReadWholeFile(root / "stdout");
  const std::string first = ReadWholeFile(base + ".928");
  EXPECT_NE(ReadWholeFile(base + "_i.pri").find("\r\nEscFile=generic.esc\r\n"), std::string::npos)
      << ReadWholeFile(base + "_i.pri");
  ASSERT_EQ(run("good.txt", mark), 0) << ReadWholeFile(root / "stdout");
  EXPECT_NE(ReadWholeFile(root / "stdout").find("escape definitions job/generic.esc\n"), std::string::npos)
      << ReadWholeFile(root / "stdout");
  EXPECT_EQ(ReadWholeFile(base + ".928"), first);
  ASSERT_TRUE(std::filesystem::exists(base + ".ese"));

  EXPECT_NE(run("none.txt", "--quiet"), 0);
  const std::string out = ReadWholeFile(root / "stdout");
  EXPECT_NE(out.find("printconv_run: e-send stage: "), std::string::npos) << out;
  EXPECT_NE(out.find("e-send result: none\n"), std::string::npos) << out;
  EXPECT_NE(out.find(": failed, status 0"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(base + ".ese"));
}

// A failure that throws nothing still ends the tool with 1 and its reason: a stage that stops short
// (the POS filter finds no POS line; the job's print data has none) and a layout that gave no text,
// after which no stage runs; detection asked for a job without an e-send profile, which runs none.
TEST(PrintConvRun, FailuresWithoutAnExceptionExitOne) {
  TempRoot root;
  struct Case {
    const char* name;
    const char* data;  // the job's print data, from the fixtures
    const char* pri;
    const char* location;
    const char* reason;
  };
  const Case cases[] = {
      {"POS filter", "job737/QBX1000000023050100010012.tax", "EscFile=generic.esc\r\nSrcCodePage=437\r\nEsProfile=5\r\n",
       "9", "printconv_run: PrepareESendLate: filter POS error\n"},
      {"layout", "layout_garbage.tax", "EscFile=invoice.xms\r\nEsProfile=5\r\n", "9",
       "printconv_run: Error 5 on ConvertXML (XML): ConvertXML: "},
      {"detection without a profile", "job737/QBX1000000023050100010012.tax",
       "EscFile=generic.esc\r\nSrcCodePage=437\r\nEsProfile=0\r\n", "4",
       "printconv_run: e-send location 4 (detection by the profiles) runs only for a job with an e-send profile, "
       "and the job's EsProfile is 0: no result file\n"},
  };
  for (const Case& c : cases) {
    const std::string folder = root / c.name;
    std::filesystem::create_directories(folder);
    WriteWholeFile(folder + "/J9_i.pri", c.pri);
    std::filesystem::copy_file(kJobs + c.data, folder + "/J9.tax");
    std::filesystem::copy_file(kJobs + "generic.esc", folder + "/generic.esc");
    std::filesystem::copy_file(kJobs + "layout_invoice.xms", folder + "/invoice.xms");
    const std::string command = std::string("QUENBROOK_ROOT='") + root.Path() + "' '" QB_TOOLS_DIR "/printconv_run' '" +
                                folder + "' --esend " + c.location + " > '" + (root / "stdout") + "' 2> '" +
                                (root / "stderr") + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.name << ReadWholeFile(root / "stdout") << ReadWholeFile(root / "stderr");
    const std::string out = ReadWholeFile(root / "stdout"), err = ReadWholeFile(root / "stderr");
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
    EXPECT_NE(out.find("e-send result: none\n"), std::string::npos) << c.name << ": " << out;
    EXPECT_NE(out.find("job J9: failed, status "), std::string::npos) << c.name << ": " << out;
    EXPECT_FALSE(std::filesystem::exists(folder + "/J9.ese")) << c.name;
  }
}

// Failures that used to end with 0, through the tool: a detection script that does not run or fails, an
// ESC/P pre-filter copy that cannot be written (the job would be read from its raw commands), a text that
// cannot be written whole (no cut text may stay behind), and a mark that did not come or was never asked.
// Each ends with 1 and names its cause.
TEST(PrintConvRun, QuietFailuresExitOneWithTheirCause) {
  TempRoot root;
  const std::string tax = ReadWholeFile(kJobs + "job737/QBX1000000023050100010012.tax");
  std::string big737, bigPcl;
  for (int i = 0; i < 2000; ++i) big737 += tax;
  const std::string pcl = ReadWholeFile(kJobs + "pcl_invoice.pcl");
  for (int i = 0; i < 2000; ++i) bigPcl += pcl;
  // Stand-ins for the script interpreter: one that fails; an empty folder has none at all.
  std::filesystem::create_directories(root / "bin_none");
  std::filesystem::create_directories(root / "bin_fail");
  WriteWholeFile(root / "bin_fail/cscript", "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(root / "bin_fail/cscript", std::filesystem::perms::owner_all);
  WriteWholeFile(root / "script.wsf", "' fields of the document\n");
  const std::string profile = "profile type=161 script=" + (root / "script.wsf") +
                              "\nfield 0 1 1 20 90 top re ^τιμολογιο\\s+πωλησησ$\nfield 1 1 8 10 21 bottom\n";
  WriteWholeFile(root / "profiles.txt", profile);
  WriteWholeFile(root / "plain.txt", "profile type=161\nfield 0 1 1 20 90 top re ^τιμολογιο\\s+πωλησησ$\n");
  // The processor's refusal as it comes over the wire (Windows-1253), on two lines and far longer than a
  // reason should show: the tool shows it read as Greek, on one line and cut.
  PeerProcess brindle("brindle_peer",
                      {"101=2:" + Utf8ToCodePage("ΑΦΜ εκδότη άκυρο\r\nσειρά 2 ", kCpWindowsGreek) + std::string(1500, 'x')});
  const std::string mark = " --mark 127.0.0.1:" + std::to_string(brindle.Port());
  const std::string detect = "EscFile=generic.esc\r\nFilterTypeA=1\r\nSrcCodePage=437\r\nEsProfile=5\r\n";

  struct Case {
    const char* name;
    std::string pri, data, args;
    std::string shell;  // run before the tool in its shell: PATH, file-size limit
    std::string reason;
    bool eseKept;  // the result file keeps the profile's fields
  };
  const Case cases[] = {
      {"script cannot start", detect + "OstrelPost=4\r\n", tax, "--profiles " + (root / "profiles.txt"),
       "export PATH=" + (root / "bin_none") + ";",
       "printconv_run: TConvert::WsfProcess: CreateProcess error 2 (cscript " + (root / "script.wsf"), true},
      {"script fails", detect + "OstrelPost=4\r\n", tax, "--profiles " + (root / "profiles.txt"),
       "export PATH=" + (root / "bin_fail") + ":/usr/bin:/bin;",
       "printconv_run: TConvert::WsfProcess: " + (root / "script.wsf") + " failed, exit code 3", true},
      {"pre-filter copy cannot be written", "EscFile=generic.esc\r\nFilterTypeA=1\r\nSrcCodePage=437\r\n", big737, "",
       "trap '' XFSZ; ulimit -f 180;", "printconv_run: Error 5 on PreFilter: ESC/P pre-filter: ", false},
      {"text cannot be written whole", "EscFile=generic.esc\r\nSrcCodePage=437\r\n", big737, "",
       "trap '' XFSZ; ulimit -f 100;", "printconv_run: Error 5 on StripFile (canonical): ", false},
      {"PCL text cannot be written whole", "SrcCodePage=9\r\n", bigPcl, "", "trap '' XFSZ; ulimit -f 100;",
       "printconv_run: Error -1 on StripFile (canonical): Write file ", false},
      {"PCL job cut inside its total", "SrcCodePage=9\r\nEsProfile=5\r\n", pcl.substr(0, pcl.rfind("24,80") + 4),
       "--profiles " + (root / "plain.txt"), "",
       "printconv_run: Error -1 on StripFile (canonical): ConvertPclToText: " + (root / "jobs/6/J9.tax") +
           ": the print data ends in the figure \"24,8\" with nothing after it: the job is cut short",
       false},
      {"mark not given", detect + "OstrelPost=4\r\n", tax, "--profiles " + (root / "plain.txt") + mark, "",
       "printconv_run: mark request not done: Get MARK error 2 ΑΦΜ εκδότη άκυρο??σειρά 2 " + std::string(134, 'x') +
           "...\n",
       true},
      {"no mark asked", detect, tax, "--profiles " + (root / "plain.txt") + mark, "",
       "printconv_run: mark request not asked: Unexpected OstrelPost=0, no mark asked\n", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = root / ("jobs/" + std::to_string(++n));
    std::filesystem::create_directories(folder);
    WriteWholeFile(folder + "/J9_i.pri", c.pri);
    WriteWholeFile(folder + "/J9.tax", c.data);
    std::filesystem::copy_file(kJobs + "generic.esc", folder + "/generic.esc");
    const std::string command = "(" + c.shell + " export QUENBROOK_ROOT='" + root.Path() + "'; exec '" QB_TOOLS_DIR
                                "/printconv_run' '" + folder + "' --quiet " + c.args + ") > '" + (root / "stdout") +
                                "' 2> '" + (root / "stderr") + "'";
    const int status = std::system(command.c_str());
    const std::string out = ReadWholeFile(root / "stdout"), err = ReadWholeFile(root / "stderr");
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.name << "\n" << out << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
    EXPECT_FALSE(std::filesystem::exists(folder + "/J9.928") && !c.eseKept) << c.name << ": a cut or raw text stayed";
    EXPECT_EQ(std::filesystem::exists(folder + "/J9.ese"), c.eseKept) << c.name;
  }
}

namespace {

// Receipts as receipt printers and ESC/P printers are sent them: the paper's lines, and the job's bytes
// with the printer's commands among them.
struct sRECEIPTJOB {
  std::string what;
  uint8_t codePage = kSelWin1253;
  std::string data;
  std::vector<std::string> paper;  // the lines as printed (UTF-8); empty: not compared
  std::vector<cFIELDOBJ> fields;   // the detection profile, set up on the paper
  std::map<int, std::string> ese;  // fields of the result file; none: refused
  std::string refusal;             // what the refusal names
};

std::size_t Characters(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A line of 42 columns with the amount at its right end.
std::string PaperLine(const std::string& label, const std::string& amount) {
  return label + std::string(42 - Characters(label) - Characters(amount), ' ') + amount;
}

// The lines of a converted text (Windows-1253) in UTF-8, form feeds as line ends, blank lines at the end
// dropped.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : CodePageToUtf8(text, kCpWindowsGreek)) {
    if (c == '\n' || c == '\f') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  lines.push_back(line);
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
  return lines;
}

// The receipts of the table: a shop's name, two items, the VAT and the total, a footer; each row adds
// one command or form of its printer.
std::vector<sRECEIPTJOB> ReceiptJobs() {
  const std::string esc = "\x1b", gs = "\x1d", fs = "\x1c", nul(1, '\0');
  const auto w = [](const std::string& utf8) { return Utf8ToCodePage(utf8, kCpWindowsGreek); };
  const auto le = [](std::size_t n) { return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; };
  const std::string shop = "ΚΑΦΕΤΕΡΙΑ Ο ΓΙΑΝΝΗΣ", footer = "ΕΥΧΑΡΙΣΤΟΥΜΕ";
  const std::vector<std::string> items = {PaperLine("Καφές φίλτρου", "2,40"), PaperLine("Τοστ γαλοπούλα", "3,10"),
                                          PaperLine("ΦΠΑ 24%", "1,06")};
  const std::string total = PaperLine("ΣΥΝΟΛΟ", "5,50");
  const auto lines = [&](const std::vector<std::string>& paper, const std::string& end = "\n") {
    std::string bytes;
    for (const std::string& line : paper) bytes += w(line) + end;
    return bytes;
  };
  const std::string cut = "\n\n\n" + gs + "V\x01";
  // The total read where the paper shows it: the line above the footer, columns 31 to 42.
  const std::vector<cFIELDOBJ> atTotal = {cFIELDOBJ::Make(1, 2, 31, 12, 21, false)};
  const std::map<int, std::string> read = {{21, "5.50"}};
  std::vector<sRECEIPTJOB> rows;
  const std::vector<std::string> paper = {shop, items[0], items[1], items[2], total, footer};

  rows.push_back({"receipt printer's page mode: ESC L, no parameter, then ESC W and its eight bytes", kSelWin1253,
                  esc + "@" + w(shop) + "\n" + esc + "L" + esc + "W" + nul + nul + nul + nul + "\x40\x02" + nul +
                      "\x08" + esc + "T" + nul + lines({items[0], items[1], items[2], total, footer}) + "\x0c" + gs +
                      "V\x01",
                  paper, atTotal, read, ""});
  rows.push_back({"ESC/P bit image by ESC L nL nH: the logo goes with its 120 columns", kSelWin1253,
                  esc + "@" + w(shop) + "\r\n" + esc + "L" + le(120) + ImageBytes(120) + "\r\n" +
                      lines({items[0], items[1], items[2], total, footer}, "\r\n"),
                  {shop, "", items[0], items[1], items[2], total, footer}, atTotal, read, ""});
  for (const int digits : {7, 8, 10, 11}) {  // the length byte digits + 2: a tab, LF, FF, CR
    const std::string number(static_cast<std::size_t>(digits), '7');
    rows.push_back({"CODE128 receipt number of " + std::to_string(digits) + " digits at the top", kSelWin1253,
                    esc + "@" + gs + "h\x50" + gs + "H\x02" + gs + "kI" + std::string(1, static_cast<char>(digits + 2)) +
                        "{B" + number + "\n" + lines(paper) + cut,
                    {"", shop, items[0], items[1], items[2], total, footer},
                    {cFIELDOBJ::Make(0, 6, 31, 12, 21)}, read, ""});
  }
  rows.push_back({"EAN-13 ended by NUL", kSelWin1253,
                  esc + "@" + gs + "k\x02" + "5201234567890" + nul + "\n" + lines(paper) + cut,
                  {"", shop, items[0], items[1], items[2], total, footer}, atTotal, read, ""});
  for (const std::size_t n : {263, 265, 266}) {  // the length n + 3 is 0x10A, 0x10C, 0x10D
    std::string url = "https://receipts.example/v?a=094123456&t=5.50&h=";
    while (url.size() < n) url += "0123456789abcdef";
    url.resize(n);
    const std::string qr = gs + "(k" + le(4) + "1A2" + nul + gs + "(k" + le(3) + "1C\x06" + gs + "(k" + le(n + 3) +
                           "1P0" + url + gs + "(k" + le(3) + "1Q0\n";
    rows.push_back({"QR code of " + std::to_string(n) + " bytes under the total", kSelWin1253,
                    esc + "@" + lines({shop, items[0], items[1], items[2], total}) + qr + lines({footer}) + cut,
                    {shop, items[0], items[1], items[2], total, "", footer},
                    {cFIELDOBJ::Make(1, 3, 31, 12, 21, false)}, read, ""});
  }
  for (const int digits : {4, 6, 7}) {  // ESC/P2 CODE39: nL = digits + 6 is LF, FF, CR
    rows.push_back({"ESC ( B barcode of " + std::to_string(digits) + " digits", kSelWin1253,
                    esc + "@" + esc + "(B" + le(static_cast<std::size_t>(digits) + 6) + "\x05\x02" + nul + "\x60" + nul +
                        nul + std::string(static_cast<std::size_t>(digits), '4') + "\r\n" + lines(paper, "\r\n"),
                    {"", shop, items[0], items[1], items[2], total, footer}, atTotal, read, ""});
  }
  const std::string label = w(total.substr(0, total.size() - 4));
  const auto around = [&](const std::string& what, const std::string& on, const std::string& off) {
    return sRECEIPTJOB{what, kSelWin1253,
                       esc + "@" + lines({shop, items[0], items[1], items[2]}) + label + on + "5,50" + off + "\n" +
                           lines({footer}) + cut,
                       paper, atTotal, read, ""};
  };
  rows.push_back(around("double size GS ! around the amount", gs + "!\x11", gs + "!" + nul));
  rows.push_back(around("reverse GS B around the amount", gs + "B\x01", gs + "B" + nul));
  rows.push_back(around("emphasis ESC E with an ASCII digit", esc + "E1", esc + "E0"));
  rows.push_back(around("font ESC M with an ASCII digit", esc + "M1", esc + "M0"));
  {
    // Past the first blocks the converter reads: the cut at the end is the only sign of the printer, and
    // its emphasis at the start (ESC E '1') is read as that printer reads it.
    std::vector<std::string> longer = {shop};
    for (int i = 0; i < 3000; ++i) longer.push_back(PaperLine("Είδος " + std::to_string(i), "1,00"));
    for (const std::string& line : {items[2], total, footer}) longer.push_back(line);
    std::string data = esc + "@" + esc + "E1" + w(shop) + esc + "E0\n";
    data += lines(std::vector<std::string>(longer.begin() + 1, longer.end())) + cut;
    rows.push_back({"a long receipt whose printer shows itself only at its end", kSelWin1253, data, longer, atTotal,
                    read, ""});
  }
  rows.push_back({"feeds ESC d 10 and 12 and the cut that feeds", kSelWin1253,
                  esc + "@" + lines(paper) + esc + "d\x0a" + esc + "d\x0c" + gs + "VB" + nul, paper, atTotal, read, ""});
  rows.push_back({"ESC/P right alignment: to column 42, back by the amount's width (negative ESC \\)", kSelWin1253,
                  esc + "@" + lines({shop, items[0], items[1], items[2]}, "\r\n") + w("ΣΥΝΟΛΟ") + esc + "$" + le(252) +
                      esc + "\\" + le(0x10000 - 48) + "5,50\r\n" + lines({footer}, "\r\n"),
                  paper, atTotal, read, ""});
  for (const std::string form : {"€5,50", "EUR 5,50", "*5,50*", "(5,50)", "=5,50"}) {
    const std::vector<std::string> printed = {shop, items[0], items[1], items[2], PaperLine("ΣΥΝΟΛΟ", form), footer};
    std::string utf8;
    for (const std::string& line : printed) utf8 += line + "\r\n";
    rows.push_back({"amount written " + form, kSelUtf8, utf8, printed, atTotal, read, ""});
  }
  const std::string grouped = "ΣΥΝΟΛΟ" + std::string(28, ' ') + "1\u202f234,56";
  rows.push_back({"thousands grouped by a narrow no-break space", kSelUtf8, shop + "\r\n" + grouped + "\r\n" + footer + "\r\n",
                  {shop, PaperLine("ΣΥΝΟΛΟ", "1 234,56"), footer}, atTotal, {{21, "1234.56"}}, ""});

  // Figures that disagree, read from a page: refused, with the fields named.
  rows.push_back({"the total's place is blank while the page shows amounts", kSelWin1253, esc + "@" + lines(paper) + cut,
                  paper, {cFIELDOBJ::Make(1, 1, 31, 12, 21, false)}, {}, "the total (field 21) is not where"});
  const std::vector<cFIELDOBJ> nets = {cFIELDOBJ::Make(1, 4, 31, 12, 12, false), cFIELDOBJ::Make(1, 3, 31, 12, 17, false),
                                       cFIELDOBJ::Make(1, 2, 31, 12, 21, false)};
  const std::string net = PaperLine("ΚΑΘΑΡΗ ΑΞΙΑ", "4,44");
  rows.push_back({"a cash line the profile did not expect: every field one line off", kSelWin1253,
                  esc + "@" + lines({shop, net, items[2], total, PaperLine("ΜΕΤΡΗΤΑ", "10,00"), footer}) + cut,
                  {shop, net, items[2], total, PaperLine("ΜΕΤΡΗΤΑ", "10,00"), footer}, nets, {},
                  "VAT amount A (field 17) 5.50, read \"5,50\" is more of net amount A (field 12) 1.06"});
  rows.push_back({"a receipt printer's ESC E '1' in a job that shows no other sign of its printer", kSelWin1253,
                  esc + "@" + lines({shop, net, items[2]}) + label + esc + "E1" + "5,50" + esc + "E0\n" + lines({footer}),
                  {}, nets, {}, "make 5.50, but document total (field 21) 15.50"});
  rows.push_back({"the right figures, read where the profile reads them", kSelWin1253, esc + "@" + lines({shop, net, items[2], total, footer}) + cut,
                  {shop, net, items[2], total, footer}, nets, {{12, "4.44"}, {17, "1.06"}, {21, "5.50"}}, ""});
  // The last page too short for the net the profile reads: no net of 0.00 beside the total.
  rows.push_back({"a net read at a line the last page does not have", kSelWin1253,
                  esc + "@" + lines({shop, items[0], items[1], net, items[2]}, "\r\n") + "\x0c" +
                      lines({total, PaperLine("ΜΕΤΡΗΤΑ", "10,00"), footer}, "\r\n"),
                  {}, {cFIELDOBJ::Make(1, 5, 31, 12, 12, false), cFIELDOBJ::Make(1, 3, 31, 12, 21, false)}, {},
                  "net amount A (field 12) is read at line 5 from the bottom, which the page does not have"});

  // Long receipts: no form feed ends their page, in plain text, on a receipt printer or as PCL text, and the
  // net, the VAT and the total counted from the bottom are the last lines the job printed, at any length.
  const auto cents = [](long long c) {
    std::string text = std::to_string(c / 100);
    for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3) text.insert(static_cast<std::size_t>(at), ".");
    return text + "," + (c % 100 < 10 ? "0" : "") + std::to_string(c % 100);
  };
  const auto dotted = [](long long c) { return std::to_string(c / 100) + "." + (c % 100 < 10 ? "0" : "") + std::to_string(c % 100); };
  // A receipt of so many items: its lines, and its net, VAT and total as the result file writes them.
  const auto longReceipt = [&](int itemCount, std::vector<std::string>& paper) {
    long long sum = 0;
    paper = {shop, "ΑΠΟΔΕΙΞΗ 000123  16/12/2026"};
    for (int k = 0; k < itemCount; ++k) {
      const long long price = 100 + 7 * k;
      sum += price;
      paper.push_back(PaperLine("Είδος " + std::to_string(k + 1), cents(price)));
    }
    const long long vat = (sum * 24 + 62) / 124, netSum = sum - vat;
    paper.push_back(PaperLine("ΚΑΘΑΡΗ ΑΞΙΑ", cents(netSum)));
    paper.push_back(PaperLine("ΦΠΑ 24%", cents(vat)));
    paper.push_back(PaperLine("ΣΥΝΟΛΟ", cents(sum)));
    paper.push_back("ΜΕΤΡΗΤΑ");
    paper.push_back(footer);
    return std::map<int, std::string>{{12, dotted(netSum)}, {17, dotted(vat)}, {21, dotted(sum)}};
  };
  const std::vector<cFIELDOBJ> fromBottom = {cFIELDOBJ::Make(1, 5, 31, 12, 12, false),
                                             cFIELDOBJ::Make(1, 4, 31, 12, 17, false),
                                             cFIELDOBJ::Make(1, 3, 31, 12, 21, false)};
  for (const int length : {65, 66, 67, 68, 69, 70, 131, 132, 133, 134, 135, 136}) {
    std::vector<std::string> paper;
    const std::map<int, std::string> figures = longReceipt(length - 7, paper);
    const std::string count = std::to_string(length) + " lines";
    rows.push_back({"plain text of " + count, kSelWin1253, lines(paper, "\r\n"), paper, fromBottom, figures, ""});
    rows.push_back({"receipt printer's receipt of " + count, kSelWin1253, esc + "@" + esc + "t\x5a" + lines(paper) + cut,
                    paper, fromBottom, figures, ""});
    rows.push_back({"PCL text of " + count, kSelPcl,
                    esc + "E" + esc + "(s0p12h10v0s0b3T" + esc + "&l8D" + lines(paper, "\r\n") + "\x0c" + esc + "E",
                    paper, fromBottom, figures, ""});
  }
  {
    // A PCL invoice of two pages as a driver places it: every line at its place, 600 units to the inch.
    std::vector<std::string> paper;
    const std::map<int, std::string> figures = longReceipt(60, paper);
    std::string data = esc + "E" + esc + "&u600D" + esc + "(s0p12h10v0s0b3T";
    std::vector<std::string> printed;
    for (std::size_t i = 0; i < paper.size(); ++i) {
      if (i == 35) {
        data += "\x0c";
        printed.emplace_back();
      }
      data += esc + "*p0x" + std::to_string(150 + 100 * (i % 35)) + "Y" + w(paper[i]);
      printed.push_back(paper[i]);
    }
    rows.push_back({"PCL invoice of two pages placed by its driver", kSelPcl, data + "\x0c" + esc + "E", printed,
                    fromBottom, figures, ""});
  }

  // Receipts a cutter parted are documents each: one read alone, or none when more show amounts.
  const std::vector<std::string> second = {shop, PaperLine("Τοστ γαλοπούλα", "3,10"), PaperLine("ΦΠΑ 24%", "0,60"),
                                           PaperLine("ΣΥΝΟΛΟ", "3,10"), footer};
  const std::vector<std::string> coupon = {"ΚΟΥΠΟΝΙ ΕΚΠΤΩΣΗΣ", "ΓΙΑ ΤΗΝ ΕΠΟΜΕΝΗ ΑΓΟΡΑ", "ΚΩΔΙΚΟΣ ABC123"};
  const auto after = [](std::vector<std::string> first, const std::vector<std::string>& next) {
    // the three feeds before the cut, then the next receipt on a page of its own
    first.insert(first.end(), {"", "", "", ""});
    first.insert(first.end(), next.begin(), next.end());
    return first;
  };
  rows.push_back({"two receipts cut apart, each with its total", kSelWin1253,
                  esc + "@" + lines(paper) + cut + esc + "@" + lines(second) + cut, after(paper, second), atTotal, {},
                  "the job holds 2 receipts a cutter parted, and the profile reads amounts on 2 of them"});
  rows.push_back({"a receipt, cut, then a coupon", kSelWin1253, esc + "@" + lines(paper) + cut + esc + "@" + lines(coupon) + cut,
                  after(paper, coupon), atTotal, read, ""});
  rows.push_back({"a coupon, cut, then the receipt", kSelWin1253, esc + "@" + lines(coupon) + cut + esc + "@" + lines(paper) + cut,
                  after(coupon, paper), atTotal, read, ""});

  // A pre-printed form whose totals box stands at line 41 (the 40th line below the first), reached by
  // feeds of ESC J: n/180 inch, six lines to the inch.
  for (const int itemCount : {3, 9, 16}) {
    std::vector<std::string> form = {"ΤΙΜΟΛΟΓΙΟ ΠΩΛΗΣΗΣ 000321", "ΠΕΛΑΤΗΣ: ΠΑΠΑΔΟΠΟΥΛΟΣ ΑΕ", ""};
    long long sum = 0;
    for (int k = 0; k < itemCount; ++k) {
      sum += 1234 * (k + 1);
      form.push_back(PaperLine("Είδος " + std::to_string(k + 1), cents(1234 * (k + 1))));
    }
    const long long vat = sum * 24 / 100, netSum = sum, total = netSum + vat;
    std::string data = esc + "@" + lines(form, "\r\n");
    // the feeds a program sends: whole inches first, then the rest
    for (long long rest = (40 - static_cast<long long>(form.size())) * 30; rest > 0; rest -= 180)
      data += esc + "J" + std::string(1, static_cast<char>(std::min<long long>(rest, 180)));
    form.resize(40);
    const std::vector<std::string> box = {PaperLine("ΚΑΘΑΡΗ ΑΞΙΑ", cents(netSum)), PaperLine("ΦΠΑ 24%", cents(vat)),
                                          PaperLine("ΣΥΝΟΛΟ", cents(total))};
    data += lines(box, "\r\n") + "\x0c";
    form.insert(form.end(), box.begin(), box.end());
    rows.push_back({"a form of " + std::to_string(itemCount) + " items whose totals box is reached by ESC J", kSelWin1253,
                    data, form,
                    {cFIELDOBJ::Make(0, 41, 31, 12, 12), cFIELDOBJ::Make(0, 42, 31, 12, 17), cFIELDOBJ::Make(0, 43, 31, 12, 21)},
                    {{12, dotted(netSum)}, {17, dotted(vat)}, {21, dotted(total)}}, ""});
  }
  return rows;
}

}  // namespace

// Receipts of receipt printers and of ESC/P printers, converted and detected as a host runs them: each
// reads as printed, its total as the paper shows it, or is refused with the fields that disagree.
TEST_F(ExecuteJob, ReceiptAndEscpJobsReadAsPrintedOrRefused) {
  Env().EscFile = QB_TOOLS_DIR "/generic.esc";
  cESPARAM profile;
  profile.ESendLocation = 4;
  profile.ESendValueSign = 1;
  Env().Conv.ESendProfiles[5] = profile;
  for (const sRECEIPTJOB& row : ReceiptJobs()) {
    SCOPED_TRACE(row.what);
    WriteWholeFile(root / "J1.tax", row.data);
    std::filesystem::remove(root / "J1.ese");
    cXMLDATA detect;
    detect.Fields = row.fields;
    detect.DefaultDocType = 173;
    Env().Conv.Detect = {detect};
    cEPAR job;
    job.Prd.SrcCodePage = static_cast<signed char>(row.codePage);
    job.Prd.EsProfile = 5;
    TConvert conv(&job, root / "J1.tax", root / "J1.928");
    std::string refused;
    try {
      conv.Execute(true);
      refused = conv.Failure();
    } catch (const std::exception& e) {
      refused = e.what();
    }
    if (!row.paper.empty()) {
      EXPECT_EQ(TextLines(ReadWholeFile(root / "J1.928")), row.paper);
    }
    const auto ese = ReadESendResult(root / "J1.ese");
    if (row.ese.empty()) {
      EXPECT_TRUE(ese.empty()) << "a result file of figures that disagree";
      EXPECT_NE(refused.find(row.refusal), std::string::npos) << refused;
      continue;
    }
    EXPECT_EQ(refused, "");
    for (const auto& [field, value] : row.ese) EXPECT_EQ(ese.count(field) ? ese.at(field) : "none", value) << field;
  }
}

// The same through the tool, as a spooler's host runs it: the figure as printed with exit 0, or exit 1
// with the fields that disagree.
TEST(PrintConvRun, ReceiptJobsReadAsPrintedOrExitOne) {
  TempRoot root;
  const std::vector<sRECEIPTJOB> rows = ReceiptJobs();
  const std::vector<std::string> picked = {
      "receipt printer's page mode: ESC L, no parameter, then ESC W and its eight bytes",
      "QR code of 265 bytes under the total", "amount written €5,50",
      "a receipt printer's ESC E '1' in a job that shows no other sign of its printer",
      "two receipts cut apart, each with its total", "a form of 9 items whose totals box is reached by ESC J",
      "receipt printer's receipt of 69 lines", "PCL invoice of two pages placed by its driver"};
  for (const std::string& what : picked) {
    SCOPED_TRACE(what);
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const sRECEIPTJOB& r) { return r.what == what; });
    ASSERT_NE(row, rows.end());
    const std::string folder = root / "job";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    WriteWholeFile(folder + "/R.tax", row->data);
    WriteWholeFile(folder + "/R_i.pri", "PrinterName=till\r\nRequestId=3\r\nEsProfile=5\r\nSrcCodePage=" +
                                            std::string(row->codePage == kSelUtf8 ? "8" : row->codePage == kSelPcl ? "9" : "928") +
                                            "\r\n");
    std::string profiles = "profile type=173\n";
    for (const cFIELDOBJ& f : row->fields)
      profiles += "field " + std::to_string(f.Page) + " " + std::to_string(f.Line) + " " + std::to_string(f.Column) +
                  " " + std::to_string(f.Length) + " " + std::to_string(f.Target) + (f.FromTop ? " top\n" : " bottom\n");
    WriteWholeFile(root / "profiles.txt", profiles);
    const std::string command = std::string("QUENBROOK_ROOT='") + root.Path() + "' '" QB_TOOLS_DIR "/printconv_run' '" +
                                folder + "' --quiet --profiles '" + (root / "profiles.txt") + "' > '" +
                                (root / "stdout") + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string said = ReadWholeFile(root / "stdout");
    const auto ese = ReadESendResult(folder + "/R.ese");
    if (row->ese.empty()) {
      EXPECT_EQ(WEXITSTATUS(status), 1) << said;
      EXPECT_NE(said.find(row->refusal), std::string::npos) << said;
      EXPECT_TRUE(ese.empty());
      continue;
    }
    ASSERT_EQ(status, 0) << said;
    for (const auto& [field, value] : row->ese) EXPECT_EQ(ese.count(field) ? ese.at(field) : "none", value) << field;
  }
}
