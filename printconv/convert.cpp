#include "printconv/convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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

// The widest line a horizontal skip may reach: more columns than any ESC/P carriage prints.
constexpr std::size_t kLineWidth = 255;

// Replaces every ESC <command> sequence of paramBytes parameters (with one more byte after it) by
// count(parameters, column) copies of the byte; column is the place in the output's current line. A first
// walk only counts, so the output is allocated once at its size: grown by doubling, it was copied and fresh
// memory touched several times over, and a job of long skips took more than twice as long at twice the size.
template <class Count>
std::string ReplaceEscCommand(std::string_view in, char command, std::size_t paramBytes, char byte, Count count) {
  const std::size_t seqLen = 2 + paramBytes;
  const auto walk = [&](auto&& run, auto&& keep) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < in.size();) {
      if (in[i] == 27 && i + seqLen < in.size() && in[i + 1] == command) {
        const auto* params = reinterpret_cast<const unsigned char*>(in.data()) + i + 2;
        const auto n = static_cast<std::size_t>(count(params, column));
        run(n);
        column = byte == '\n' ? 0 : column + n;
        i += seqLen;
      } else {
        column = in[i] == '\n' || in[i] == '\r' ? 0 : column + 1;
        keep(in[i++]);
      }
    }
  };
  std::size_t size = 0;
  walk([&size](std::size_t n) { size += n; }, [&size](char) { ++size; });
  std::string out;
  out.reserve(size);
  walk([&out, byte](std::size_t n) { out.append(n, byte); }, [&out](char c) { out += c; });
  return out;
}

int AtLeastOne(double value) {
  const int k = static_cast<int>(value);
  return k == 0 ? 1 : k;
}

}  // namespace

std::string EscpPreFilter(std::string_view data) {
  // Each pass makes the text anew from the one before, which goes then: a job of long skips holds two
  // texts at a time, not one for each pass. A pass whose command is not there copies nothing.
  const auto has = [](std::string_view text, char command) {
    return text.find(std::string{'\x1b', command}) != std::string_view::npos;
  };
  std::string text = ReplaceEscCommand(data, 'J', 1, '\n', [](const unsigned char* p, std::size_t) {
    return AtLeastOne(p[0] / 33.0 + 0.5);
  });
  if (has(text, '\\'))
    text = ReplaceEscCommand(text, '\\', 2, ' ', [](const unsigned char* p, std::size_t column) {
      // A skip goes no further than the line's width: damaged data must not make megabytes of blanks.
      const int room = static_cast<int>(kLineWidth - std::min(column, kLineWidth));
      return std::max(1, std::min(AtLeastOne((p[0] + 256.0 * p[1]) / 12.0 + 0.5), room));
    });
  // An absolute position in 1/60 inch: blanks up to its column of 10 to the inch, at least one (a move back
  // keeps the texts apart; a figure must not run into the one before it).
  if (has(text, '$'))
    text = ReplaceEscCommand(text, '$', 2, ' ', [](const unsigned char* p, std::size_t column) {
      const auto target = static_cast<std::size_t>((p[0] + 256 * p[1]) / 6);
      const std::size_t to = std::min(target, kLineWidth);
      return static_cast<int>(to > column ? to - column : 1);
    });
  return text;
}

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
  std::string data;
  int error = 0;
  if (!platform::ReadPlainFile(source_, data, &error)) {
    platform::DeleteFile(temp);
    return fail(source_ + ": " + platform::ReadErrorText(error));
  }
  if (data.empty()) {
    platform::DeleteFile(temp);
    return;
  }
  if (!WriteNewFile(temp, EscpPreFilter(data))) {
    const int code = errno;
    platform::DeleteFile(temp);
    return fail(temp + ": " + std::strerror(code));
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
  } else if (!StripFile(*job_, source_, target_, job_->Prd.conv_cr, static_cast<uint8_t>(job_->Prd.SrcCodePage),
                        endsFF_, spec)) {
    failed("Error " + std::to_string(job_->Status) + " on StripFile (canonical)",
           StripStatusText(job_->Status) + (job_->Status == kStripEscMissing ? ": " + spec : std::string()));
  }
  headerSize_ = job_->Size;
  // The e-send stages read the converted text: after a failed conversion they would only report its
  // absence again, the POS and marker filters with a device alarm.
  if (!esend || !failure_.empty()) return;
  if (!PrepareESendLate(*this, &failure_)) return;
  if (job_->Prd.EsProfile > 0) DetectESend(&failure_);
}
