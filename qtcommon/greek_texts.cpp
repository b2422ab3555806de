/*
 * Serves Greek wording for Qt's built-in texts from a compiled-in table, so no translation file
 * has to be shipped or loaded. Once the translator is installed, Qt calls translate() for each
 * text it looks up. A known class context leads to a search in the hash that Texts() builds from
 * the table, and a miss hands the text back to Qt, which then shows its English source. Installing
 * and removing share two globals, the translator and the default locale found before it, and must
 * happen while the application object exists, because Qt keeps its list of translators there.
 */
#include "qtcommon/greek_texts.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <cstring>
#include <memory>

namespace {

// Qt's own texts, by the classes that show them in our windows; the same English text means the same
// thing in each of them.
const char* const kContexts[] = {"QPlatformTheme", "QDialogButtonBox", "QMessageBox", "QFileDialog",
                                 "QFileSystemModel", "QAbstractFileIconProvider", "QFileIconProvider",
                                 "QLineEdit", "QWidgetTextControl", "QInputDialog", "QErrorMessage",
                                 "RenderViewContextMenuQt"};

// Both strings are UTF-8 literals. The English one is the lookup key and must equal Qt's source
// text byte for byte, with its '&', dots and line breaks: "Copy" and "&Copy" are two separate
// entries.
struct sTEXT {
  const char* english;
  const char* greek;
};

// Where the English has %1, the Greek must keep it, since Qt puts the file name or suffix there
// after the translation. The '&' in a Greek text marks its own mnemonic letter and need not stand
// where the English one does. A text that is absent here simply stays English.
const sTEXT kTexts[] = {
    // Standard buttons.
    {"OK", "ΟΚ"},
    {"Save", "Αποθήκευση"},
    {"Save All", "Αποθήκευση όλων"},
    {"Open", "Άνοιγμα"},
    {"&Yes", "&Ναι"},
    {"Yes to &All", "Ναι σε ό&λα"},
    {"&No", "Ό&χι"},
    {"N&o to All", "Όχι σε όλ&α"},
    {"Abort", "Διακοπή"},
    {"Retry", "Επανάληψη"},
    {"Ignore", "Παράβλεψη"},
    {"Close", "Κλείσιμο"},
    {"Cancel", "Άκυρο"},
    {"Discard", "Απόρριψη"},
    {"Don't Save", "Χωρίς αποθήκευση"},
    {"Close without Saving", "Κλείσιμο χωρίς αποθήκευση"},
    {"Help", "Βοήθεια"},
    {"Apply", "Εφαρμογή"},
    {"Reset", "Επαναφορά"},
    {"Restore Defaults", "Προεπιλογές"},
    {"Show Details...", "Λεπτομέρειες..."},
    {"Hide Details...", "Απόκρυψη λεπτομερειών..."},
    {"&Show this message again", "&Να εμφανίζεται ξανά"},
    // File dialogs.
    {"Look in:", "Αναζήτηση σε:"},
    {"Back", "Πίσω"},
    {"Go back", "Πίσω"},
    {"Forward", "Εμπρός"},
    {"Go forward", "Εμπρός"},
    {"Parent Directory", "Γονικός φάκελος"},
    {"Go to the parent directory", "Μετάβαση στον γονικό φάκελο"},
    {"Create New Folder", "Νέος φάκελος"},
    {"Create a New Folder", "Δημιουργία νέου φακέλου"},
    {"List View", "Λίστα"},
    {"Change to list view mode", "Προβολή λίστας"},
    {"Detail View", "Λεπτομέρειες"},
    {"Change to detail view mode", "Προβολή λεπτομερειών"},
    {"Sidebar", "Θέσεις"},
    {"List of places and bookmarks", "Θέσεις και σελιδοδείκτες"},
    {"Files", "Αρχεία"},
    {"File name:", "Όνομα αρχείου:"},
    {"File &name:", "Ό&νομα αρχείου:"},
    {"Files of type:", "Αρχεία τύπου:"},
    {"Save As", "Αποθήκευση ως"},
    {"&Open", "Ά&νοιγμα"},
    {"&Save", "Αποθή&κευση"},
    {"&Choose", "Επι&λογή"},
    {"Find Directory", "Επιλογή φακέλου"},
    {"Directory:", "Φάκελος:"},
    {"&Rename", "Μετο&νομασία"},
    {"&Delete", "&Διαγραφή"},
    {"Show &hidden files", "Εμφάνιση &κρυφών αρχείων"},
    {"&New Folder", "&Νέος φάκελος"},
    {"New Folder", "Νέος φάκελος"},
    {"All files (*)", "Όλα τα αρχεία (*)"},
    {"Directories", "Φάκελοι"},
    {"Recent Places", "Πρόσφατες θέσεις"},
    {"%1 already exists.\nDo you want to replace it?", "Το %1 υπάρχει ήδη.\nΝα αντικατασταθεί;"},
    {"%1\nDirectory not found.\nPlease verify the correct directory name was given.",
     "%1\nΟ φάκελος δεν βρέθηκε.\nΕλέγξτε ότι δόθηκε σωστό όνομα φακέλου."},
    {"%1\nFile not found.\nPlease verify the correct file name was given.",
     "%1\nΤο αρχείο δεν βρέθηκε.\nΕλέγξτε ότι δόθηκε σωστό όνομα αρχείου."},
    {"Are you sure you want to delete '%1'?", "Να διαγραφεί το '%1';"},
    {"'%1' is write protected.\nDo you want to delete it anyway?",
     "Το '%1' προστατεύεται από εγγραφή.\nΝα διαγραφεί παρ' όλα αυτά;"},
    {"Could not delete directory.", "Ο φάκελος δεν διαγράφηκε."},
    {"Name", "Όνομα"},
    {"Size", "Μέγεθος"},
    {"Type", "Τύπος"},
    {"Kind", "Είδος"},
    {"Date Modified", "Τροποποιήθηκε"},
    {"My Computer", "Υπολογιστής"},
    {"Computer", "Υπολογιστής"},
    {"Folder", "Φάκελος"},
    {"File", "Αρχείο"},
    {"%1 File", "Αρχείο %1"},
    {"Drive", "Μονάδα δίσκου"},
    // The edit fields' context menus.
    {"&Undo", "&Αναίρεση"},
    {"&Redo", "Ακύρωση α&ναίρεσης"},
    {"Cu&t", "Α&ποκοπή"},
    {"&Copy", "Α&ντιγραφή"},
    {"Copy &Link Location", "Αντιγραφή &διεύθυνσης"},
    {"&Paste", "Ε&πικόλληση"},
    {"Delete", "Διαγραφή"},
    {"Select All", "Επιλογή όλων"},
    // The web pages' context menu (totals, statistics, the record's edit page).
    {"Back", "Πίσω"},
    {"Forward", "Εμπρός"},
    {"Reload", "Ανανέωση"},
    {"Cut", "Αποκοπή"},
    {"Copy", "Αντιγραφή"},
    {"Paste", "Επικόλληση"},
    {"Undo", "Αναίρεση"},
    {"Redo", "Ακύρωση αναίρεσης"},
    {"Select all", "Επιλογή όλων"},
    {"Paste and match style", "Επικόλληση χωρίς μορφοποίηση"},
    {"Open link in new window", "Άνοιγμα συνδέσμου σε νέο παράθυρο"},
    {"Open link in new tab", "Άνοιγμα συνδέσμου σε νέα καρτέλα"},
    {"Copy link address", "Αντιγραφή διεύθυνσης συνδέσμου"},
    {"Save link", "Αποθήκευση συνδέσμου"},
    {"Copy image", "Αντιγραφή εικόνας"},
    {"Copy image address", "Αντιγραφή διεύθυνσης εικόνας"},
    {"Save image", "Αποθήκευση εικόνας"},
    {"Save page", "Αποθήκευση σελίδας"},
    {"View page source", "Προβολή κώδικα σελίδας"},
    {"Inspect", "Επιθεώρηση"},
    {"Exit full screen", "Έξοδος από πλήρη οθόνη"},
};

// The hash is built on the first lookup and kept for the rest of the process; C++ makes that first
// build safe even when two threads ask at once.
const QHash<QByteArray, QString>& Texts() {
  static const QHash<QByteArray, QString> texts = [] {
    QHash<QByteArray, QString> map;
    // A later entry with the same English text replaces the earlier one. "Back" and "Forward"
    // stand in the table twice, under the file dialogs and under the web pages, so both entries
    // must carry the same Greek.
    for (const sTEXT& t : kTexts) map.insert(QByteArray(t.english), QString::fromUtf8(t.greek));
    return map;
  }();
  return texts;
}

// Owns the translator and doubles as the flag that the Greek texts are installed.
std::unique_ptr<cGREEKQTTEXTS> g_installed;
// Holds a meaningful value only while g_installed is set.
QLocale g_localeBefore;

}  // namespace

// The disambiguation and the plural count are ignored, so one English text has one Greek text in
// all the known contexts. For example, "Retry" asked by "QMessageBox" gives "Επανάληψη", while the
// same word asked by a class outside kContexts gives a null string.
QString cGREEKQTTEXTS::translate(const char* context, const char* sourceText, const char*, int) const {
  if (context == nullptr || sourceText == nullptr) return {};
  for (const char* known : kContexts) {
    // Contexts are compared by content, as the pointer comes from whichever library asks. For a
    // text not in the table, value() gives a null QString, which tells Qt to try its other
    // translators and then the source text; a non-null empty string would be shown as a blank.
    if (std::strcmp(context, known) == 0) return Texts().value(QByteArray(sourceText));
  }
  return {};
}

// A second call must stop at the check: it would otherwise save Greek as the locale to go back to.
void InstallGreekTexts() {
  if (g_installed) return;
  // A default-constructed QLocale is a copy of the current default, so it has to be taken before
  // setDefault changes that.
  g_localeBefore = QLocale();
  QLocale::setDefault(QLocale(QLocale::Greek, QLocale::Greece));
  g_installed = std::make_unique<cGREEKQTTEXTS>();
  // Qt keeps only the pointer and does not take ownership, which is why the object lives in
  // g_installed until RemoveGreekTexts.
  QCoreApplication::installTranslator(g_installed.get());
}

// Does nothing unless the texts are installed, so it may be called twice; afterwards
// InstallGreekTexts can be called again and saves the locale afresh.
void RemoveGreekTexts() {
  if (!g_installed) return;
  QLocale::setDefault(g_localeBefore);
  QCoreApplication::removeTranslator(g_installed.get());
  // Destroyed only after Qt has let go of it; the empty pointer also marks the texts as not
  // installed.
  g_installed.reset();
}
