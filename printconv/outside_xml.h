#pragma once
// The platform XML of a captured document from an outside producer, chosen by the target text:
//   "dll://MODEL[;ENCODING]"  the document-scanner module (ScanDocument.so in the program folder);
//   "http://..." "https://..."  a web service that gets the source file as the multipart part "SRCFILE";
//   anything else               a command line; the source path is added as its last argument (quoted) and
//                               the document is what the command writes to standard output.
// Each way appends the producer's bytes to the stream unchanged and gives false after one log line.
#include <cstddef>
#include <ostream>
#include <string>

// The module's export "_ScanDocument" (C calling convention): source path, parameter text, result text.
// A true result (non-zero) means the result holds the document, false an error description. The module
// allocates the result's data with malloc; the caller frees it.
extern "C" {
struct sSCANTEXT {
  const char* data;
  std::size_t size;
};
typedef unsigned char (*tSCANDOCUMENT)(const sSCANTEXT* source, const sSCANTEXT* parameters, sSCANTEXT* result);
}

bool FillOstrelXml(const std::string& target, const std::string& issuerAfm, const std::string& source,
                   std::ostream& out, std::string& error);
bool FillOstrelDll(const std::string& target, const std::string& issuerAfm, const std::string& source,
                   std::ostream& out, std::string& error);
bool FillOstrelHttp(const std::string& url, const std::string& source, std::ostream& out);
bool FillOstrelExe(const std::string& command, const std::string& source, std::ostream& out);

// The module's parameter text: "model=M", then "\r\nencoding=E" when given, then "\rissuerAfm=A" when the
// VAT number is not empty (a lone CR, as the module expects).
std::string ScanDocumentParameters(const std::string& target, const std::string& issuerAfm);
