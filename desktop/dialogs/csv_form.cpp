/*
 * Edits the list of CSV import profiles, one per tab, previews the chosen file and runs its
 * import. One set of controls serves all tabs: StoreControls writes it into the profile on show
 * and ShowCurrent loads another, with shown_ remembering whose values the controls hold. Edits
 * stay in memory until Save writes the whole list to the database, and the enabled state of the
 * Save button doubles as the mark for unsaved changes. Two flags hold signals back while code
 * changes the widgets: switching_ for the tabs and ready for the preview.
 */
#include "desktop/dialogs/csv_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QStyle>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <thread>

#include <unistd.h>

#include "data/sqlite3_wrapper.h"
#include "desktop/common/text_number.h"
#include "desktop/common/ui_prompts.h"
#include "desktop/dialogs/list_edit_form.h"
#include "foundation/system_helpers.h"
#include "platform/window_messages.h"

namespace {

QString U(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Returns the widget it was given, so creation, naming and assignment fit in one expression.
template <class T>
T* Named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

QPushButton* Btn(const char* name, const char* text, const char* hint = nullptr) {
  auto* b = Named(new QPushButton(QString::fromUtf8(text)), name);
  if (hint) b->setToolTip(QString::fromUtf8(hint));
  return b;
}

}  // namespace

TCsvForm::TCsvForm(QWidget* parent) : QDialog(parent) {
  setObjectName("CsvForm");
  setWindowTitle(QString::fromUtf8("Εισαγωγή Csv"));
  resize(709, 456);
  setMinimumWidth(458);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  auto* layout = new QVBoxLayout(this);
  TabControl1 = Named(new QTabBar, "TabControl1");
  TabControl1->addTab("Alpha");
  layout->addWidget(TabControl1);

  auto* top = new QHBoxLayout;
  // Each set of radio buttons sits in its own group box, because Qt makes radio buttons with the
  // same parent exclude one another. In a shared parent, choosing an encoding would clear the
  // origin.
  auto* origin = new QGroupBox(QString::fromUtf8("Προέλευση παραστατικών"));
  auto* originLayout = new QVBoxLayout(origin);
  RadioButtonOwn = Named(new QRadioButton(QString::fromUtf8("Ίδια έκδοση")), "RadioButtonOwn");
  RadioButtonOther = Named(new QRadioButton(QString::fromUtf8("Τρίτων")), "RadioButtonOther");
  RadioButtonOwn->setChecked(true);
  originLayout->addWidget(RadioButtonOwn);
  originLayout->addWidget(RadioButtonOther);
  top->addWidget(origin);
  auto* encoding = new QGroupBox(QString::fromUtf8("Κωδικοποίηση"));
  auto* encodingLayout = new QVBoxLayout(encoding);
  RadioButtonUtf8 = Named(new QRadioButton("Utf-8"), "RadioButtonUtf8");
  RadioButton928 = Named(new QRadioButton("Elot 928"), "RadioButton928");
  RadioButton437 = Named(new QRadioButton("OEM/DOS (437)"), "RadioButton437");
  RadioButtonUtf8->setChecked(true);
  for (QRadioButton* r : {RadioButtonUtf8, RadioButton928, RadioButton437}) encodingLayout->addWidget(r);
  top->addWidget(encoding);
  // "10.000" is ten thousand or ten as the source writes its numbers; a file that does not show it waits.
  auto* mark = new QGroupBox(QString::fromUtf8("Υποδιαστολή ποσών"));
  auto* markLayout = new QVBoxLayout(mark);
  RadioButtonMarkFile = Named(new QRadioButton(QString::fromUtf8("Όπως δείχνει το αρχείο")), "RadioButtonMarkFile");
  RadioButtonMarkComma = Named(new QRadioButton(QString::fromUtf8("Κόμμα (1.234,56)")), "RadioButtonMarkComma");
  RadioButtonMarkPoint = Named(new QRadioButton(QString::fromUtf8("Τελεία (1,234.56)")), "RadioButtonMarkPoint");
  RadioButtonMarkFile->setChecked(true);
  for (QRadioButton* r : {RadioButtonMarkFile, RadioButtonMarkComma, RadioButtonMarkPoint}) markLayout->addWidget(r);
  top->addWidget(mark);
  auto* fields = new QGridLayout;
  CheckBoxID = Named(new QCheckBox(QString::fromUtf8("Ταυτοποίηση")), "CheckBoxID");
  QFont bold = CheckBoxID->font();
  bold.setBold(true);
  CheckBoxID->setFont(bold);
  CheckBoxID->setChecked(true);
  EditAlias = Named(new QLineEdit, "EditAlias");
  EditDlm = Named(new QLineEdit(";"), "EditDlm");
  EditDlm->setMaxLength(1);
  // The text is a link so that the label reports clicks through linkActivated.
  Label4 = Named(new QLabel(QString::fromUtf8("<a href=\"#\">Πεδία (λίστα)</a>")), "Label4");
  EditField = Named(new QLineEdit, "EditField");
  EditField->setToolTip(QString::fromUtf8("Λίστα χωρισμένη με κόμμα ή άλλο διαχωριστικό"));
  ButtonMkList = Btn("ButtonMkList", "...");
  ButtonSTxt = Btn("ButtonSTxt", "S", "Εφαρμογή με βάση το S.TXT");
  ComboBoxHdr = Named(new QComboBox, "ComboBoxHdr");
  // The position in this list is the stored headerMode, so the order must not change: 0 is no
  // header, 1 automatic, 2 exclusion.
  ComboBoxHdr->addItems({QString::fromUtf8("Χωρίς επικεφαλίδα"), QString::fromUtf8("Αυτόματη"), QString::fromUtf8("Εξαίρεση")});
  EditFile = Named(new QLineEdit, "EditFile");
  ButtonOpenFile = Btn("ButtonOpenFile", "...");
  fields->addWidget(CheckBoxID, 0, 0);
  fields->addWidget(new QLabel(QString::fromUtf8("Ψευδώνυμο")), 1, 0);
  fields->addWidget(EditAlias, 1, 1, 1, 3);
  fields->addWidget(new QLabel(QString::fromUtf8("Διαχωριστικό")), 2, 0);
  fields->addWidget(EditDlm, 2, 1);
  fields->addWidget(ComboBoxHdr, 2, 2);
  fields->addWidget(Label4, 3, 0);
  fields->addWidget(EditField, 3, 1);
  fields->addWidget(ButtonMkList, 3, 2);
  fields->addWidget(ButtonSTxt, 3, 3);
  fields->addWidget(new QLabel(QString::fromUtf8("Αρχείο CSV")), 4, 0);
  fields->addWidget(EditFile, 4, 1, 1, 2);
  fields->addWidget(ButtonOpenFile, 4, 3);
  // The fields get the window's whole width under the two choices: beside them the list and the path
  // were too narrow to read.
  fields->setColumnStretch(1, 1);
  top->addStretch();
  layout->addLayout(top);
  layout->addLayout(fields);
  StaticText1 = Named(new QLabel(QString::fromUtf8("Υπόλοιπες παράμετροι: λαμβάνονται από την πηγή #1")), "StaticText1");
  layout->addWidget(StaticText1);
  ListView1 = Named(new QTreeWidget, "ListView1");
  ListView1->setRootIsDecorated(false);
  // There are no columns until a preview supplies them.
  ListView1->setColumnCount(0);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Without this the header sends no sectionClicked, and a column's field could not be picked by
  // clicking its caption.
  ListView1->header()->setSectionsClickable(true);
  layout->addWidget(ListView1, 1);

  auto* bottom = new QHBoxLayout;
  BitBtnAdd = Btn("BitBtnAdd", "+");
  BitBtnDel = Btn("BitBtnDel", "-");
  BitBtnSave = Btn("BitBtnSave", "Αποθήκευση", "Αποθήκευση στοιχείων χρήστη");
  BitBtnRef = Btn("BitBtnRef", "Ανανέωση");
  BitBtnView = Btn("BitBtnView", "Προβολή");
  LabelProgress = Named(new QLabel("..."), "LabelProgress");
  BitBtnOk = Btn("BitBtnOk", "Εντάξει");
  BitBtnOk->setDefault(true);
  BitBtnCan = Btn("BitBtnCan", "Άκυρο");
  for (QWidget* w : std::initializer_list<QWidget*>{BitBtnAdd, BitBtnDel, BitBtnSave, BitBtnRef, BitBtnView}) {
    bottom->addWidget(w);
  }
  bottom->addWidget(LabelProgress, 1);
  bottom->addWidget(BitBtnOk);
  bottom->addWidget(BitBtnCan);
  layout->addLayout(bottom);

  // Only marks the profile as changed. The radio buttons and the check box use clicked, which
  // setChecked does not send; the text boxes use textChanged, which setText does send, so
  // ShowCurrent has to restore the Save button.
  auto changed = [this] { BitBtnSave->setEnabled(true); };
  connect(RadioButtonOwn, &QRadioButton::clicked, this, changed);
  connect(RadioButtonOther, &QRadioButton::clicked, this, changed);
  connect(CheckBoxID, &QCheckBox::clicked, this, changed);
  connect(EditField, &QLineEdit::textChanged, this, changed);
  connect(EditFile, &QLineEdit::textChanged, this, changed);
  for (QRadioButton* r : {RadioButtonMarkFile, RadioButtonMarkComma, RadioButtonMarkPoint})
    connect(r, &QRadioButton::clicked, this, changed);
  // The encoding changes how the file's text is read, so the preview is built again at once, as it
  // is for the delimiter.
  for (QRadioButton* r : {RadioButtonUtf8, RadioButton928, RadioButton437}) {
    connect(r, &QRadioButton::clicked, this, [this] { SaveAndView(); });
  }
  connect(EditDlm, &QLineEdit::textChanged, this, [this] { SaveAndView(); });
  // Renames the tab while the user types; the profile itself gets the alias at the next
  // StoreControls.
  connect(EditAlias, &QLineEdit::textChanged, this, [this](const QString& text) {
    const int i = TabControl1->currentIndex();
    if (i >= 0) TabControl1->setTabText(i, U(CsvTabCaption(i, S(text))));
    BitBtnSave->setEnabled(true);
  });
  connect(Label4, &QLabel::linkActivated, this, [this] { Label4Click(); });
  connect(ButtonMkList, &QPushButton::clicked, this, [this] { ButtonMkListClick(); });
  connect(ButtonSTxt, &QPushButton::clicked, this, [this] { ButtonSTxtClick(); });
  connect(ButtonOpenFile, &QPushButton::clicked, this, [this] { ButtonOpenFileClick(); });
  connect(ListView1->header(), &QHeaderView::sectionClicked, this, [this](int c) { ListView1ColumnClick(c); });
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ListView1DblClick(); });
  connect(BitBtnAdd, &QPushButton::clicked, this, [this] { BitBtnAddClick(); });
  connect(BitBtnDel, &QPushButton::clicked, this, [this] { BitBtnDelClick(); });
  connect(BitBtnSave, &QPushButton::clicked, this, [this] { BitBtnSaveClick(); });
  connect(BitBtnRef, &QPushButton::clicked, this, [this] { RefreshData(); });
  connect(BitBtnView, &QPushButton::clicked, this, [this] { BitBtnViewClick(); });
  connect(BitBtnOk, &QPushButton::clicked, this, [this] { BitBtnOkClick(); });
  connect(BitBtnCan, &QPushButton::clicked, this, [this] { reject(); });
  // By now the tab bar already points to the new tab, so StoreControls goes by shown_ and still
  // writes to the one being left. ShowCurrent must come second, as it overwrites the controls.
  connect(TabControl1, &QTabBar::currentChanged, this, [this](int) {
    if (switching_) return;
    StoreControls();
    ShowCurrent();
  });
}

// The profiles are read here and not in the constructor, so the form starts from the stored ones
// when it is shown.
void TCsvForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RefreshData();
}

// Cancel, Escape and the window's close button all arrive here in a QDialog, so the question about
// unsaved changes covers each of them.
void TCsvForm::reject() {
  if (FormClose()) QDialog::reject();
}

// True means the form may close: either nothing is unsaved or the user agreed to lose it.
bool TCsvForm::FormClose() {
  if (!BitBtnSave->isEnabled()) return true;
  return ShowMsgBox("Υπάρχουν μεταβολές που δεν σώθηκαν!\r\nΣυνέχεια;", kDataQuestion) == IDYES;
}

// The current tab as an index into profiles, or -1 when there is no such profile, for example
// after a failed first read.
int TCsvForm::Current() const {
  const int i = TabControl1->currentIndex();
  return i >= 0 && i < static_cast<int>(profiles.size()) ? i : -1;
}

// Copies the controls into the profile they were loaded from, which during a tab change is not the
// current one. Does nothing while shown_ names no profile.
void TCsvForm::StoreControls() {
  if (shown_ < 0 || shown_ >= static_cast<int>(profiles.size())) return;
  cCSVPARAM& p = profiles[static_cast<std::size_t>(shown_)];
  p.alias = S(EditAlias->text());
  if (RadioButtonOwn->isChecked()) p.ownOther = 1;
  else if (RadioButtonOther->isChecked()) p.ownOther = 2;
  p.identification = CheckBoxID->isChecked() ? 1 : 0;
  if (RadioButtonUtf8->isChecked()) p.encoding = 0;
  else if (RadioButton928->isChecked()) p.encoding = 1;
  else if (RadioButton437->isChecked()) p.encoding = 2;
  // 0 stands for letting the file show its decimal mark; otherwise the mark itself is stored.
  p.decimalMark = RadioButtonMarkComma->isChecked() ? ',' : RadioButtonMarkPoint->isChecked() ? '.' : 0;
  const std::string dlm = S(EditDlm->text());
  // An emptied box counts as a semicolon, so the profile is not left without a delimiter.
  p.delimiter = dlm.empty() ? ';' : dlm[0];
  p.fieldList = S(EditField->text());
  p.headerMode = ComboBoxHdr->currentIndex();
  p.file = S(EditFile->text());
}

// Loads the current profile into the controls, the reverse of StoreControls. Values outside the
// known ones fall back to the first choice: an encoding of 5 shows as Utf-8 and a headerMode of 7
// as no header. The old preview is cleared, since it belongs to another profile.
void TCsvForm::ShowCurrent() {
  const int i = Current();
  shown_ = i;
  if (i < 0) return;
  const cCSVPARAM& p = profiles[static_cast<std::size_t>(i)];
  // Setting the delimiter sends textChanged, which asks for a preview. With ready off,
  // BitBtnViewClick returns before its StoreControls, which would otherwise write half-loaded
  // controls over the profile.
  ready = false;
  // Filling the text boxes enables Save through their signals, although the user changed nothing;
  // the earlier state is put back at the end.
  const bool saveState = BitBtnSave->isEnabled();
  (p.ownOther == 2 ? RadioButtonOther : RadioButtonOwn)->setChecked(true);
  CheckBoxID->setChecked(p.identification != 0);
  EditAlias->setText(U(p.alias));
  (p.encoding == 1 ? RadioButton928 : p.encoding == 2 ? RadioButton437 : RadioButtonUtf8)->setChecked(true);
  (p.decimalMark == ',' ? RadioButtonMarkComma : p.decimalMark == '.' ? RadioButtonMarkPoint : RadioButtonMarkFile)
      ->setChecked(true);
  EditDlm->setText(QString(QChar(p.delimiter)));
  EditField->setText(U(p.fieldList));
  ComboBoxHdr->setCurrentIndex(p.headerMode >= 0 && p.headerMode <= 2 ? p.headerMode : 0);
  EditFile->setText(U(p.file));
  ListView1->clear();
  ready = true;
  BitBtnSave->setEnabled(saveState);
}

// Captions depend on the position as well as the alias, so they are all made again after a
// deletion shifts the tabs.
void TCsvForm::Recaption() {
  for (int i = 0; i < TabControl1->count() && i < static_cast<int>(profiles.size()); ++i) {
    TabControl1->setTabText(i, U(CsvTabCaption(i, profiles[static_cast<std::size_t>(i)].alias)));
  }
}

// Reads the stored profiles again and drops edits that were not saved. The tab bar is cut down to
// one tab first, then grown to match the list: three profiles add two tabs.
void TCsvForm::RefreshData() {
  switching_ = true;
  if (TabControl1->count() == 0) TabControl1->addTab("1#");
  while (TabControl1->count() > 1) TabControl1->removeTab(1);
  switching_ = false;
  // The controls now belong to no profile, so StoreControls cannot write old values into the list
  // that is about to be read.
  shown_ = -1;
  if (!ReadCsvProfileData(profiles)) {
    ShowMsgBox("Δεν διαβάστηκαν τα προφίλ CSV!", kWarningBox);
    return;
  }
  // The form works on at least one profile; with nothing stored it starts with a default one.
  if (profiles.empty()) profiles.emplace_back();
  switching_ = true;
  for (std::size_t i = 1; i < profiles.size(); ++i) TabControl1->addTab("");
  Recaption();
  TabControl1->setCurrentIndex(0);
  switching_ = false;
  ShowCurrent();
  BitBtnSave->setEnabled(false);
}

// Saves nothing itself: it enables the Save button and builds the preview again.
void TCsvForm::SaveAndView() {
  BitBtnSave->setEnabled(true);
  BitBtnViewClick();
}

// The controls are stored first, since ShowCurrent then replaces them with the new profile's
// values. The alias is the new count: added to two profiles, it becomes "3".
void TCsvForm::BitBtnAddClick() {
  StoreControls();
  cCSVPARAM p;
  p.alias = std::to_string(profiles.size() + 1);
  profiles.push_back(p);
  const bool saveState = BitBtnSave->isEnabled();
  // Both tab calls can change the current tab; the flag keeps that from storing and loading in
  // between, and ShowCurrent is called once afterwards.
  switching_ = true;
  TabControl1->addTab(U(CsvTabCaption(static_cast<int>(profiles.size()) - 1, p.alias)));
  TabControl1->setCurrentIndex(TabControl1->count() - 1);
  switching_ = false;
  ShowCurrent();
  BitBtnSave->setEnabled(saveState);
}

// The last remaining profile cannot be deleted. An empty question means there is nothing to
// confirm.
void TCsvForm::BitBtnDelClick() {
  if (profiles.size() < 2) return;
  const int i = Current();
  if (i < 0) return;
  // A source names its profile by position: every later profile moves up one.
  const std::string question = CsvProfileDeleteQuestion(i);
  if (!question.empty() && ShowMsgBox(question, kDataQuestion) != IDYES) return;
  // With signals on, removing the tab would store the deleted profile's controls at the same
  // index, where the next profile has just moved. Deleting index 1 of three puts the old index 2
  // there.
  switching_ = true;
  profiles.erase(profiles.begin() + i);
  TabControl1->removeTab(i);
  switching_ = false;
  Recaption();
  ShowCurrent();
  BitBtnSave->setEnabled(true);
}

// Writes the whole list, not just the tab on show. After a database error Save stays enabled, so
// the user can try again and is still warned on closing.
void TCsvForm::BitBtnSaveClick() {
  StoreControls();
  try {
    cMYSQLITE3 db;
    SaveCsvProfiles(db, profiles);
  } catch (const std::exception& e) {
    ShowMsgBox(std::string("Σφάλμα βάσης δεδομένων: ") + e.what(), kWarningBox);
    return;
  }
  BitBtnSave->setEnabled(false);
}

// The preview uses the profile as the controls describe it now, saved or not, so the controls are
// stored first.
void TCsvForm::BitBtnViewClick() {
  if (!ready) return;
  StoreControls();
  const int i = Current();
  if (i < 0) return;
  const cCSVPARAM& p = profiles[static_cast<std::size_t>(i)];
  ListView1->clear();
  LabelProgress->setText("...");
  sCSVPREVIEW preview;
  const ePREVIEW result = BuildCsvPreview(p, preview);
  // With no file the list just stays empty, without a message.
  if (result == ePREVIEW::NoFile) return;
  if (result == ePREVIEW::CannotOpen) {
    ShowMsgBox("Δεν μπόρεσα να ανοίξω το αρχείο: " + p.file, kWarningBox);
    return;
  }
  QStringList captions;
  for (const std::string& c : preview.columns) captions << U(c);
  ListView1->setColumnCount(static_cast<int>(captions.size()));
  ListView1->setHeaderLabels(captions);
  const QIcon images[] = {style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                          style()->standardIcon(QStyle::SP_FileIcon)};
  for (const sCSVPREVIEW::sROW& row : preview.rows) {
    QStringList cells;
    for (const std::string& c : row.cells) cells << U(c);
    auto* item = new QTreeWidgetItem(ListView1, cells);
    item->setIcon(0, images[row.image == 0 ? 0 : 1]);
    // Keeps the row's image number as given; the icon only tells 0 from everything else.
    item->setData(0, Qt::UserRole, row.image);
  }
  LabelProgress->setText(U(CountText(static_cast<long long>(preview.rows.size()), "γραμμή", "γραμμές")));
}

// Runs the import with the current profile as edited, even if it was not saved, and leaves the
// form open with the counts in the progress label.
void TCsvForm::BitBtnOkClick() {
  StoreControls();
  const int i = Current();
  if (i < 0) return;
  // A copy, so the worker does not read the list that belongs to the form.
  const cCSVPARAM profile = profiles[static_cast<std::size_t>(i)];
  cCSVLOADCOUNTS counts;
  LabelProgress->setText("...");
  progressMessages = 0;
  // The loader waits for each progress message to be answered, so it runs on a worker while this
  // window (disabled meanwhile) answers them and shows the line it reached.
  platform::MessageWindow window;
  // The process id in the name keeps two running programs apart. If the window cannot be created,
  // the import still runs, without progress.
  const bool withProgress = window.Create("OstrelCsvImport" + std::to_string(::getpid()));
  std::unique_ptr<QSocketNotifier> notifier;
  if (withProgress) {
    window.SetHandler([this](const platform::WindowMessage& m) -> int64_t {
      if (m.message != platform::WM_APP + 1) return 0;
      ++progressMessages;
      LabelProgress->setText(U(m.text));
      return 0;
    });
    // Wakes the event loop when a message arrives on the window's descriptor. Declared after
    // window, the notifier is destroyed before it.
    notifier = std::make_unique<QSocketNotifier>(window.Fd(), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [&window] { window.ProcessMessages(0); });
  }
  const platform::WindowHandle handle = window.Handle();
  setEnabled(false);
  QEventLoop loop;
  bool done = false;
  std::thread worker([&] {
    done = StartCsvImport(profile, &counts, withProgress ? &handle : nullptr);
    // Queued, so that the quit waits in the event queue if the worker finishes before loop.exec()
    // has started; a direct call at that moment would be lost and the loop would not end.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // After the join the worker can no longer write done and counts, so they can be read without a
  // lock.
  worker.join();
  setEnabled(true);
  if (done) {
    LabelProgress->setText(U(CsvImportCountsText(counts)));
  }
}

void TCsvForm::ButtonSTxtClick() {
  EditField->setText(kSTxtFieldList);
  BitBtnSave->setEnabled(true);
}

// The list editor gets semicolons only: "A,B;C" goes in as "A;B;C". The field changes only when
// the dialog returns 1, which is QDialog's accepted result.
void TCsvForm::ButtonMkListClick() {
  std::string list = S(EditField->text());
  for (char& c : list) {
    if (c == ',') c = ';';
  }
  TListEditForm dialog(this);
  dialog.SetMode(7);
  dialog.LoadList(list);
  if (dialog.exec() != 1) return;
  EditField->setText(U(dialog.ResultText));
  BitBtnSave->setEnabled(true);
}

void TCsvForm::Label4Click() {
  ShowMsgBox("Πλήθος πεδίων: " + std::to_string(CountFieldListParts(S(EditField->text()))), kWarningBox);
}

// Assigns another import field to the clicked column, then rebuilds the whole field list from the
// captions so that the two agree. Setting EditField enables Save through its signal.
void TCsvForm::ListView1ColumnClick(int column) {
  if (ComboBoxHdr->currentIndex() == 1) {
    ShowMsgBox("Αυτόματη επικεφαλίδα: δεν αλλάζει!", kWarningBox);
    return;
  }
  const int count = ListView1->columnCount();
  if (column < 0 || column >= count) return;
  const std::string caption = S(ListView1->headerItem()->text(column));
  std::vector<cIKEYDESC> catalogue;
  GetImportFieldNames(catalogue);
  cIKEYDESC picked;
  // The caption has the form key, "#", description, so the part before "#" is the current key; a
  // caption without "#" is used whole. A cancelled pick changes nothing.
  if (!PickImportField(catalogue, caption.substr(0, caption.find('#')), picked)) return;
  ListView1->headerItem()->setText(column, U(picked.key + "# " + picked.desc));
  std::vector<std::string> captions;
  for (int c = 0; c < count; ++c) captions.push_back(S(ListView1->headerItem()->text(c)));
  EditField->setText(U(FieldListOfCaptions(captions)));
}

// Shows the chosen row as pairs of caption and value, one for each column, in the list dialog. Its
// result is ignored, so nothing is written back.
void TCsvForm::ListView1DblClick() {
  QTreeWidgetItem* row = ListView1->currentItem();
  if (row == nullptr) return Prompts().Beep();
  std::vector<std::string> names, values;
  for (int c = 0; c < ListView1->columnCount(); ++c) {
    names.push_back(S(ListView1->headerItem()->text(c)));
    values.push_back(S(row->text(c)));
  }
  TListEditForm dialog(this);
  dialog.SetMode(9);
  dialog.ShowFieldValues(names, values);
  dialog.exec();
}

// The picker starts from the path in the box, and a cancelled pick leaves that path as it is.
void TCsvForm::ButtonOpenFileClick() {
  std::string path = S(EditFile->text());
  if (!Prompts().OpenFileName("", "CSV (*.csv *.txt);;* (*)", path)) return;
  EditFile->setText(U(path));
  BitBtnSave->setEnabled(true);
}
