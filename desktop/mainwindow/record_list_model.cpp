/*
 * Serves the rows of the shared list state to Qt views without keeping any copy. A view asks
 * rowCount and data, which read RecList at that moment and pass the row to RecListCellText,
 * RecordIcon or IsRefused according to the role. Because the model cannot notice changes to
 * RecList itself, Reset must follow a replacement of the list and RowsChanged an update of rows in
 * place.
 */
#include "desktop/mainwindow/record_list_model.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPixmap>

#include "desktop/mainwindow/record_list_state.h"
#include "foundation/environ.h"

cRECORDLISTMODEL::cRECORDLISTMODEL(cRECORDLISTSTATE& state, bool canList, QObject* parent)
    : QAbstractTableModel(parent), state_(state), canList_(canList) {}

int cRECORDLISTMODEL::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so a valid parent gives 0.
  return parent.isValid() ? 0 : static_cast<int>(state_.RecList.size());
}

int cRECORDLISTMODEL::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kRecListColumns; }

QVariant cRECORDLISTMODEL::data(const QModelIndex& index, int role) const {
  // An index can outlast the list it was made for, so the row is checked against the current size
  // before RecList is read.
  if (!index.isValid() || index.row() >= static_cast<int>(state_.RecList.size())) return {};
  const cMYRECLIST& row = state_.RecList[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(RecListCellText(row, index.column(), Env().StationId));
    case Qt::DecorationRole:
      if (index.column() == 0) return DocIcon(RecordIcon(row, canList_ ? 1 : state_.OwnOther));
      return {};
    case Qt::ForegroundRole:
      // Column 3 is the mark column, where MarkText puts the refusal text; the number must follow
      // kRecListColumnTable.
      if (index.column() == 3 && IsRefused(row)) return QColor(Qt::red);
      return {};
    case Qt::TextAlignmentRole:
      if (kRecListColumnTable[index.column()].rightAlign) return int(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default:
      return {};
  }
}

QVariant cRECORDLISTMODEL::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kRecListColumns) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return QString::fromUtf8(kRecListColumnTable[section].header);
}

// The pair of calls makes attached views drop their indexes and selection and ask for the row
// count again.
void cRECORDLISTMODEL::Reset() {
  beginResetModel();
  endResetModel();
}

void cRECORDLISTMODEL::RowsChanged(int first, int last) {
  if (first > last || rowCount() == 0) return;
  // The last row is clamped to the list: with 100 rows, a range of 90 to 120 is announced as 90 to
  // 99.
  Q_EMIT dataChanged(index(first, 0), index(std::min(last, rowCount() - 1), kRecListColumns - 1));
}

const QIcon& cRECORDLISTMODEL::DocIcon(int index) {
  // Built once, on the first call, which must come after the GUI application exists because
  // QPixmap needs it.
  static const std::vector<QIcon> icons = [] {
    // A cancellation (2) is an ordinary record, not a fault: slate grey, where red would read as a problem.
    static const QColor kColors[] = {Qt::darkGreen, Qt::darkCyan, QColor(0x70, 0x80, 0x90), Qt::magenta, Qt::darkYellow,
                                     Qt::blue,      Qt::darkBlue, Qt::gray,     Qt::black,   Qt::black,
                                     Qt::green,     Qt::darkRed,  Qt::darkMagenta, Qt::red};
    std::vector<QIcon> made;
    for (const QColor& color : kColors) {
      QPixmap pixmap(12, 12);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      painter.setBrush(color);
      painter.setPen(Qt::NoPen);
      painter.drawRoundedRect(1, 1, 10, 10, 2, 2);
      // The icon being drawn is not in the vector yet, so the vector's size is its index. The pen
      // has to be set here, since lines drawn with NoPen would not appear.
      if (static_cast<int>(made.size()) == kRefusedIcon) {
        // Refused: red with a white cross.
        painter.setPen(QPen(Qt::white, 2));
        painter.drawLine(3, 3, 8, 8);
        painter.drawLine(8, 3, 3, 8);
      }
      made.emplace_back(pixmap);
    }
    return made;
  }();
  // An index outside the table gets this empty icon; being static, it can be returned by
  // reference.
  static const QIcon none;
  return index >= 0 && index < static_cast<int>(icons.size()) ? icons[index] : none;
}
