#include "printconv/convert.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/codepage.h"
#include "platform/file_ops.h"
#include "printconv/print_job.h"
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
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscpPreFilter(c.in), c.out);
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
