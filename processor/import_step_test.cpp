/*
 * Runs MakeImportSetup over a table of import models with one fully filled source, so that a
 * setting which a model must ignore would show up in the result. It also checks that
 * ImportWorkerMaker hands an empty factory on as an empty function.
 */
#include "processor/import_step.h"

#include <gtest/gtest.h>

#include "data/settings.h"

TEST(ImportStep, SetupFollowsTheImportModel) {
  MYIMPORTSRC source;
  source.EafdssImportPath = "/srv/devices";
  source.ImportMoveFiles = true;
  source.MyAsciiFilesFilter = "*.csv";
  source.EafdssImportDate1 = "240101";
  source.CsvProfile = 3;
  struct Case {
    int model;
    bool known;
    const char* path;
    bool move;
    const char* filter;
  };
  const Case cases[] = {{0, true, "/spool/save", false, ""},     {1, true, "/srv/devices", true, ""},
                        {2, true, "/srv/devices", true, "*.csv"}, {3, true, "/spool/save", false, ""},
                        {4, false, "", false, ""},                {-1, false, "", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    source.EafdssImportModel = c.model;
    sIMPORTSETUP setup;
    ASSERT_EQ(MakeImportSetup(7, source, "/spool/save", setup), c.known);
    // A refused model has already filled some fields, so only its return value is checked.
    if (!c.known) continue;
    // The 7 is merely copied: MakeImportSetup looks up no list with it.
    EXPECT_EQ(setup.sourceIndex, 7);
    EXPECT_EQ(setup.model, c.model);
    EXPECT_EQ(setup.startDate, "240101");
    EXPECT_EQ(setup.csvProfile, 3);
    EXPECT_EQ(setup.dataPath, c.path);
    EXPECT_EQ(setup.moveFiles, c.move);
    EXPECT_EQ(setup.fileFilter, c.filter);
  }
}

TEST(ImportStep, NoFactoryMeansNoImportStep) {
  EXPECT_FALSE(static_cast<bool>(ImportWorkerMaker(nullptr, [] {})));
}
