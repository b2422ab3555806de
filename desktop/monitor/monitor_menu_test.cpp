// The main window's entries into the monitoring windows: the menu items and the windows they show.
#include "desktop/monitor/monitor_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTabBar>
#include <QTest>

#include "desktop/monitor/log_files_form.h"
#include "desktop/monitor/log_live_form.h"
#include "desktop/monitor/monitor_test_support.h"

namespace {

class MonitorMenuTest : public MonitorWindowTest {
 protected:
  void SetUp() override {
    MonitorWindowTest::SetUp();
    savedHost_ = MyGlobal.UpdateHost;
    MyGlobal.UpdateHost = "127.0.0.1:9";  // the viewer's version check must not leave the machine
  }
  void TearDown() override {
    MyGlobal.UpdateHost = savedHost_;
    MonitorWindowTest::TearDown();
  }
  static QAction* Find(QMenu* menu, const char* text) {
    for (QAction* a : menu->actions()) {
      if (a->text() == QString::fromUtf8(text)) return a;
    }
    return nullptr;
  }

 private:
  std::string savedHost_;
};

TEST_F(MonitorMenuTest, ItemsShowTheirWindows) {
  QWidget owner;
  QMenu menu;
  AddMonitorMenus(&owner, &menu, {});
  for (const char* item : {"Εισαγωγή από ΕΑΦΔΣΣ", "Παρακολούθηση καταγραφής", "Αρχεία καταγραφής", "Saltmere ΦΗΜ",
                           "Αντιστοίχιση Peppol", "Στοιχεία εταιρίας"}) {
    EXPECT_NE(Find(&menu, item), nullptr) << item;
  }
  QMenu* files = Find(&menu, "Αρχεία καταγραφής")->menu();
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->actions().size(), 3);
  files->actions()[2]->trigger();
  auto* logs = static_cast<TLogsForm*>(owner.findChild<QWidget*>("LogsForm"));
  ASSERT_NE(logs, nullptr);
  EXPECT_TRUE(logs->isVisible());
  EXPECT_EQ(logs->logKind, 2);

  // Windows without a meta-object of their own are found by their object names.
  // The viewer is made on first use, once, with its three tabs.
  EXPECT_EQ(owner.findChild<QWidget*>("MyLogLiveForm"), nullptr);
  Find(&menu, "Παρακολούθηση καταγραφής")->trigger();
  Find(&menu, "Παρακολούθηση καταγραφής")->trigger();
  ASSERT_EQ(owner.findChildren<QWidget*>("MyLogLiveForm").size(), 1);
  auto* live = static_cast<TMyLogLiveForm*>(owner.findChild<QWidget*>("MyLogLiveForm"));
  EXPECT_TRUE(live->isVisible());
  EXPECT_EQ(live->TabControl1->count(), 3);
}

}  // namespace
