/*
 * Pixel arithmetic that keeps a ruler inside its page, snaps it to text lines and names its
 * position.
 */
#include "desktop/editor/rulers.h"

#include <algorithm>

// The outer max wins when size exceeds extent, giving 0.
int ClampRuler(int pos, int size, int extent) { return std::max(0, std::min(pos, extent - size)); }

int SnapToLine(int top, int lineHeight) { return lineHeight > 0 ? top / lineHeight * lineHeight : top; }

std::string RulerLabel(int lineHeight, double charWidth, int lineTop, int columnLeft, int firstLine) {
  if (lineHeight == 0 || charWidth == 0) return "...";
  return std::to_string(lineTop / lineHeight + firstLine + 1) + ", " +
         std::to_string(static_cast<int>(columnLeft / charWidth) + 1);
}
