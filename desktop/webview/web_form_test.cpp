/*
 * Runs TWebForm against real pages in the embedded browser and checks what comes back: the dialog
 * result, ChosenValue, the harvested inputs and the boxes shown. Scripts run in the page stand for
 * the operator's clicks and typing, and a navigation they cause is acted on later from the event
 * queue, so results are awaited through ResultAfter. There, -1 means that the form was still open
 * when the wait ended. Boxes are caught or answered by the tests, so none waits for a person.
 */
#include "desktop/webview/web_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>
#include <deque>
#include <filesystem>

#include "desktop/webview/web_pages.h"
#include "desktop/webview/web_test_support.h"
#include "desktop/window_wait_test_support.h"
#include "foundation/environ.h"
#include "foundation/system_helpers.h"
#include "records/code_lists.h"

namespace {

class WebFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_NEED_WEBENGINE(form);
  }
  // A script that gives no answer fails the test here but does not stop it; the caller then
  // compares with an empty string.
  std::string Text(const std::string& script) {
    QVariant value;
    EXPECT_TRUE(form.RunScript(script, &value)) << script;
    return value.toString().toStdString();
  }
  TWebForm form;
};

TEST_F(WebFormTest, PickListChoosesTheRowByItsScriptAndShowsTextsAsText) {
  ASSERT_TRUE(std::filesystem::exists(Env().GetInstallDir() + "/myfunction.js")) << "assets beside the program";
  // The texts hold markup and a literal &amp; on purpose: unescaped they would turn into elements
  // or lose characters, and the cell texts and the chosen value would no longer match.
  const std::vector<cIKEYDESC> list = {{"1", "Πρώτο"}, {"2", "Δεύτερο <b>&amp; \"x\""}, {"<i>", "a<b"}};
  cBOXCATCHER boxes;
  // The current value carries only the beginning of the second row's description, yet that row
  // must be the selected one.
  ASSERT_TRUE(form.LoadHtml(MakeSelectValuePage("Τίτλος <script>alert(1)</script> & co", list, "2 Δεύτερο",
                                                Env().GetInstallDir())));
  form.show();
  EXPECT_EQ(Text("document.querySelector('.header').textContent"), "Τίτλος <script>alert(1)</script> & co");
  EXPECT_EQ(Text("document.querySelectorAll('tbody tr')[2].cells[0].textContent"), "<i>");
  EXPECT_EQ(Text("document.querySelector('tr.selected').cells[0].textContent"), "2");
  const int result = ResultAfter(form, [&] {
    // Rows count from 0, so this is the row with code 2. The event bubbles, so a handler on an
    // enclosing element would receive it too.
    form.RunScript("document.querySelectorAll('tbody tr')[1].dispatchEvent(new MouseEvent('dblclick',{bubbles:true}))");
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(form.ChosenValue, "2 Δεύτερο <b>&amp; \"x\"");
  // An alert run by the title's script would have come through the program's boxes, so an empty
  // list also shows that the title stayed text.
  EXPECT_TRUE(cBOXCATCHER::Boxes().empty()) << cBOXCATCHER::Boxes().front();
}

TEST_F(WebFormTest, RoutesCloseChooseAndLeaveOtherPagesToTheBrowser) {
  ASSERT_TRUE(form.LoadHtml("<!DOCTYPE html><html><body>x</body></html>"));
  form.show();
  // A page name that differs in case is an ordinary navigation: the window stays.
  EXPECT_EQ(ResultAfter(form, [&] { form.RunScript("location.href='Close.htm'"); }, 1500), -1);
  EXPECT_TRUE(form.isVisible());
  // The ordinary navigation above led away from the test page, so a fresh one is loaded before the
  // next script.
  ASSERT_TRUE(form.LoadHtml("<!DOCTYPE html><html><body>x</body></html>"));
  // The query after the page name does not hinder the route. OnHarvest is unset, so the form
  // closes without asking about typed values.
  EXPECT_EQ(ResultAfter(form, [&] { form.RunScript("location.href='close.htm?any=1'"); }), TWebForm::kResultClosed);

  form.show();
  // A leftover value shows that each choice below really overwrites ChosenValue, the empty one
  // included.
  form.ChosenValue = "old";
  // The same word twice, parted by a blank, comes back once.
  EXPECT_EQ(ResultAfter(form, [&] { form.RunScript("location.href='go.php?val='+encodeURIComponent('Ευρώ Ευρώ')"); }),
            QDialog::Accepted);
  EXPECT_EQ(form.ChosenValue, "Ευρώ");
  form.show();
  // An empty value is still a choice: the form closes as accepted instead of ignoring it.
  EXPECT_EQ(ResultAfter(form, [&] { form.RunScript("location.href='go.php?val='"); }), QDialog::Accepted);
  EXPECT_EQ(form.ChosenValue, "");

  cBOXCATCHER boxes;
  form.show();
  ASSERT_TRUE(form.LoadHtml("<!DOCTYPE html><html><body>x</body></html>"));
  // The menu route only shows its decoded text in a box; the form stays open, hence -1.
  EXPECT_EQ(ResultAfter(form, [&] { form.RunScript("location.href='menu.htm?model=' + encodeURIComponent('a<b')"); }, 1500),
            -1);
  ASSERT_EQ(cBOXCATCHER::Boxes().size(), 1u);
  EXPECT_EQ(cBOXCATCHER::Boxes()[0], "a<b");
}

// A page slower than the load time (a loaded machine): the wait goes on under a Greek box with "Άκυρο";
// the page shown when it comes, or nothing and no further box when the operator gives up.
TEST_F(WebFormTest, ASlowPageIsWaitedForUnderABoxThatMayCancelIt) {
  cBOXCATCHER boxes;
  // With no time allowed, the waiting box is due on the first turn of the event loop, whatever the
  // machine's speed.
  form.LoadTimeoutMs = 0;
  // The script spins for the given time and so holds back the end of the load. It runs in the
  // browser's own process, which leaves the test's event loop free to show the box.
  const auto slowPage = [](int ms) {
    return "<!DOCTYPE html><html><body><p id=\"p\">slow</p><script>var t=Date.now();while(Date.now()-t<" +
           std::to_string(ms) + "){}</script></body></html>";
  };
  std::string label, cancelText;
  // Armed before LoadHtml, which does not return until the page is there or the wait is given up.
  OnceModal<QProgressDialog>([&](QProgressDialog* box) {
    label = box->labelText().toStdString();
    if (auto* button = box->findChild<QPushButton*>()) cancelText = button->text().toStdString();
  });
  ASSERT_TRUE(form.LoadHtml(slowPage(1500)));
  EXPECT_NE(label.find("Η σελίδα δεν φόρτωσε ακόμη"), std::string::npos) << label;
  EXPECT_EQ(cancelText, "Άκυρο");
  EXPECT_EQ(Text("document.getElementById('p').textContent"), "slow");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(cBOXCATCHER::Boxes().empty()) << cBOXCATCHER::Boxes().front();

  OnceModal<QProgressDialog>([](QProgressDialog* box) {
    if (auto* button = box->findChild<QPushButton*>()) QTest::mouseClick(button, Qt::LeftButton);
  });
  // The page spins longer here, so that the click on the button comes while the load is still
  // under way.
  EXPECT_FALSE(form.LoadHtml(slowPage(4000)));
  EXPECT_TRUE(cBOXCATCHER::Boxes().empty()) << cBOXCATCHER::Boxes().front();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // The window stays usable.
  form.LoadTimeoutMs = TWebForm::kPageLoadTimeoutMs;
  ASSERT_TRUE(form.LoadHtml("<!DOCTYPE html><html><body><p id=\"p\">again</p></body></html>"));
  EXPECT_EQ(Text("document.getElementById('p').textContent"), "again");
}

TEST_F(WebFormTest, AHarvestWithoutAFormTakesNothing) {
  bool called = false;
  form.OnHarvest = [&](const PropertyMap&) { return called = true; };
  // The input stands outside any form, so the collecting script returns null: HarvestInputs fails
  // before it reaches OnHarvest.
  ASSERT_TRUE(form.LoadHtml("<!DOCTYPE html><html><body><input name=\"a\" value=\"1\"></body></html>"));
  EXPECT_FALSE(form.HarvestInputs());
  EXPECT_FALSE(called);

  PropertyMap got;
  form.OnHarvest = [&](const PropertyMap& props) {
    got = props;
    return true;
  };
  // Each element is a case: the select is no INPUT, the unnamed input has no key, the later a/b
  // replaces 1 with 2, and the second form is not read. The arrival of l.2/n renames the earlier
  // l/n to l.1/n.
  ASSERT_TRUE(form.LoadHtml("<!DOCTYPE html><html><body><form><input name=\"a/b\" value=\"1\">"
                            "<select name=\"s\"><option>x</option></select><input value=\"unnamed\">"
                            "<input name=\"l/n\" value=\"10\"><input name=\"l.2/n\" value=\"20\">"
                            "<input name=\"a/b\" value=\"2\"></form><form><input name=\"other\" value=\"o\"></form>"
                            "</body></html>"));
  EXPECT_TRUE(form.HarvestInputs());
  const PropertyMap expected = {{"a/b", "2"}, {"l.1/n", "10"}, {"l.2/n", "20"}};
  EXPECT_EQ(got, expected);
}

// An edit page closed by the window manager's button, Escape or its own close with values typed and not
// applied asks first, No (the default) keeping the page and what was typed; unchanged, it closes unasked.
TEST_F(WebFormTest, AnEditPageWithTypedValuesAsksBeforeItCloses) {
  // The boxes through the hook every box goes through first, answered from a queue (then the default).
  struct sBOXES {
    std::vector<std::string> boxes;
    std::deque<int> answers;
  };
  // Static, so the hook's lambda can reach it without a capture; the assignment below empties what
  // an earlier run in the same process left.
  static sBOXES prompts;
  prompts = {};
  SetMsgBoxHook([](void*, const std::string& text, const std::string&, unsigned flags) {
    prompts.boxes.push_back(text);
    if (prompts.answers.empty()) return DefaultMsgBoxButton(flags);
    const int answer = prompts.answers.front();
    prompts.answers.pop_front();
    return answer;
  });
  // Removes the hook on every way out, including the early return of a failed ASSERT.
  struct sUNHOOK {
    ~sUNHOOK() { SetMsgBoxHook(nullptr); }
  } unhook;
  // Set before LoadHtml, which notes the values as shown only when OnHarvest is there; without
  // them the form would close unasked.
  form.OnHarvest = [](const PropertyMap&) { return true; };
  const std::string page = "<!DOCTYPE html><html><body><form><input name=\"counterpart/address/street\" value=\"\">"
                           "<input name=\"invoiceDetails.2/netValue\" value=\"1297.88\"></form></body></html>";
  ASSERT_TRUE(form.LoadHtml(page));
  form.show();
  ASSERT_NE(form.windowHandle(), nullptr);
  // Goes through the window's close event, which QDialog turns into reject(), the same place where
  // Escape ends.
  form.windowHandle()->close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(prompts.boxes.empty());

  ASSERT_TRUE(form.LoadHtml(page));
  form.show();
  // Changes the live value, which the collecting script reads: the first input goes from empty to
  // the street, so the comparison with the values noted at loading fails.
  form.RunScript("document.forms[0].elements[0].value='Σταδίου 5'");
  form.windowHandle()->close();  // the window manager's close
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_NE(prompts.boxes[0].find("τιμές που γράψατε και δεν εφαρμόστηκαν"), std::string::npos) << prompts.boxes[0];
  EXPECT_EQ(Text("document.forms[0].elements[0].value"), "Σταδίου 5");
  // The page's own close asks the same.
  EXPECT_EQ(ResultAfter(form, [&] { form.RunScript("location.href='close.htm'"); }, 1500), -1);
  // The queue was empty for both boxes, so each got its default button, No, and the form stayed.
  EXPECT_EQ(prompts.boxes.size(), 2u);
  // One queued Yes answers the third box, and the form closes with the typed value dropped.
  prompts.answers = {IDYES};
  form.reject();  // Escape
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(prompts.boxes.size(), 3u);
}

}  // namespace
