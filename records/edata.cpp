#include "records/edata.h"

#include <cmath>
#include <cstdio>

#include "foundation/string_helpers.h"

cEDATA::cEDATA(int sourceIndex) : SrcIndex(sourceIndex), fields(std::string_view(), ";", kEdataFields) {}

const std::string& cEDATA::pos(int n) const { return fields.Item(n - 1); }

void cEDATA::setPos(int n, std::string value) {
  if (n >= 1 && n <= fields.Count()) fields.Item(n - 1) = std::move(value);
}

void cEDATA::SetLine(std::string_view line, std::string_view delimiters) {
  fields.Split(line, delimiters, kEdataFields);
}

namespace {

void NormalizeAfm(std::string& afm, bool reset9) {
  if (afm.size() > 2 && afm[0] == 'E' && afm[1] == 'L' && afm[2] >= '0' && afm[2] <= '9') afm.erase(0, 2);
  if (!reset9) return;
  if (!afm.empty() && afm.size() < 9) afm.insert(0, 9 - afm.size(), '0');
  while (afm.size() > 9 && afm[0] == '0') afm.erase(0, 1);
}

}  // namespace

void cEDATA::Normalize() {
  const bool reset9 = GetImportSource(SrcIndex).MyResetAfm9;
  for (int n = 1; n <= 2; ++n) {
    std::string afm = pos(n);
    NormalizeAfm(afm, reset9);
    setPos(n, std::move(afm));
  }
  for (int n = 12; n <= 21; ++n)
    if (!pos(n).empty()) setPos(n, Money(std::fabs(StrToFloatDot(pos(n)))));
}

const MYIMPORTSRC& GetImportSource(int index) {
  static const MYIMPORTSRC defaults;
  if (index < 0 || index >= static_cast<int>(MyGlobal.ImportSources.size())) return defaults;
  return MyGlobal.ImportSources[static_cast<std::size_t>(index)];
}

std::string Money(double value) { return FloatToStrDot(value, 2); }
