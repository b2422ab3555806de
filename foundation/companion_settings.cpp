/*
 * Completes a loaded settings document with two folder settings and turns a printer profile into
 * key=value lines. The constructor works on the tree that its base class leaves in Root.
 * ToKeyValueText appends to the caller's vector through two small lambdas, one for texts and one
 * for numbers. The two parts share no state.
 */
#include "foundation/companion_settings.h"

#include <exception>

#include "foundation/environ.h"

cPARAM2::cPARAM2() : cPARAMBASE2(Env().SettingsFile, "Dunmark") {
  // Root is empty after malformed XML or a foreign root element, but a missing file still yields
  // one to fill.
  if (!Root) return;
  try {
    // Only the element's presence counts, so a child that exists but is empty keeps its empty
    // value.
    if (!Root.child("FirstTempDir")) XmlSetChildText(Root, "FirstTempDir", Env().PsTempDir);
    if (!Root.child("ClientSaveDir")) XmlSetChildText(Root, "ClientSaveDir", Env().ClientSaveDir);
  } catch (const std::exception& e) {
    // Root stays set here, so a non-empty ErrorText does not mean the document is absent.
    ErrorText = e.what();
  }
}

namespace {

// Works on its own copy and swaps character for character, so the length stays the same: "a\r\nb"
// becomes "a", two blanks, "b".
std::string OneLine(std::string value) {
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

}  // namespace

void cPRDATA::ToKeyValueText(std::vector<std::string>& out) const {
  auto text = [&out](const char* key, const std::string& value) {
    out.push_back(std::string(key) + "=" + OneLine(value));
  };
  // The int parameter turns flags into 0 or 1 and makes the signed char SrcCodePage print as
  // digits, not as a character.
  auto number = [&out](const char* key, int value) { out.push_back(std::string(key) + "=" + std::to_string(value)); };
  text("ToDoStr", ToDoStr);
  text("ToDoAlt", ToDoAlt);
  text("Eafdss", Eafdss);
  text("Eafdss2", Eafdss2);
  text("EafdssFhm", EafdssFhm);
  text("Location", Location);
  text("EnterFormat", EnterFormat);
  text("ExitFormat", ExitFormat);
  text("QRFormat", QRFormat);
  text("SigByteLocation", SigByteLocation);
  text("PgHeader", PgHeader);
  text("PgFooter", PgFooter);
  number("rdbms_copy", rdbms_copy);
  text("rdbms_prnparam", rdbms_prnparam);
  text("rdbms_proxy", rdbms_proxy);
  text("rdbms_url", rdbms_url);
  text("rdbms_user", rdbms_user);
  text("rdbms_passwd5", rdbms_passwd5);
  number("conv_cr", conv_cr);
  number("AppendFF", AppendFF);
  number("CutNL", CutNL);
  number("FilterTypeA", FilterTypeA);
  number("BTreatCRasNL", BTreatCRasNL);
  number("SrcCodePage", SrcCodePage);
  number("DestCodePage", DestCodePage);
  number("SignBreak", SignBreak);
  number("FixRecLen", FixRecLen);
  number("NewLine", NewLine);
  number("FFascii", FFascii);
  number("EsProfile", EsProfile);
  number("QrCodeDraw", QrCodeDraw);
  number("QrCodePosition", QrCodePosition);
  number("QrCodePosX", QrCodePosX);
  number("QrCodePosY", QrCodePosY);
  number("MyCodePosX", MyCodePosX);
  number("MyCodePosY", MyCodePosY);
  number("QrCodeSize", QrCodeSize);
  number("QrCodeEncoding", QrCodeEncoding);
  text("QrCodeLogo", QrCodeLogo);
  number("HeaderNo", HeaderNo);
  number("XCopies", XCopies);
  number("ApplyPaging", ApplyPaging);
  number("PgLinesPro", PgLinesPro);
  number("PgLinesPpg", PgLinesPpg);
  number("PgColsPpg", PgColsPpg);
  number("PgColDistance", PgColDistance);
  number("PgTabSize", PgTabSize);
  number("Err25repeat", Err25repeat);
  number("OstrelPost", OstrelPost);
  number("OstrelAgentId", OstrelAgentId);
  text("BrindleUnc", BrindleUnc);
  number("MyAllowError", MyAllowError);
  number("MyUseProviXondr", MyUseProviXondr);
  number("MyUseProviLian", MyUseProviLian);
  number("EInvoice", EInvoice);
  number("SeparateRDBSign", SeparateRDBSign);
  text("SepRDBSignWfind", SepRDBSignWfind);
  text("SepRDBSignOrigin", SepRDBSignOrigin);
  text("SepRDBSignCopy", SepRDBSignCopy);
}
