/*
 * Sets a job's control bytes by code page; only CR and FF stay the same.
 */
#include "printconv/trans_info.h"

void cTRANSINFO::SetControlBytes(uint8_t codePage) {
  const bool ebcdic = codePage == kSelEbcdic;
  CR = 13;
  LF = ebcdic ? 37 : 10;
  TAB = ebcdic ? 5 : 9;
  BLANK = ebcdic ? 64 : 32;
  FF = 12;
  NL = ebcdic ? 21 : 10;
  RS = ebcdic ? 30 : 10;
}
