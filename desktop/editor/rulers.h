#pragma once
// The two rulers over the sent-data page: one marks a column, one a line of the XML text. Plain
// arithmetic; the form moves the ruler widgets.
#include <string>

// A ruler dragged to pos stays inside the page: 0 .. extent - size.
int ClampRuler(int pos, int size, int extent);
// The line ruler, released, moves to the top of the line it is on.
int SnapToLine(int top, int lineHeight);
// "line, column" (both from 1) under the rulers; "..." while the text has not been laid out.
std::string RulerLabel(int lineHeight, double charWidth, int lineTop, int columnLeft, int firstLine);
