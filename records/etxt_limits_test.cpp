// An e-journal file far above what a device writes is refused before it is read, with a log line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "data/settings.h"
#include "records/etxt_intake.h"
#include "records/intake_context.h"
#include "tests/support/intake_db.h"

TEST(EtxtLimits, AnOversizedFileIsRefusedBeforeItIsRead) {
  IntakeDb t;
  const std::vector<MYIMPORTSRC> saved = MyGlobal.ImportSources;
  MyGlobal.ImportSources.assign(1, MYIMPORTSRC());
  cSENDFILEOSTREL c(&t.Db(), 0, 1);
  int devices = 0;
  ASSERT_TRUE(c.prepare(devices));
  const std::string path = t.Root() / "huge_e.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp((std::streamoff{16} << 20) + 1);  // sparse: nothing to write, size above the cap
    out.put('\n');
  }
  int found = 0, newCount = 0;
  EXPECT_FALSE(c.sendEtxt("", path, found, newCount, false));
  EXPECT_NE(t.LogText().find("Load file " + path + " error: File too large"), std::string::npos) << t.LogText();
  EXPECT_EQ(t.Count("SELECT COUNT(*) FROM ostrel"), 0);
  MyGlobal.ImportSources = saved;
}
