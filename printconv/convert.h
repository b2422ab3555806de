#pragma once
// The converter of one captured print job: the job, its print data file (source) and its text file
// (target), and what the conversion stages share. When the job asks for it (FilterTypeA), the constructor
// runs the ESC/P pre-filter (escp_prefilter.h) on a temporary copy of the source and converts that copy
// instead: vertical feeds (ESC J n) become line feeds, horizontal skips (ESC \ nL nH) blanks, a skip held
// to the line's width, and bit images go with their data (not in a PCL job). The copy is written as it is
// made, a block at a time. When it cannot be made, Execute converts nothing and fails with the reason.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/conv_tables.h"
#include "printconv/escp_prefilter.h"
#include "printconv/esend_fields.h"
#include "foundation/scratch_folder.h"
#include "printconv/strip_file.h"

class cEPAR;


class TConvert {
 public:
  TConvert(cEPAR* job, const std::string& source, const std::string& target);
  ~TConvert();
  TConvert(const TConvert&) = delete;
  TConvert& operator=(const TConvert&) = delete;

  // Bytes of a header block: each non-empty line plus its CR LF, counted in Windows-1253.
  static int32_t HeaderBytes(const std::vector<std::string>& lines);

  cEPAR* Job() const { return job_; }
  const std::string& Source() const { return source_; }
  const std::string& Target() const { return target_; }
  const std::string& ESendPath() const { return esend_; }
  const std::string& TempPath() const { return temp_; }
  const cDOCTYPEMAP& DocTypes() const { return docTypes_; }
  bool* EndsFF() const { return endsFF_; }
  int32_t HeaderSize() const { return headerSize_; }
  void SetHeaderSize(int32_t size) { headerSize_ = size; }

  // Status of a job whose layout conversion (.xms) made no text: the target is deleted and emptied. The
  // Status field is StripFile's, and a text that could not be made is its read-or-filter failure.
  static constexpr int32_t kLayoutFailedStatus = kStripReadOrFilter;

  // Converts the print data into the target text by the job's layout file (.xms), PCL (code page 9) or
  // the canonical escape filtering; with esend, then runs the late e-send preparation and the detection
  // by profiles. Failures are logged on the job and the first one is kept in Failure(); a failed
  // conversion runs no e-send stage (they would read a text that is not there), and a stage that stops
  // short runs no later one. Exceptions of the stages leave to the caller. The pre-filtered copy is
  // deleted on every way out.
  void Execute(bool esend);
  // Why the last Execute did not do all it was asked, as logged; empty when it did.
  const std::string& Failure() const { return failure_; }
  // Escape definitions (or layout file) to use instead of the job's EscFile, which stays as the job has
  // it; for a host that resolves the job's relative names itself. Empty: the job's own.
  void UseEscFile(const std::string& path) { escFile_ = path; }

  // Detection by the environment's profiles (e-send locations 0 and 4): copy and cancellation words, then
  // the first profile whose fields are found and match fills the map, which goes to FinalizeESendFields.
  // False, with the logged reason in failure, when the text cannot be read or holds no page, or a profile
  // tried holds an expression that does not compile: then no result file is written. Also false when the
  // matching profile's script is missing or fails (WsfProcess): the result file is written with the
  // profile's own fields, but the reason says what is missing from it.
  bool DetectESend(std::string* failure = nullptr);
  // Runs a profile's script on the converted text (killed after the environment's time limit) and merges
  // the "number=value" lines of its result file ("<text>.928es", Windows-1253) into the fields. False,
  // with the logged reason in why, when the script cannot be started, ends with an exit code other than 0,
  // is stopped at the limit or leaves no readable result file; then no field of it is taken.
  bool WsfProcess(const std::string& textPath, const std::string& scriptPath, cESENDMAP& fields,
                  std::string* why = nullptr);

  // Line filters of the e-send stage (line_filters.cpp, marker_filter.cpp). Each reads the converted text;
  // the provider and POS filters leave it as it is.
  // The last "@" line of seven blank-separated tokens: date and time, counters, VAT numbers, serial, card.
  bool process_provider(std::map<int32_t, std::string>& fields);
  // The last "@@@" line: 22 ";" positions, then a payment group in parentheses or a 24-digit system id.
  bool process_filter_POS(const std::string& seriesPrefix, const std::vector<std::string>& cancelWords,
                          std::map<int32_t, std::string>& fields);
  // Cash-register marker lines (formats A and B): fills the fields, removes the lines, rewrites the
  // converted text and the print file (without the header block). Nothing is written on a failure.
  bool process_filter_1(const std::string& seriesPrefix, const std::vector<std::string>& cancelWords,
                        std::map<int32_t, std::string>& fields);
  // Keeps the XML found in a job as "<target>.xma" (UTF-8) unless that file exists.
  void SaveSourceXml(const std::string& xml);

 private:
  void PreFilter();
  void DropPreFiltered();

  cEPAR* job_;
  // The pre-filtered copy and the layout text: they hold the job's data, so they live in a private folder.
  cSCRATCHDIR scratch_;
  cDOCTYPEMAP docTypes_;
  std::string source_;
  std::string target_;
  std::string esend_;
  std::string temp_;
  std::string preFilterFailure_;  // why the pre-filter the job asks for could not run; empty when it ran
  std::string escFile_;
  std::string failure_;
  bool* endsFF_;
  int32_t headerSize_ = 0;
};

