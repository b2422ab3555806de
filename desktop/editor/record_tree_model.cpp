/*
 * Presents the record tree to Qt views without copying its nodes: an index carries the node's
 * address, and Node() reads it back for the parent, row count and data lookups. Root nodes sit
 * under the invalid index. An address goes stale once its node is freed, so views must be reset
 * after the tree is rebuilt.
 */
#include "desktop/editor/record_tree_model.h"

#include <QApplication>
#include <QStyle>

QModelIndex cRECORDTREEMODEL::IndexOf(const cRECORDTREENODE* node) const {
  const int row = tree_.IndexOf(node);
  // A negative row from the tree becomes an invalid index.
  return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<cRECORDTREENODE*>(node));
}

QModelIndex cRECORDTREEMODEL::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (const cRECORDTREENODE* p = Node(parent)) {
    if (row >= static_cast<int>(p->children.size())) return {};
    return createIndex(row, 0, p->children[row].get());
  }
  if (row >= static_cast<int>(tree_.RootCount())) return {};
  return createIndex(row, 0, tree_.Root(row));
}

QModelIndex cRECORDTREEMODEL::parent(const QModelIndex& child) const {
  const cRECORDTREENODE* node = Node(child);
  return node && node->parent ? IndexOf(node->parent) : QModelIndex();
}

int cRECORDTREEMODEL::rowCount(const QModelIndex& parent) const {
  // By Qt's convention children hang under column 0 alone.
  if (parent.column() > 0) return 0;
  if (const cRECORDTREENODE* p = Node(parent)) return static_cast<int>(p->children.size());
  return static_cast<int>(tree_.RootCount());
}

QVariant cRECORDTREEMODEL::data(const QModelIndex& index, int role) const {
  const cRECORDTREENODE* node = Node(index);
  if (!node) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(node->caption);
    case kImageRole:
      return node->image;
    case Qt::DecorationRole: {
      static const QStyle::StandardPixmap kIcons[] = {QStyle::SP_DirIcon, QStyle::SP_FileDialogDetailedView,
                                                      QStyle::SP_FileIcon, QStyle::SP_ArrowRight};
      // The icon table has four entries, so an image outside 0 to 3 shows no icon.
      if (node->image < 0 || node->image > 3) return {};
      return QApplication::style()->standardIcon(kIcons[node->image]);
    }
    default:
      return {};
  }
}
