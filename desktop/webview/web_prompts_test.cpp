#include "desktop/webview/web_prompts.h"

#include <gtest/gtest.h>

namespace {

TEST(WebPrompts, ChoiceIndexFindsTheTextElseTheCode) {
  const std::vector<std::string> choices = {"(κενό)", "GR Ελλάδα", "CY Κύπρος", "EL"};
  const struct {
    const char* chosen;
    int index;
  } cases[] = {
      {"GR Ελλάδα", 1},     // the same text
      {"CY", 2},            // the code alone
      {"CY  Κύπρος ", 2},   // blanks differ: the code decides
      {"EL", 3},            // a code without a description
      {"(κενό)", 0},        // the empty choice
      {"IT Ιταλία", -1},    // not offered
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ChoiceIndex(choices, c.chosen), c.index) << c.chosen;
}

}  // namespace

#include <QApplication>
#include <QTimer>

#include "desktop/webview/web_form.h"
#include "desktop/webview/web_test_support.h"
#include "desktop/window_wait_test_support.h"

namespace {

// The profile editors' pick goes through the page: a double click on a row gives that choice's index.
TEST(WebPrompts, APickOnThePageGivesTheChoicesIndex) {
  {
    TWebForm probe;
    QB_NEED_WEBENGINE(probe);
  }
  const std::vector<std::string> choices = {"(κενό)", "GR Ελλάδα", "CY Κύπρος"};
  bool clicked = false;
  OnceModal<TWebForm>([&](TWebForm* page) {
    clicked = true;
    page->RunScript("document.querySelectorAll('tbody tr')[2].dispatchEvent(new MouseEvent('dblclick',{bubbles:true}))");
  });
  cWEBPROMPTS prompts;
  EXPECT_EQ(prompts.SelectValue("Χώρα", choices, "GR Ελλάδα"), 2);
  EXPECT_TRUE(clicked);
}

}  // namespace

#include <QWebEnginePage>
#include <QWebEngineView>

#include "qtcommon/greek_texts.h"

namespace {

// The browser's own context menu on the report and edit pages speaks Greek like the rest of the windows.
TEST(WebPageMenu, SpeaksGreek) {
  InstallGreekTexts();
  {
    QWebEngineView view;
    const std::pair<QWebEnginePage::WebAction, const char*> actions[] = {
        {QWebEnginePage::Back, "Πίσω"},
        {QWebEnginePage::Forward, "Εμπρός"},
        {QWebEnginePage::Reload, "Ανανέωση"},
        {QWebEnginePage::SavePage, "Αποθήκευση σελίδας"},
        {QWebEnginePage::ViewSource, "Προβολή κώδικα σελίδας"},
        {QWebEnginePage::Copy, "Αντιγραφή"},
    };
    for (const auto& [action, greek] : actions) EXPECT_EQ(view.pageAction(action)->text().toStdString(), greek);
  }
  RemoveGreekTexts();
}

}  // namespace
