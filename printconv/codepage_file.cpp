/*
 * Converts a whole print file in memory from one code-page selector to another and writes the
 * result to a new target. Both entry points read the source, convert a copy through
 * ConvertSelectorBuffer, then let TargetBytes put the source's bytes back at the positions to be
 * kept. One keeps zero bytes; the other marks the positions with a copy from the escape filter.
 * The target is opened only after the source was read and converted, so an unreadable source
 * leaves none.
 */
#include "printconv/codepage_file.h"

#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "printconv/esc_filter.h"
#include "printconv/out_file.h"

namespace {

// The target bytes: where the reference byte is the fill byte the source byte stays as it was; this only
// applies when the conversion kept the length.
std::string TargetBytes(const std::string& source, const std::string& reference, const std::string& converted,
                        uint8_t fill) {
  // Positions match only at equal lengths: two Windows-1253 letters become four bytes in UTF-16LE,
  // so the converted text goes out whole.
  if (converted.size() != source.size() || reference.size() != source.size()) return converted;
  std::string out = converted;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (static_cast<uint8_t>(reference[i]) == fill) out[i] = source[i];
  return out;
}

bool SkipMark(std::string& data, std::string_view mark) {
  if (data.size() < mark.size()) return true;
  if (std::string_view(data).substr(0, mark.size()) == mark) data.erase(0, mark.size());
  return true;
}

}  // namespace

void ConvertSelectorBuffer(std::string& buffer, uint8_t source, uint8_t target) {
  if (source == target) return;
  // The buffer holds Windows-1253 between the two calls: a capital alpha goes from 0x80 (selector
  // 0) to 0xC1, then to 0xA4 (selector 2).
  ConvertFromPrinterCodePage(buffer, source);
  ConvertPrinterCodePage(buffer, target);
}

bool ConvertCoPg2bytes(uint8_t source, const std::string& sourceFile, uint8_t target,
                       const std::string& targetFile, const std::string& /*definitionFile*/) {
  if (sourceFile.empty()) return false;
  std::string data;
  // A print job, in a folder others may write: no link followed, no wait on a FIFO.
  if (!platform::ReadPlainFile(sourceFile, data)) {
    WriteLog("ConvertCoPg2bytes: failed to read-open " + sourceFile);
    return false;
  }
  if (data.empty()) return false;
  // The mark leaves data before the copy is taken, so both start at the same character.
  if (source == 8) SkipMark(data, "\xEF\xBB\xBF");
  if (source == 7) SkipMark(data, "\xFF\xFE");
  std::string converted = data;
  ConvertSelectorBuffer(converted, source, target);
  std::ofstream out;
  if (!OpenNewFile(targetFile, out)) {
    WriteLog("ConvertCoPg: failed to open new " + targetFile);
    return false;
  }
  // The source is its own reference here, with 0 as the fill byte.
  const std::string bytes = TargetBytes(data, data, converted, 0);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk may show only now; the test must follow it.
  out.close();
  if (out.fail()) {
    WriteLogText("ConvertCoPg2bytes: failed on final write.");
    return false;
  }
  return true;
}

bool ConvertCoPgEsc(uint8_t source, const std::string& sourceFile, uint8_t target, const std::string& targetFile,
                    const std::string& escFile) {
  if (sourceFile.empty()) return false;
  std::string data;
  if (!platform::ReadPlainFile(sourceFile, data) || data.empty()) return false;
  uint8_t fill = 0;
  std::string reference = data;
  if (!escFile.empty()) {
    cTRANSINFO trans;
    std::string filteredName;
    const std::string written = FilterPrintFile(trans, sourceFile, filteredName, escFile, fill, source);
    // While fill is 0, the reference stays the source itself.
    if (fill != 0) {
      const bool read = platform::ReadWholeFile(written, reference);
      // Deleted before the result is judged, so the filtered copy goes on failure too.
      platform::DeleteFile(written);
      if (!read || reference.size() != data.size()) return false;
    } else if (!written.empty()) {
      platform::DeleteFile(written);
    }
  }
  // Starts from the filtered copy; whatever the fill bytes turn into is replaced by the source's
  // bytes.
  std::string converted = reference;
  ConvertSelectorBuffer(converted, source, target);
  return WriteNewFile(targetFile, TargetBytes(data, reference, converted, fill));
}
