#pragma once
// The virtual model behind the record list (ListView1) and the cancellations list (ListView2): item i is
// row i of the state's RecList, drawn on request; nothing is copied. The ready column compares with this
// station's StationId as the settings give it at the time of drawing.
#include <QAbstractTableModel>
#include <QIcon>
#include <vector>

class cRECORDLISTSTATE;

class cRECORDLISTMODEL : public QAbstractTableModel {
 public:
  // canList: the cancellations list, whose icons always take the own side.
  cRECORDLISTMODEL(cRECORDLISTSTATE& state, bool canList, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // RecList was replaced.
  void Reset();
  // Rows first..last changed (their document fields were read).
  void RowsChanged(int first, int last);

  // The glyphs of the record icons by image index (coloured squares, one per index).
  static const QIcon& DocIcon(int index);

 private:
  cRECORDLISTSTATE& state_;
  bool canList_;
};
