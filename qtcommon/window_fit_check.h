#pragma once
// The check of a window as a user sees it: every button, label, tab, group title, menu-bar item, tool-bar
// button, column title and a grid's fixed captions show their texts whole (the text's width by the font's metrics against the room it
// has), and the window's minimum size fits the screen. Tests of the windows use it on real widgets.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QQuickWidget>
#include <QSet>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <string>
#include <vector>

namespace windowfit {

inline QString Plain(QString text) {
  // A mnemonic's '&' takes no room; "&&" shows one '&'.
  text.replace("&&", "\x01");
  text.remove('&');
  text.replace("\x01", "&");
  return text;
}

inline std::string Where(const QWidget* w) {
  std::string name = w->objectName().toStdString();
  if (name.empty()) name = w->metaObject()->className();
  return name;
}

inline int TextWidth(const QFont& font, const QString& text) {
  const QFontMetrics fm(font);
  int widest = 0;
  for (const QString& line : Plain(text).split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
  return widest;
}

// True when w is on screen inside its window: shown, and not scrolled or clipped away entirely by the
// widgets it lies in (its own children may cover it: a view's viewport does).
inline bool Showing(const QWidget* w) {
  if (!w->isVisible()) return false;
  QRect r = w->rect();
  for (const QWidget* p = w; !p->isWindow(); p = p->parentWidget()) {
    r.translate(p->pos());
    r &= p->parentWidget()->rect();
    if (r.isEmpty()) return false;
  }
  return true;
}

inline void CheckButton(const QAbstractButton* b, std::vector<std::string>& faults) {
  const QString text = b->text();
  if (text.isEmpty()) return;
  if (auto* tool = qobject_cast<const QToolButton*>(b)) {
    if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly) return;
    if (tool->toolButtonStyle() == Qt::ToolButtonFollowStyle && !tool->icon().isNull()) return;
  }
  int room = 0;
  if (auto* push = qobject_cast<const QPushButton*>(b)) {
    QStyleOptionButton opt;
    opt.initFrom(push);
    opt.text = text;
    opt.icon = push->icon();
    opt.iconSize = push->iconSize();
    opt.features = push->isFlat() ? QStyleOptionButton::Flat : QStyleOptionButton::None;
    if (push->menu()) opt.features |= QStyleOptionButton::HasMenu;
    room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, push).width();
    if (!push->icon().isNull()) room -= push->iconSize().width() + 4;
    if (push->menu()) room -= push->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, push);
  } else {
    // Check boxes, radio buttons and tool buttons size their hint from their content alone.
    room = b->width() - (b->sizeHint().width() - TextWidth(b->font(), text));
  }
  const int needed = TextWidth(b->font(), text);
  if (needed > room)
    faults.push_back(Where(b) + ": button text \"" + Plain(text).toStdString() + "\" needs " + std::to_string(needed) +
                     " px, has " + std::to_string(room));
}

inline void CheckLabel(const QLabel* l, std::vector<std::string>& faults) {
  const QString text = l->text();
  if (text.isEmpty() || !l->pixmap().isNull()) return;
  const QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
  QString shown = text;
  if (Qt::mightBeRichText(text) && l->textFormat() != Qt::PlainText) {
    QTextDocument doc;
    doc.setDefaultFont(l->font());
    doc.setHtml(text);
    shown = doc.toPlainText();
    if (l->wordWrap()) {
      doc.setTextWidth(room.width());
      if (doc.size().height() > room.height() + 2)
        faults.push_back(Where(l) + ": label \"" + shown.left(40).toStdString() + "\" needs " +
                         std::to_string(int(doc.size().height())) + " px of height, has " +
                         std::to_string(room.height()));
      return;
    }
    if (doc.idealWidth() - 2 * doc.documentMargin() > room.width() + 1)
      faults.push_back(Where(l) + ": label \"" + shown.left(40).toStdString() + "\" is cut");
    return;
  }
  if (shown.contains(QChar(0x2026)))
    faults.push_back(Where(l) + ": label shows an elided text \"" + shown.toStdString() + "\"");
  const QFontMetrics fm(l->font());
  if (l->wordWrap()) {
    const QRect need = fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap | l->alignment(), shown);
    if (need.height() > room.height() + 1 || need.width() > room.width() + 1)
      faults.push_back(Where(l) + ": wrapped label \"" + shown.left(40).toStdString() + "\" needs " +
                       std::to_string(need.width()) + "x" + std::to_string(need.height()) + ", has " +
                       std::to_string(room.width()) + "x" + std::to_string(room.height()));
    return;
  }
  const int needed = TextWidth(l->font(), shown);
  if (needed > room.width())
    faults.push_back(Where(l) + ": label \"" + Plain(shown).toStdString() + "\" needs " + std::to_string(needed) +
                     " px, has " + std::to_string(room.width()));
}

inline void CheckTabs(const QTabBar* bar, std::vector<std::string>& faults) {
  const int pad = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, bar) / 2;
  for (int i = 0; i < bar->count(); ++i) {
    if (!bar->isTabVisible(i)) continue;
    // Tabs on a side of their pages run their texts along the bar's height.
    const bool vertical = bar->shape() == QTabBar::RoundedWest || bar->shape() == QTabBar::RoundedEast ||
                          bar->shape() == QTabBar::TriangularWest || bar->shape() == QTabBar::TriangularEast;
    const QRect r = bar->tabRect(i);
    const int length = vertical ? r.height() : r.width();
    const QString text = bar->tabText(i);
    const int icon = bar->tabIcon(i).isNull() ? 0 : bar->iconSize().width() + 4;
    const int needed = TextWidth(bar->font(), text) + icon;
    const bool outside = vertical ? (r.bottom() > bar->height() || r.top() < 0) : (r.right() > bar->width() || r.left() < 0);
    if (needed > length - pad || outside)
      faults.push_back(Where(bar) + ": tab \"" + Plain(text).toStdString() + "\" needs " + std::to_string(needed) +
                       " px, has " + std::to_string(length - pad) + (outside ? " (scrolled off the bar)" : ""));
  }
}

inline void CheckGroupTitle(const QGroupBox* box, std::vector<std::string>& faults) {
  if (box->title().isEmpty()) return;
  QStyleOptionGroupBox opt;
  opt.initFrom(box);
  opt.text = box->title();
  opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  if (box->isCheckable()) opt.subControls |= QStyle::SC_GroupBoxCheckBox;
  const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
  const QRect check = box->isCheckable()
                          ? box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxCheckBox, box)
                          : QRect();
  const int needed = TextWidth(box->font(), box->title());
  const int room = std::min(label.right(), box->width() - 4) - std::max(label.left(), check.isNull() ? 0 : check.right());
  if (needed > room)
    faults.push_back(Where(box) + ": group title \"" + Plain(box->title()).toStdString() + "\" needs " +
                     std::to_string(needed) + " px, has " + std::to_string(room));
}

inline void CheckHeader(const QHeaderView* header, std::vector<std::string>& faults) {
  if (header->model() == nullptr || header->isHidden()) return;
  const Qt::Orientation o = header->orientation();
  const int count = o == Qt::Horizontal ? header->model()->columnCount(header->rootIndex())
                                        : header->model()->rowCount(header->rootIndex());
  const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  for (int section = 0; section < count; ++section) {
    if (header->isSectionHidden(section) || header->sectionSize(section) == 0) continue;
    const QString text = header->model()->headerData(section, o, Qt::DisplayRole).toString();
    if (text.isEmpty()) continue;
    QFont font = header->font();
    const QVariant f = header->model()->headerData(section, o, Qt::FontRole);
    if (f.isValid()) font = qvariant_cast<QFont>(f);
    int needed = TextWidth(font, text) + 2 * margin;
    if (header->isSortIndicatorShown() && header->sortIndicatorSection() == section)
      needed += header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + margin;
    int room = header->sectionSize(section);
    if (o == Qt::Vertical) room = header->width();
    if (needed > room)
      faults.push_back(Where(header->parentWidget()) + ": " + (o == Qt::Horizontal ? "column" : "row") + " title \"" +
                       text.toStdString() + "\" needs " + std::to_string(needed) + " px, has " + std::to_string(room));
  }
}

inline void CheckMenus(const QMenuBar* bar, std::vector<std::string>& faults, const QSize& screen) {
  for (QAction* a : bar->actions()) {
    if (!a->isVisible() || a->isSeparator()) continue;
    const QRect r = bar->actionGeometry(a);
    if (r.isEmpty() || r.right() > bar->width())
      faults.push_back("menu bar: \"" + Plain(a->text()).toStdString() + "\" does not fit the bar");
    std::vector<QMenu*> menus;
    if (a->menu()) menus.push_back(a->menu());
    while (!menus.empty()) {
      QMenu* m = menus.back();
      menus.pop_back();
      m->ensurePolished();
      if (m->sizeHint().width() > screen.width() || m->sizeHint().height() > screen.height())
        faults.push_back("menu \"" + Plain(m->title()).toStdString() + "\" is larger than the screen");
      for (QAction* item : m->actions())
        if (item->menu()) menus.push_back(item->menu());
    }
  }
}

inline void CheckToolBar(const QToolBar* bar, std::vector<std::string>& faults) {
  for (QAction* a : bar->actions()) {
    if (!a->isVisible() || a->isSeparator()) continue;
    QWidget* w = bar->widgetForAction(a);
    if (w != nullptr && !w->isVisible())
      faults.push_back(Where(bar) + ": \"" + Plain(a->text()).toStdString() + "\" is hidden behind the tool bar's end");
  }
}

// Cells of the named columns that show their text elided in the rows on screen.
inline void CheckWholeCells(const QAbstractItemView* view, const std::vector<int>& columns,
                            std::vector<std::string>& faults) {
  const QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  const QFontMetrics fm(view->font());
  const int pad = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
  for (int row = 0; row < model->rowCount(); ++row) {
    for (int column : columns) {
      const QModelIndex index = model->index(row, column);
      const QRect r = view->visualRect(index);
      if (!r.intersects(view->viewport()->rect())) continue;
      const QString text = index.data().toString();
      const int icon = index.data(Qt::DecorationRole).isValid() ? view->iconSize().width() + 4 : 0;
      const int needed = fm.horizontalAdvance(text) + pad + icon;
      if (needed > r.width())
        faults.push_back(Where(view) + ": cell \"" + text.toStdString() + "\" (column " + std::to_string(column) +
                         ") needs " + std::to_string(needed) + " px, has " + std::to_string(r.width()));
    }
  }
}

// A grid's fixed captions (cells the user cannot edit, such as the keys of a key/value list) are labels:
// those in the rows on screen must show whole.
inline void CheckFixedCells(const QTableWidget* grid, std::vector<std::string>& faults) {
  // An item view draws a cell's text inside a margin on either side.
  const int pad = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
  for (int row = 0; row < grid->rowCount(); ++row) {
    for (int column = 0; column < grid->columnCount(); ++column) {
      const QTableWidgetItem* item = grid->item(row, column);
      if (item == nullptr || (item->flags() & Qt::ItemIsEditable) || item->text().isEmpty()) continue;
      const QRect r = grid->visualItemRect(item);
      if (!r.intersects(grid->viewport()->rect()) || grid->isColumnHidden(column)) continue;
      const int needed = QFontMetrics(item->font()).horizontalAdvance(item->text()) + pad;
      if (needed > r.width())
        faults.push_back(Where(grid) + ": caption \"" + item->text().toStdString() + "\" needs " +
                         std::to_string(needed) + " px, has " + std::to_string(r.width()));
    }
  }
}

// Every fault of window: cut texts of the widgets on screen, a minimum size above limit.
inline std::vector<std::string> WindowFaults(QWidget* window, const QSize& limit) {
  std::vector<std::string> faults;
  QSize minimum = window->minimumSize();
  if (window->layout() != nullptr) minimum = minimum.expandedTo(window->layout()->totalMinimumSize());
  else minimum = minimum.expandedTo(window->minimumSizeHint());
  if (minimum.width() > limit.width() || minimum.height() > limit.height())
    faults.push_back("minimum size " + std::to_string(minimum.width()) + "x" + std::to_string(minimum.height()) +
                     " exceeds " + std::to_string(limit.width()) + "x" + std::to_string(limit.height()));
  if (window->width() > limit.width() || window->height() > limit.height())
    faults.push_back("default size " + std::to_string(window->width()) + "x" + std::to_string(window->height()) +
                     " exceeds " + std::to_string(limit.width()) + "x" + std::to_string(limit.height()));
  if (auto* main = qobject_cast<QMainWindow*>(window); main != nullptr && main->menuWidget() != nullptr) {
    if (auto* bar = qobject_cast<QMenuBar*>(main->menuWidget())) CheckMenus(bar, faults, limit);
  }
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!Showing(w) || w->window() != window) continue;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) CheckButton(b, faults);
    else if (auto* l = qobject_cast<QLabel*>(w)) CheckLabel(l, faults);
    else if (auto* t = qobject_cast<QTabBar*>(w)) CheckTabs(t, faults);
    else if (auto* h = qobject_cast<QHeaderView*>(w)) CheckHeader(h, faults);
    else if (auto* tb = qobject_cast<QToolBar*>(w)) CheckToolBar(tb, faults);
    if (auto* g = qobject_cast<QGroupBox*>(w)) CheckGroupTitle(g, faults);
    if (auto* grid = qobject_cast<QTableWidget*>(w)) CheckFixedCells(grid, faults);
  }
  return faults;
}

// The window as its user sees it, as a PNG (256 colours keep it small).
// The picture's file on the platform the test runs on: the same test runs offscreen and on an X server
// at once, so the X server's pictures go to an "xcb" folder beside, and neither overwrites the other.
inline std::string PicturePath(const std::string& path) {
  if (QGuiApplication::platformName() != "xcb") return path;
  const std::size_t slash = path.rfind('/');
  const std::string folder = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/xcb";
  QDir().mkpath(QString::fromStdString(folder));
  return folder + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// The window as drawn. A web page draws on a surface of its own that a widget grab leaves blank: each page
// on screen is grabbed from that surface and drawn over its place.
inline QImage WindowImage(QWidget* window) {
  QImage image = window->grab().toImage();
  QPainter painter(&image);
  for (QQuickWidget* surface : window->findChildren<QQuickWidget*>()) {
    if (!Showing(surface) || surface->window() != window) continue;
    painter.drawImage(surface->mapTo(window, QPoint(0, 0)), surface->grabFramebuffer());
  }
  return image;
}

// Whether every page on screen in the window has been painted: the browser paints in a process of its own,
// some time after its load ended (seconds on a loaded machine), and until then its surface is one colour.
inline bool PagesDrawn(QWidget* window) {
  for (QQuickWidget* surface : window->findChildren<QQuickWidget*>()) {
    if (!Showing(surface) || surface->window() != window) continue;
    const QImage image = surface->grabFramebuffer();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() < 3; y += 2)
      for (int x = 0; x < image.width() && colours.size() < 3; x += 2) colours.insert(image.pixel(x, y));
    if (colours.size() < 3) return false;
  }
  return true;
}

// Serves events until the window's pages are painted or timeoutMs has passed; whether they were.
inline bool WaitUntilPagesDrawn(QWidget* window, int timeoutMs = 60000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!PagesDrawn(window)) {
    if (deadline.hasExpired()) return false;
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// A picture left by an earlier run is removed first, so that a test that looks at the file after this call
// looks at what it drew itself (at PicturePath(path)), never at a file a run before it wrote.
inline bool SavePicture(QWidget* window, const std::string& path) {
  const QString file = QString::fromStdString(PicturePath(path));
  QFile::remove(file);
  return WindowImage(window).convertToFormat(QImage::Format_Indexed8).save(file, "PNG", 9);
}

}  // namespace windowfit
