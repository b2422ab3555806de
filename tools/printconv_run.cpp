// Converts one captured print job to text, as a host of the conversion library would: reads the job's
// parameter file, runs the ESC/P pre-filter when the job asks for it and the canonical clean-up with the
// job's escape definitions, and prints the outcome and the text (in UTF-8). A job whose source code page
// is PCL (9) is turned into text lines from its PCL data; a job whose EscFile is a layout file
// (.xms) is laid out from its XML data.
//
//   printconv_run JOBFOLDER [--out FILE] [--header LINE]... [--quiet] [--esend LOC[:ORG[:SEP]]] [--cut]
//
// JOBFOLDER holds the parameter file (<base>_i.pri), the print data (<base>.tax, or <base>_p.prn) and the
// escape definitions the parameter file names in EscFile (a relative name is taken in the job folder;
// without one, the folder's only .esc file). --header adds a line to the header block of the job's
// HeaderNo (the environment table a host fills). The text goes to <base>.928 in the folder unless --out
// names another file. --esend runs the late e-send stage after the conversion with an e-send profile for
// the job's EsProfile (location LOC, organisation ORG, data separator SEP; --cut removes the e-line from the
// print data) and prints the job's result file (<base>.ese).
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "foundation/process.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "foundation/case_fold.h"
#include "foundation/str_split.h"
#include "printconv/convert.h"
#include "printconv/esend_late.h"
#include "printconv/pcl_text.h"
#include "printconv/print_job.h"
#include "printconv/printer_profile.h"
#include "printconv/strip_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: printconv_run JOBFOLDER [--out FILE] [--header LINE]... [--quiet] [--esend LOC[:ORG[:SEP]]] [--cut]\n"
    "Converts the captured print job in JOBFOLDER (<base>_i.pri, <base>.tax, its .esc file) to text.\n";

struct Options {
  std::string folder;
  std::string out;
  std::vector<std::string> headers;
  bool quiet = false;
  std::string esend;  // LOC[:ORG[:SEP]]; empty: no e-send stage
  bool cut = false;
};

int Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "printconv_run: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

// Files of the folder whose names end with the suffix, sorted.
std::vector<fs::path> FilesEndingWith(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if ((arg == "--out" || arg == "--header" || arg == "--esend") && i + 1 < argc) {
      (arg == "--out" ? o.out : arg == "--esend" ? o.esend : o.headers.emplace_back()) = argv[++i];
    } else if (arg == "--cut") {
      o.cut = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg.rfind("--", 0) == 0 || !o.folder.empty()) {
      return Usage("unexpected argument " + arg);
    } else {
      o.folder = arg;
    }
  }
  if (o.folder.empty()) return Usage("no job folder given");
  if (!platform::DirectoryExists(o.folder)) return Usage("no such folder: " + o.folder);

  auto pris = FilesEndingWith(o.folder, "_i.pri");
  if (pris.empty()) pris = FilesEndingWith(o.folder, ".pri");
  if (pris.empty()) return Usage("no parameter file (*_i.pri) in " + o.folder);
  const fs::path folder(o.folder);
  std::string base = pris.front().filename().string();
  base.erase(base.size() - (base.size() > 6 && base.ends_with("_i.pri") ? 6 : 4));

  cEPAR job;
  job.BaseName = base;
  if (!job.InitFromPri(pris.front().string())) {
    std::cerr << "printconv_run: cannot read " << pris.front().string() << "\n";
    return 1;
  }
  std::string source = (folder / (base + ".tax")).string();
  if (!platform::FileExists(source)) source = (folder / (base + "_p.prn")).string();
  if (!platform::FileExists(source)) {
    std::cerr << "printconv_run: no print data (" << base << ".tax or " << base << "_p.prn)\n";
    return 1;
  }
  std::string escFile = job.EscFile;
  if (!escFile.empty() && fs::path(escFile).is_relative()) escFile = (folder / escFile).string();
  if (escFile.empty()) {
    const auto escs = FilesEndingWith(o.folder, ".esc");
    escFile = escs.size() == 1 ? escs.front().string() : Env().EscFile;
  }
  if (!o.headers.empty()) Env().Conv.HeaderLines[job.Prd.HeaderNo] = o.headers;

  std::string target = o.out.empty() ? (folder / (base + ".928")).string() : o.out;
  bool ok = false;
  const bool layout = escFile.size() > 4 && EqualsNoCase(escFile.substr(escFile.size() - 4), ".xms");
  if (layout) {
    // The layout conversion turns its source into records in place: it works on a copy, so the job
    // folder keeps its XML.
    const std::string copy = MakeTempFileName("xmp");
    platform::DeleteFile(target);
    if (!copy.empty() && platform::CopyFile(source, copy, false)) ConvertXML(job, copy, target, escFile);
    if (!copy.empty()) platform::DeleteFile(copy);
    ok = platform::FileExists(target);
  } else if (job.Prd.SrcCodePage == kSelPcl) {
    std::string error;
    ok = ConvertPclToText(source, target, &error);
    if (!ok) std::cerr << "printconv_run: " << error << "\n";
  } else {
    TConvert convert(&job, source, target);
    ok = StripFile(job, convert.Source(), target, job.Prd.conv_cr, static_cast<uint8_t>(job.Prd.SrcCodePage),
                   convert.EndsFF(), escFile);
    convert.SetHeaderSize(job.Size);
    if (ok && !o.esend.empty()) {
      const cANSISTRSPLIT parts(o.esend, ":", 3);
      cESPARAM profile;
      profile.ESendLocation = std::atoi(parts.Item(0).c_str());
      profile.ESendOrganosis = std::atoi(parts.Item(1).c_str());
      profile.ESendDataSep = parts.Item(2);
      profile.ESendRemove = o.cut;
      Env().Conv.ESendProfiles[job.Prd.EsProfile] = profile;
      try {
        PrepareESendLate(convert);
      } catch (const std::exception& e) {
        std::cerr << "printconv_run: e-send stage: " << e.what() << "\n";
      }
      std::string result;
      if (platform::ReadWholeFile(convert.ESendPath(), result))
        std::cout << "e-send result " << convert.ESendPath() << "\n" << CodePageToUtf8(result, kCpWindowsGreek);
      else
        std::cout << "e-send result: none\n";
    }
    if (!convert.TempPath().empty()) platform::DeleteFile(convert.TempPath());
  }
  std::cout << "job " << base << ": " << (ok ? "converted" : "failed") << ", status " << job.Status
            << ", header bytes " << job.Size << ", ends with form feed " << (job.EndsFF ? "yes" : "no") << "\n"
            << "escape definitions " << escFile << "\n"
            << "text " << (target.empty() ? "(none)" : target) << "\n";
  if (ok && !o.quiet) {
    std::string text;
    platform::ReadWholeFile(target, text);
    std::cout << "----\n" << CodePageToUtf8(text, kCpWindowsGreek);
  }
  return ok ? 0 : 1;
}
