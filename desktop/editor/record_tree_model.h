#pragma once
// The Qt view's model over a record tree of records/record_tree: the tree is the one node model, this
// only presents it (caption as text, image index as icon and as kImageRole). Call Reset() after the tree
// was rebuilt or changed.
#include <QAbstractItemModel>

#include "records/record_tree.h"

class cRECORDTREEMODEL : public QAbstractItemModel {
 public:
  static constexpr int kImageRole = Qt::UserRole + 1;

  explicit cRECORDTREEMODEL(cRECORDTREE& tree, QObject* parent = nullptr) : QAbstractItemModel(parent), tree_(tree) {}

  void Reset() {
    beginResetModel();
    endResetModel();
  }
  cRECORDTREENODE* Node(const QModelIndex& index) const {
    return index.isValid() ? static_cast<cRECORDTREENODE*>(index.internalPointer()) : nullptr;
  }
  QModelIndex IndexOf(const cRECORDTREENODE* node) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& = QModelIndex()) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  cRECORDTREE& tree_;
};
