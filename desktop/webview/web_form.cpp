#include "desktop/webview/web_form.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>

#include "desktop/webview/web_pages.h"
#include "desktop/webview/web_routes.h"
#include "foundation/environ.h"
#include "qtcommon/ui_prompts.h"
#include "records/code_lists.h"

namespace {

// The page of the window: every navigation is shown to the window first.
class cROUTEDPAGE : public QWebEnginePage {
 public:
  cROUTEDPAGE(std::function<bool(const QUrl&)> before, QObject* parent)
      : QWebEnginePage(parent), before_(std::move(before)) {}

 protected:
  // Every frame's navigations: a page name is routed wherever the link that names it stands.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override { return before_(url); }
  // A page's alert goes through the program's boxes (which tests answer), not a box of the browser's own.
  void javaScriptAlert(const QUrl&, const QString& msg) override { ShowMsgBox(msg.toStdString(), kWarningBox); }

 private:
  std::function<bool(const QUrl&)> before_;
};

// The first form's INPUT elements in document order as [name, value] pairs; null without a form.
constexpr const char* kCollectInputs =
    "(function(){var f=document.forms[0];if(!f)return null;var out=[];"
    "for(var i=0;i<f.elements.length;i++){var e=f.elements[i];"
    "if(e.tagName==='INPUT')out.push([e.name||'',e.value||'']);}return out;})()";

}  // namespace

TWebForm::TWebForm(QWidget* parent) : QDialog(parent) {
  setObjectName("WebForm");
  setWindowTitle("Quenbrook");
  // Larger than the original: its pages (edit forms, totals tables) needed scrolling both ways.
  resize(800, 560);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  WebBrowser1 = new QWebEngineView(this);
  WebBrowser1->setObjectName("WebBrowser1");
  WebBrowser1->setPage(new cROUTEDPAGE([this](const QUrl& url) { return BeforeNavigate(url); }, WebBrowser1));
  layout->addWidget(WebBrowser1);
  // A cancelled navigation still starts a load, which holds back every script until it ends (seconds
  // later); the window stops it before acting on the route.
  connect(WebBrowser1, &QWebEngineView::loadStarted, this, [this] { loading_ = true; });
  connect(WebBrowser1, &QWebEngineView::loadFinished, this, [this] { loading_ = false; });
}

TWebForm::~TWebForm() = default;

void TWebForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // In front of the window that opened it, whatever the window manager made of the parent.
  raise();
  activateWindow();
  WebBrowser1->setFocus();
}

bool TWebForm::LoadHtml(const std::string& page) {
  // The page goes through a private file rather than a data URL, which the browser caps at 2 MB; its
  // links to the program's files and its own page names then resolve as file URLs.
  if (!pageDir_ || !pageDir_->isValid()) pageDir_ = std::make_unique<QTemporaryDir>();
  if (!pageDir_->isValid()) {
    ShowMsgBox("Η σελίδα δεν γράφτηκε: " + pageDir_->errorString().toStdString(), kWarningBox);
    return false;
  }
  const QString path = pageDir_->filePath("page.htm");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(page.data(), static_cast<qint64>(page.size())) != static_cast<qint64>(page.size())) {
    ShowMsgBox("Η σελίδα δεν γράφτηκε: " + file.errorString().toStdString(), kWarningBox);
    return false;
  }
  file.close();

  // An earlier navigation still under way would report its end as this page's.
  StopPendingLoad();
  // A loaded machine may take longer than LoadTimeoutMs: from then on the wait goes on under a box that says
  // so and lets the operator give up. A failed load is tried once more.
  QDeadlineTimer deadline(LoadTimeoutMs);
  QWebEngineLoadingInfo::LoadStatus status = QWebEngineLoadingInfo::LoadStartedStatus;
  bool cancelled = false;
  std::unique_ptr<QProgressDialog> waiting;
  for (int attempt = 0; attempt < 2 && !cancelled; ++attempt) {
    // Each load its own address: the end of a stopped earlier load of the same file must not pass for this one.
    QUrl url = QUrl::fromLocalFile(path);
    url.setQuery("load=" + QString::number(++loadCount_));
    QEventLoop loop;
    status = QWebEngineLoadingInfo::LoadStartedStatus;
    const auto connection = connect(WebBrowser1->page(), &QWebEnginePage::loadingChanged, &loop,
                                    [&](const QWebEngineLoadingInfo& info) {
                                      if (info.url() != url || info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                                        return;
                                      if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                                        status = info.status();
                                        loop.quit();
                                        return;
                                      }
                                      // The browser has reported a failure with no error and then shown the page
                                      // all the same: a failure waits a moment for that before it counts.
                                      status = QWebEngineLoadingInfo::LoadFailedStatus;
                                      QTimer::singleShot(kFailureSettleMs, &loop, &QEventLoop::quit);
                                    });
    QTimer slow;
    slow.setSingleShot(true);
    connect(&slow, &QTimer::timeout, &loop, [&] {
      if (!waiting) waiting = MakeWaitingBox();
      connect(waiting.get(), &QProgressDialog::canceled, &loop, [&] {
        cancelled = true;
        loop.quit();
      });
      waiting->show();
      waiting->raise();
      waiting->activateWindow();
    });
    slow.start(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    WebBrowser1->load(url);
    if (status == QWebEngineLoadingInfo::LoadStartedStatus) loop.exec();
    disconnect(connection);
    if (waiting) waiting->disconnect(&loop);
    if (status != QWebEngineLoadingInfo::LoadFailedStatus) break;
  }
  waiting.reset();
  if (cancelled || status == QWebEngineLoadingInfo::LoadStartedStatus) {
    WebBrowser1->stop();
    return false;
  }
  if (status != QWebEngineLoadingInfo::LoadSucceededStatus) {
    ShowMsgBox("Η σελίδα δεν φόρτωσε. Δοκιμάστε ξανά.", kWarningBox);
    return false;
  }
  // What an edit page holds as shown: a close compares with it.
  shownInputs_ = OnHarvest ? CollectInputs() : QVariant();
  return true;
}

std::unique_ptr<QProgressDialog> TWebForm::MakeWaitingBox() {
  QWidget* over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow();
  auto box = std::make_unique<QProgressDialog>(over);
  box->setObjectName("PageWaiting");
  box->setWindowTitle(QString::fromUtf8("Αναμονή"));
  box->setLabelText(QString::fromUtf8("Η σελίδα δεν φόρτωσε ακόμη σε %1 δευτερόλεπτα· συνεχίζεται η αναμονή.\n"
                                      "Πατήστε «Άκυρο» για να σταματήσετε.")
                        .arg(std::max(1, LoadTimeoutMs / 1000)));
  box->setCancelButtonText(QString::fromUtf8("Άκυρο"));
  box->setRange(0, 0);  // no share to show: the browser tells nothing until the page is there
  box->setMinimumDuration(0);
  box->setAutoClose(false);
  box->setAutoReset(false);
  box->setWindowModality(Qt::ApplicationModal);
  return box;
}

bool TWebForm::RunScript(const std::string& script, QVariant* result, int timeoutMs) {
  // The answer may come after this call gave up; it must then not touch this call's locals.
  auto state = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
  QEventLoop loop;
  QPointer<QEventLoop> guard(&loop);
  WebBrowser1->page()->runJavaScript(QString::fromStdString(script), [state, guard](const QVariant& value) {
    state->first = true;
    state->second = value;
    if (guard) guard->quit();
  });
  if (!state->first) {
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (state->first && result) *result = state->second;
  return state->first;
}

QVariant TWebForm::CollectInputs() {
  QVariant collected;
  if (!RunScript(kCollectInputs, &collected) || !collected.isValid() || collected.isNull() ||
      collected.typeId() != QMetaType::QVariantList)
    return {};
  return collected;
}

bool TWebForm::MayDiscardTyped() {
  if (!OnHarvest || !shownInputs_.isValid()) return true;
  StopPendingLoad();
  const QVariant now = CollectInputs();
  if (!now.isValid() || now == shownInputs_) return true;
  return ShowMsgBox(kDiscardTypedQuestion, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST) == IDYES;
}

void TWebForm::reject() {
  if (!MayDiscardTyped()) return;
  QDialog::reject();
}

bool TWebForm::HarvestInputs() {
  StopPendingLoad();
  const QVariant collected = CollectInputs();
  if (!collected.isValid()) return false;
  PropertyMap props;
  for (const QVariant& item : collected.toList()) {
    const QVariantList pair = item.toList();
    if (pair.size() != 2) continue;
    const std::string name = pair[0].toString().toStdString();
    if (name.empty()) continue;  // an input the page did not name says nowhere where its value belongs
    props[name] = pair[1].toString().toStdString();
    NumberFirstRepetition(props, name);
  }
  return OnHarvest && OnHarvest(props);
}

void TWebForm::StopPendingLoad() {
  if (!loading_) return;
  QEventLoop loop;
  const auto connection = connect(WebBrowser1, &QWebEngineView::loadFinished, &loop, &QEventLoop::quit);
  QTimer::singleShot(kScriptTimeoutMs, &loop, &QEventLoop::quit);
  WebBrowser1->stop();
  if (loading_) loop.exec();
  disconnect(connection);
}

bool TWebForm::BeforeNavigate(const QUrl& url) {
  const sWEBROUTE route = RouteNavigation(url.toString(QUrl::FullyEncoded).toStdString());
  if (route.route == eWEBROUTE::Navigate) return true;
  // Boxes and the harvest wait on events: they run after the browser got its answer.
  QMetaObject::invokeMethod(this, [this, route] { Act(route); }, Qt::QueuedConnection);
  return false;
}

void TWebForm::Act(const sWEBROUTE& route) {
  switch (route.route) {
    case eWEBROUTE::Navigate: break;
    case eWEBROUTE::Error: ShowMsgBox("Σφάλμα ανάλυσης διεύθυνσης " + std::to_string(route.error), kWarningBox); break;
    case eWEBROUTE::Choose:
      ChosenValue = route.value;
      done(QDialog::Accepted);
      break;
    case eWEBROUTE::Menu:
      StopPendingLoad();
      ShowMsgBox(route.value, kWarningBox);
      break;
    case eWEBROUTE::Close:
      if (MayDiscardTyped()) done(kResultClosed);
      break;
    case eWEBROUTE::Save:
      // A second click while the first save runs is not a second save.
      if (harvesting_) break;
      harvesting_ = true;
      if (HarvestInputs()) done(QDialog::Accepted);
      harvesting_ = false;
      break;
  }
}

bool WebSelectValue(const std::string& title, const std::vector<cIKEYDESC>& list, const std::string& current,
                    std::string& chosen, QWidget* parent) {
  try {
    TWebForm form(parent);
    if (!form.LoadHtml(MakeSelectValuePage(title, list, current, Env().GetInstallDir()))) return false;
    form.setWindowTitle(QString::fromUtf8("Επιλογή"));
    if (form.exec() != QDialog::Accepted) return false;
    chosen = form.ChosenValue;
    return true;
  } catch (const std::exception& e) {
    ShowMsgBox(e.what(), kWarningBox);
    return false;
  }
}
