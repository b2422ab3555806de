#pragma once
// Re-reading a device record from its e-journal file: the record's properties are rebuilt in place, in
// one transaction, and the editor shows the rebuilt record.
#include <string>

struct sREIMPORT {
  bool replaced = false;
  std::string xml;      // the rebuilt record's XML when replaced
  std::string message;  // a refusal to show; empty after a beep or when the intake reported it itself
};

// rid and fhmKey of the record in the editor; opens a connection of its own.
sREIMPORT ReimportRecord(int rid, const std::string& fhmKey);
