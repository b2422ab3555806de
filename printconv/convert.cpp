#include "printconv/convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "platform/case_fold.h"
#include "foundation/process.h"
#include "foundation/profiler.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "platform/special_folders.h"
#include "printconv/esend_late.h"
#include "printconv/out_file.h"
#include "printconv/pcl_text.h"
#include "printconv/print_job.h"
#include "printconv/printer_profile.h"
#include "printconv/strip_file.h"
#include "records/fiscal_vocab.h"

namespace {

// The print data goes through the pre-filter in blocks of this size (the text of one is at most some
// 64 times as large, a skip making no more than a line's width of blanks).
constexpr std::size_t kPreFilterBlock = 64 << 10;

}  // namespace

int32_t TConvert::HeaderBytes(const std::vector<std::string>& lines) {
  int32_t bytes = 0;
  for (const std::string& line : lines)
    if (!line.empty()) bytes += static_cast<int32_t>(Utf8ToCodePage(line, kCpWindowsGreek).size()) + 2;
  return bytes;
}

TConvert::TConvert(cEPAR* job, const std::string& source, const std::string& target)
    : job_(job), source_(source), target_(target), endsFF_(job != nullptr ? &job->EndsFF : nullptr) {
  cPROFILER profiler("TConvert::TConvert");
  esend_ = ReplaceExtension(target_, ".ese");
  // A run killed earlier left its scratch folder, with the job's data in it.
  SweepScratchFolders(platform::TempFolder());
  FillDocTypeMap(docTypes_);
  if (job_ != nullptr) job_->ReceiptsCut = false;
  if (job_ != nullptr && job_->Prd.FilterTypeA) PreFilter();
}

void TConvert::PreFilter() {
  // A job that asks for the pre-filter is not converted without it: the raw ESC/P commands would come
  // out as stray letters, lost line feeds and lost blanks, read as if they were the document.
  const auto fail = [this](const std::string& why) {
    job_->Log("TConvert: " + why);
    preFilterFailure_ = "ESC/P pre-filter: " + why;
  };
  const std::string temp = scratch_.NewFile("pr2");
  if (temp.empty()) return fail("no temporary file for the pre-filtered copy");
  // The job's folder is others' to write: no link followed, no wait on a FIFO.
  int openError = 0;
  const int in = platform::OpenPlainFile(source_, &openError);
  if (in < 0) {
    platform::DeleteFile(temp);
    return fail(source_ + ": " + platform::ReadErrorText(openError));
  }
  std::ofstream out;
  if (!OpenNewFile(temp, out)) {
    const int code = errno;
    ::close(in);
    platform::DeleteFile(temp);
    return fail(temp + ": " + std::strerror(code));
  }
  // A block at a time: a job of long skips, many times its size as text, is never held whole.
  cESCPOPTIONS options;
  options.graphics = job_->Prd.SrcCodePage != kSelPcl;
  options.utf8 = job_->Prd.SrcCodePage == kSelUtf8;
  // A receipt printer's job is read with its own commands' meanings, which it may show only at its end.
  const std::optional<bool> receipt = ShowsReceiptPrinter(in, options);
  if (!receipt || ::lseek(in, 0, SEEK_SET) != 0) {
    const int code = errno;
    ::close(in);
    out.close();
    platform::DeleteFile(temp);
    return fail(source_ + ": " + std::strerror(code));
  }
  options.receipt = *receipt;
  cESCPPREFILTER filter(options);
  std::vector<char> block(kPreFilterBlock);
  std::string text;
  uint64_t read = 0;
  while (true) {
    ssize_t got = 0;
    do got = ::read(in, block.data(), block.size());
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      const int code = errno;
      ::close(in);
      out.close();
      platform::DeleteFile(temp);
      return fail(source_ + ": " + std::strerror(code));
    }
    read += static_cast<uint64_t>(got);
    const bool final = got == 0;
    text.clear();
    filter.Put(std::string_view(block.data(), got), final, text);
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size()))) break;
    if (final) break;
  }
  ::close(in);
  out.close();
  job_->ReceiptsCut = filter.CutPages() > 0;
  if (!out) {
    const int code = errno;
    platform::DeleteFile(temp);
    return fail(temp + ": " + std::strerror(code));
  }
  // An empty source converts as it is.
  if (read == 0) {
    platform::DeleteFile(temp);
    return;
  }
  temp_ = temp;
  source_ = temp;
}

TConvert::~TConvert() { DropPreFiltered(); }

void TConvert::DropPreFiltered() {
  if (temp_.empty()) return;
  platform::DeleteFile(temp_);
  temp_.clear();
}

void TConvert::Execute(bool esend) {
  cPROFILER profiler("TConvert::Execute");
  if (job_ == nullptr) return;
  // The pre-filtered copy holds the job's print data: it goes on every way out, a throwing e-send stage too.
  struct DropOnExit {
    TConvert& conv;
    ~DropOnExit() { conv.DropPreFiltered(); }
  } dropOnExit{*this};
  const std::string spec = !escFile_.empty() ? escFile_ : job_->EscFile.empty() ? Env().EscFile : job_->EscFile;
  endsFF_ = &job_->EndsFF;
  failure_.clear();
  const auto failed = [this](const std::string& logged, const std::string& why) {
    job_->Log(logged);
    failure_ = logged + ": " + why;
  };
  if (!preFilterFailure_.empty()) {
    job_->Status = kStripReadOrFilter;
    DropPartialText(target_);
    failed("Error " + std::to_string(job_->Status) + " on PreFilter", preFilterFailure_);
    return;
  }
  if (spec.size() >= 4 && EqualsNoCase(std::string_view(spec).substr(spec.size() - 4), ".xms")) {
    const cDELFILE text(scratch_.NewFile("xmp"));
    std::string why = "no temporary file for the layout text";
    if (text.Path().empty() || !ConvertXML(*job_, source_, text.Path(), spec, &why)) {
      // No layout text: an empty text converted as if it were the document would hide the loss.
      job_->Status = kLayoutFailedStatus;
      if (!target_.empty()) platform::DeleteFile(target_);
      target_.clear();
      failed("Error " + std::to_string(job_->Status) + " on ConvertXML (XML)", why);
    } else if (!StripFile(*job_, text.Path(), target_, false, kSelWin1253, endsFF_, spec)) {
      failed("Error " + std::to_string(job_->Status) + " on StripFile (XML)", StripStatusText(job_->Status));
    }
  } else if (job_->Prd.SrcCodePage == kSelPcl) {
    if (target_.empty()) target_ = MakeTempFileName("txt");
    std::string error;
    if (!ConvertPclToText(source_, target_, &error)) {
      job_->Status = -1;
      failed("Error -1 on StripFile (canonical)", error);
    }
  } else if (std::string why; !StripFile(*job_, source_, target_, job_->Prd.conv_cr,
                                         static_cast<uint8_t>(job_->Prd.SrcCodePage), endsFF_, spec, &why)) {
    failed("Error " + std::to_string(job_->Status) + " on StripFile (canonical)",
           StripStatusText(job_->Status) + (job_->Status == kStripEscMissing ? ": " + spec : std::string()) +
               (why.empty() ? std::string() : ": " + why));
  }
  headerSize_ = job_->Size;
  // The e-send stages read the converted text: after a failed conversion they would only report its
  // absence again, the POS and marker filters with a device alarm.
  if (!esend || !failure_.empty()) return;
  if (!PrepareESendLate(*this, &failure_)) return;
  if (job_->Prd.EsProfile > 0) DetectESend(&failure_);
}
