/*
 * Puts the program's questions to the operator as modal Qt dialogs, or passes them to a
 * replacement answerer. A message box arrives at PresentBox, which moves to the UI thread if
 * needed and asks whatever Prompts() returns; the other questions are asked on that object
 * directly, on the thread of the caller. The Qt versions use the active window as parent, and
 * those that return text through a reference write it only when the operator confirms.
 */
#include "qtcommon/ui_prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QThread>

#include "foundation/system_helpers.h"

namespace {

// Not owned: whoever sets an answerer must keep it alive until SetPrompts is called again. Null
// means the Qt dialogs.
iUIPROMPTS* g_prompts = nullptr;

// Texts are taken as UTF-8 here, and toStdString gives UTF-8 back.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Widgets may be used only on the UI thread, so a call from another thread is carried over there
// and waits for the answer.
int PresentBox(void*, const std::string& text, const std::string& caption, unsigned flags) {
  QCoreApplication* app = QCoreApplication::instance();
  // On the UI thread itself the call must be direct: a blocking queued call to one's own thread
  // would deadlock. Without an application object there is no thread to move to.
  if (!app || QThread::currentThread() == app->thread()) return Prompts().MessageBox(text, caption, flags);
  // Stands as the answer if the call cannot be delivered.
  int answer = DefaultMsgBoxButton(flags);
  // The lambda may use the locals by reference because this thread stays blocked until it has run.
  // The UI thread must be serving events meanwhile; if it waits for this thread, both hang.
  QMetaObject::invokeMethod(
      app, [&] { answer = Prompts().MessageBox(text, caption, flags); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace

iUIPROMPTS& Prompts() {
  // Made on the first call and kept, so the reference stays valid after a replacement has come and
  // gone.
  static cQTPROMPTS qtPrompts;
  return g_prompts ? *g_prompts : qtPrompts;
}

void SetPrompts(iUIPROMPTS* prompts) { g_prompts = prompts; }

void InstallMsgBoxPresenter() { SetMsgBoxPresenter(PresentBox); }

// The flags hold separate fields: the low four bits choose the buttons, the next four the icon,
// and DefaultMsgBoxButton works out the default answer. kDataQuestion, for instance, gives the
// question icon with Yes and No, and No as the default.
int cQTPROMPTS::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(Q(caption));
  // The texts carry values from records and pages: shown as they are, never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(Q(text));
  switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  if (flags & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // Ties each Qt button to the answer callers expect; the same list fills the box, finds the
  // default and translates the result.
  struct sBUTTON {
    QMessageBox::StandardButton button;
    int answer;
  };
  std::vector<sBUTTON> buttons;
  switch (flags & 0xF) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
      buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    // An unknown button code also gets a lone OK, so that the box can be closed.
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
  }
  QMessageBox::StandardButtons set;
  for (const sBUTTON& b : buttons) set |= b.button;
  box.setStandardButtons(set);
  const int defaultAnswer = DefaultMsgBoxButton(flags);
  for (const sBUTTON& b : buttons) {
    if (b.answer == defaultAnswer) box.setDefaultButton(b.button);
  }
  // Runs an event loop of its own until the box closes, so timers and queued calls go on being
  // served while the question is open.
  const int pressed = box.exec();
  for (const sBUTTON& b : buttons) {
    if (b.button == pressed) return b.answer;
  }
  // Closed with Escape or the close box.
  return (flags & 0xF) == MB_OK ? IDOK : (flags & 0xF) == MB_YESNO ? IDNO : IDCANCEL;
}

namespace {
// The value is both the text offered at first and the result. Cancel leaves it as it was;
// confirming an empty field returns true with an empty value.
bool AskText(const std::string& caption, const std::string& prompt, std::string& value, QLineEdit::EchoMode echo) {
  bool ok = false;
  const QString text = QInputDialog::getText(QApplication::activeWindow(), Q(caption), Q(prompt), echo, Q(value), &ok);
  if (ok) value = text.toStdString();
  return ok;
}
}  // namespace

bool cQTPROMPTS::InputBox(const std::string& caption, const std::string& prompt, std::string& value) {
  return AskText(caption, prompt, value, QLineEdit::Normal);
}

bool cQTPROMPTS::PasswordBox(const std::string& caption, const std::string& prompt, std::string& value) {
  return AskText(caption, prompt, value, QLineEdit::Password);
}

int cQTPROMPTS::SelectValue(const std::string& caption, const std::vector<std::string>& choices,
                             const std::string& current) {
  QStringList items;
  // The first choice is marked when current is empty or not among the choices.
  int at = 0;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    items << Q(choices[i]);
    if (!current.empty() && choices[i] == current) at = static_cast<int>(i);
  }
  bool ok = false;
  // The false makes the list read-only, so the text returned on OK is one of the choices.
  const QString chosen = QInputDialog::getItem(QApplication::activeWindow(), Q(caption), Q(caption), items, at, false, &ok);
  // The dialog gives back a text, not a position, so the index is searched for and the choices
  // should differ from one another. With an empty list the search finds nothing and gives -1, as a
  // cancel does.
  return ok ? static_cast<int>(items.indexOf(chosen)) : -1;
}

bool cQTPROMPTS::OpenFileName(const std::string& title, const std::string& filter, std::string& path) {
  // The incoming path sets where the dialog starts. An empty result means cancelled, and the path
  // then keeps its value.
  const QString chosen = QFileDialog::getOpenFileName(QApplication::activeWindow(), Q(title), Q(path), Q(filter));
  if (chosen.isEmpty()) return false;
  path = chosen.toStdString();
  return true;
}

bool cQTPROMPTS::SaveFileName(const std::string& title, const std::string& filter, std::string& path) {
  // Qt itself asks before an existing file is chosen, so a returned path may name a file the
  // operator has agreed to replace.
  const QString chosen = QFileDialog::getSaveFileName(QApplication::activeWindow(), Q(title), Q(path), Q(filter));
  if (chosen.isEmpty()) return false;
  path = chosen.toStdString();
  return true;
}

bool cQTPROMPTS::BrowseFolder(const std::string& title, std::string& folder) {
  const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), Q(title), Q(folder),
                                                           QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return false;
  folder = chosen.toStdString();
  return true;
}

void cQTPROMPTS::Beep() { QApplication::beep(); }
