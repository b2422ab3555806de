#pragma once
// TWebForm: a modal window showing an HTML page made in memory by the program, in an embedded browser
// (QtWebEngine). Pages talk back by navigating to a few fixed page names (web_routes.h): the window cancels
// such a navigation and acts on it instead - a chosen value, a box, close, or the edit page's save.
//
// Use: set the caption, LoadHtml(page) and, when it returned true, exec(); the result is 1 after a choice or a
// save, 2 after "close.htm". ChosenValue holds the last choice. An edit page's owner sets OnHarvest: the
// page's INPUT values as properties, true when they were taken and saved (the window then closes with 1).
// Main thread only. Loading and harvesting wait for the browser with a time-out, serving events meanwhile.
#include <QDialog>
#include <QVariant>
#include <functional>
#include <memory>
#include <string>

#include <vector>

#include "records/code_lists.h"
#include "records/record_model.h"

class QProgressDialog;
class QTemporaryDir;
class QUrl;
class QWebEngineView;
struct sWEBROUTE;

// What an edit page asks when it is closed with values typed and not applied.
inline constexpr const char* kDiscardTypedQuestion =
    "Στη σελίδα υπάρχουν τιμές που γράψατε και δεν εφαρμόστηκαν.\n\nΝα κλείσει η σελίδα χωρίς να αποθηκευτούν;";

class TWebForm : public QDialog {
 public:
  // How long a page may take to load before the wait goes on under a box the operator may cancel, and how
  // long a script may take to answer before the window gives up on it.
  static constexpr int kPageLoadTimeoutMs = 20000;
  static constexpr int kScriptTimeoutMs = 10000;
  // How long a failed load waits for the browser to show the page after all before it is tried again.
  static constexpr int kFailureSettleMs = 1000;
  // The result after "close.htm" (a choice or a save gives QDialog::Accepted, 1).
  static constexpr int kResultClosed = 2;

  explicit TWebForm(QWidget* parent = nullptr);
  ~TWebForm() override;

  // Shows the page (a whole UTF-8 HTML document); false when it could not be shown (the reason was shown) or
  // the operator gave up waiting for it.
  bool LoadHtml(const std::string& page);

  // Set by a page that picks a value; read by the caller after the window closed with result 1.
  std::string ChosenValue;

  // The edit page's save (see above); unset, "save.htm" collects nothing.
  std::function<bool(const PropertyMap&)> OnHarvest;

  // Collects the first form's INPUT elements (name -> value, a later one of the same name replacing an
  // earlier one, first repetitions renumbered) and hands them to OnHarvest. False when the page has no form
  // or the browser did not answer; nothing is handed on then.
  bool HarvestInputs();

  // Runs a script in the page and waits for its value; false on a time-out. Used by the harvest and tests.
  bool RunScript(const std::string& script, QVariant* result = nullptr, int timeoutMs = kScriptTimeoutMs);

  QWebEngineView* WebBrowser1 = nullptr;
  int LoadTimeoutMs = kPageLoadTimeoutMs;

 public:
  // An edit page closed by the window's close button, Escape or the page's own close with values typed
  // and not saved asks first (No, the default, keeps the page).
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Called by the page for every navigation; false cancels it. The action runs after the browser returned.
  bool BeforeNavigate(const QUrl& url);
  void Act(const sWEBROUTE& route);
  // The page's INPUT values as the harvest collects them; invalid when the browser did not answer.
  QVariant CollectInputs();
  // Whether the edit page may close: nothing typed since it was shown, or the operator said so.
  bool MayDiscardTyped();
  // Ends a load under way (bounded): the one a cancelled navigation starts holds back every script.
  void StopPendingLoad();
  // The box of a page slower than LoadTimeoutMs: still waiting, "Άκυρο" to give up.
  std::unique_ptr<QProgressDialog> MakeWaitingBox();

  std::unique_ptr<QTemporaryDir> pageDir_;
  QVariant shownInputs_;  // an edit page's values as loaded
  bool harvesting_ = false;
  bool loading_ = false;
  unsigned loadCount_ = 0;
};

// The operator's pick from a list of codes with their descriptions, shown as a page; true with the chosen
// value (a code, a blank and its description) when one was picked.
bool WebSelectValue(const std::string& title, const std::vector<cIKEYDESC>& list, const std::string& current,
                    std::string& chosen, QWidget* parent = nullptr);
