/* Stand-in for the document-scanner module: answers "SOURCE=<path>\nPARAMS=<parameter text>", or fails
   with "unknown model" for the model "fail". Built as ScanDocument.so in a folder of its own. */
#include <stdlib.h>
#include <string.h>

struct sSCANTEXT {
  const char* data;
  size_t size;
};

static void Put(struct sSCANTEXT* result, const char* a, size_t an, const char* b, size_t bn, const char* c,
                size_t cn, const char* d, size_t dn) {
  char* text = malloc(an + bn + cn + dn + 1);
  if (text == NULL) return;
  memcpy(text, a, an);
  memcpy(text + an, b, bn);
  memcpy(text + an + bn, c, cn);
  memcpy(text + an + bn + cn, d, dn);
  text[an + bn + cn + dn] = 0;
  result->data = text;
  result->size = an + bn + cn + dn;
}

unsigned char _ScanDocument(const struct sSCANTEXT* source, const struct sSCANTEXT* parameters,
                            struct sSCANTEXT* result) {
  static const char kFail[] = "model=fail";
  if (parameters->size >= sizeof kFail - 1 && memcmp(parameters->data, kFail, sizeof kFail - 1) == 0) {
    Put(result, "unknown model", 13, "", 0, "", 0, "", 0);
    return 0;
  }
  Put(result, "SOURCE=", 7, source->data, source->size, "\nPARAMS=", 8, parameters->data, parameters->size);
  return 1;
}
