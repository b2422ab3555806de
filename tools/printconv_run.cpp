// Converts one captured print job to text, as a host of the conversion library would: reads the job's
// parameter file and runs the job through TConvert::Execute (the ESC/P pre-filter when the job asks for
// it, then its layout file (.xms), PCL (code page 9) or the canonical clean-up with its escape
// definitions), and prints the outcome and the text (in UTF-8).
//
//   printconv_run JOBFOLDER [--out FILE] [--header LINE]... [--quiet] [--esend LOC[:ORG[:SEP]]] [--cut]
//                 [--profiles FILE] [--mark HOSTS]
//
// JOBFOLDER holds the parameter file (<base>_i.pri), the print data (<base>.tax, or <base>_p.prn) and the
// escape definitions the parameter file names in EscFile (a relative name is taken in the job folder;
// without one, the folder's only .esc file). --header adds a line to the header block of the job's
// HeaderNo (the environment table a host fills). The text goes to <base>.928 in the folder unless --out
// names another file: a new one, or a plain file of the caller's that is no file of the job (anything else
// is refused and left alone; with an e-send stage, its .ese must be another file too). --esend runs the
// e-send stages after the conversion with an e-send profile for
// the job's EsProfile (location LOC, organisation ORG, data separator SEP; --cut removes the e-line from the
// print data) and prints the job's result file (<base>.ese). --profiles reads detection profiles (and
// makes the location 4 unless --esend gives one; detection runs only for a job whose EsProfile is above 0,
// on another job location 4 fails with that reason):
//   profile [type=N] [script=PATH] [break=N]          starts a profile
//   field PAGE LINE COLUMN LENGTH TARGET [top|bottom] [re|text PATTERN]   adds a field to it
// (PAGE 0 first, 1 last, 2 every page; lines starting with "#" are comments).
// --mark asks a running processor ("host[:port]", several separated by ";") for the platform's mark of the
// job, with the e-send result file's fields and the job's OstrelPost policy; the request XML is kept as
// <base>.xml in the folder, which also serves as the spool folder.
// The text and result file of an earlier run are deleted first. The exit code is 0 when the job was
// converted and every stage ran, 1 with the reason on standard error when a conversion or stage failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/environ.h"
#include "foundation/process.h"
#include "foundation/scratch_folder.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "foundation/case_fold.h"
#include "foundation/str_split.h"
#include "printconv/alarm.h"
#include "printconv/convert.h"
#include "printconv/esend_late.h"
#include "printconv/mark_request.h"
#include "printconv/out_file.h"
#include "printconv/pcl_text.h"
#include "printconv/print_job.h"
#include "printconv/printer_profile.h"
#include "printconv/strip_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: printconv_run JOBFOLDER [--out FILE] [--header LINE]... [--quiet] [--esend LOC[:ORG[:SEP]]] [--cut]\n"
    "                     [--profiles FILE] [--mark HOSTS]\n"
    "Converts the captured print job in JOBFOLDER (<base>_i.pri, <base>.tax, its .esc file) to text.\n";

struct Options {
  std::string folder;
  std::string out;
  std::vector<std::string> headers;
  bool quiet = false;
  std::string esend;  // LOC[:ORG[:SEP]]; empty: no e-send stage
  bool cut = false;
  std::string profiles;
  std::string mark;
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

// Reads the detection profiles of the file into the environment; false with a message for a bad line.
bool ReadProfiles(const std::string& path, std::string& problem) {
  std::string content;
  if (!platform::ReadWholeFile(path, content)) {
    problem = "cannot read " + path;
    return false;
  }
  cDETECT profiles;
  int number = 0;
  for (const std::string& raw : SplitLinesKeepEmpty(content)) {
    ++number;
    std::istringstream line(raw);
    std::string word;
    if (!(line >> word) || word[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (word == "profile") {
      cXMLDATA& profile = profiles.emplace_back();
      while (line >> word) {
        const std::size_t eq = word.find('=');
        const std::string key = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
        if (key == "type") profile.DefaultDocType = std::atoi(value.c_str());
        else if (key == "script") profile.Script = value;
        else if (key == "break") profile.PageBreak = static_cast<uint8_t>(std::atoi(value.c_str()));
        else return (problem = where + "unknown profile setting " + word), false;
      }
    } else if (word == "field" && !profiles.empty()) {
      cFIELDOBJ field;
      if (!(line >> field.Page >> field.Line >> field.Column >> field.Length >> field.Target))
        return (problem = where + "a field needs PAGE LINE COLUMN LENGTH TARGET"), false;
      std::string mode;
      if (line >> word) field.FromTop = word != "bottom";
      if (line >> mode) {
        field.IsRegex = mode == "re";
        std::getline(line >> std::ws, field.Pattern);
      }
      profiles.back().Fields.push_back(field);
    } else {
      return (problem = where + "expected \"profile\" or \"field\""), false;
    }
  }
  Env().Conv.Detect = std::move(profiles);
  return true;
}

// A file --out names, held by its descriptor from the start: a new file, or a plain file of the caller's with
// one name. Anything else (a device node, a fifo, a link, another account's file) is left as it is: run as
// root, "--out /dev/null" must not take the machine's null device away. An existing file is only emptied
// when the text is there to fill it, or when the run failed (old text must not look new).
class cCALLEROUT {
 public:
  cCALLEROUT() = default;
  cCALLEROUT(const cCALLEROUT&) = delete;
  cCALLEROUT& operator=(const cCALLEROUT&) = delete;
  ~cCALLEROUT() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Opens the file, making it when missing; an existing one keeps its bytes.
  bool Open(const std::string& path, std::string& problem) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd_ >= 0) {
      created_ = true;
      return true;
    }
    if (errno != EEXIST) return Fail(std::strerror(errno), problem);
    // Looked at before it is opened for writing: opening a device may already act on it.
    const int at = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (at < 0 || ::fstat(at, &st) != 0) {
      const int e = errno;
      if (at >= 0) ::close(at);
      return Fail(std::strerror(e), problem);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_nlink != 1) {
      ::close(at);
      return Fail("is not a plain file of yours (a device, a fifo, a link or a file with another name or owner); "
                  "left as it is",
                  problem);
    }
    fd_ = ::open(("/proc/self/fd/" + std::to_string(at)).c_str(), O_WRONLY | O_CLOEXEC);
    const int e = errno;
    ::close(at);
    if (fd_ < 0) return Fail(std::strerror(e), problem);
    return true;
  }

  // True when the file held is the one at path (the same device and inode).
  bool Is(const std::string& path) const {
    struct stat held {}, other {};
    return fd_ >= 0 && ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &other) == 0 && held.st_dev == other.st_dev &&
           held.st_ino == other.st_ino;
  }
  bool Is(const cCALLEROUT& other) const {
    struct stat a {}, b {};
    return fd_ >= 0 && other.fd_ >= 0 && ::fstat(fd_, &a) == 0 && ::fstat(other.fd_, &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }

  // Replaces the file's bytes by the converted file's.
  bool Fill(const std::string& from, std::string& problem) {
    std::string data;
    int e = 0;
    if (!ReadWholeFileSized(from, data, &e)) return Fail(std::strerror(e), problem);
    if (::ftruncate(fd_, 0) != 0) return Fail(std::strerror(errno), problem);
    if (!WriteAll(fd_, data, &e)) return Fail(std::strerror(e), problem);
    return true;
  }

  // A run that failed: a file this run made goes again, one that was there is emptied.
  void Drop() {
    if (!Forget() && fd_ >= 0) (void)::ftruncate(fd_, 0);
  }

  // A run refused before it began: a file this run made goes again, one that was there stays as it was.
  // True when the file was this run's.
  bool Forget() {
    struct stat held {}, named {};
    if (fd_ >= 0 && created_ && ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      ::unlink(path_.c_str());
      return true;
    }
    return false;
  }

 private:
  bool Fail(const std::string& why, std::string& problem) {
    problem = "--out " + path_ + ": " + why;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  }

  std::string path_;
  int fd_ = -1;
  bool created_ = false;
};

// Removes hidden part-written texts and result files of the job that a killed earlier run left in the folder.
void DropPartWritten(const fs::path& folder, const std::string& base) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    for (const char* kind : {".928.", ".ese."})
      if (name.rfind("." + base + kind, 0) == 0 && name.size() == base.size() + 12 && entry.is_regular_file(ec) &&
          !entry.is_symlink(ec))
        DropPartialText(entry.path().string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  InstallDeviceAlarm();
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if ((arg == "--out" || arg == "--header" || arg == "--esend" || arg == "--profiles" || arg == "--mark") &&
        i + 1 < argc) {
      (arg == "--out"        ? o.out
       : arg == "--esend"    ? o.esend
       : arg == "--profiles" ? o.profiles
       : arg == "--mark"     ? o.mark
                             : o.headers.emplace_back()) = argv[++i];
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

  std::string problem;
  if (!o.profiles.empty() && !ReadProfiles(o.profiles, problem)) return Usage(problem);
  bool detectionAsked = false;
  if (!o.esend.empty() || !o.profiles.empty()) {
    const cANSISTRSPLIT parts(o.esend.empty() ? "4" : o.esend, ":", 3);
    cESPARAM profile;
    profile.ESendLocation = std::atoi(parts.Item(0).c_str());
    detectionAsked = profile.ESendLocation == 4;
    profile.ESendOrganosis = std::atoi(parts.Item(1).c_str());
    profile.ESendDataSep = parts.Item(2);
    profile.ESendRemove = o.cut;
    profile.ESendValueSign = 1;
    Env().Conv.ESendProfiles[job.Prd.EsProfile] = profile;
  }

  const bool esend = !Env().Conv.ESendProfiles.empty();
  // Results of an earlier run go first: a stage that fails now must not leave them looking new. A file --out
  // names is only ever written through its descriptor; the conversion writes a private file first.
  cCALLEROUT out, outEse;
  const auto refuse = [&](const std::string& why) {
    std::cerr << "printconv_run: " << why << "\n";
    out.Forget();
    outEse.Forget();
    return 1;
  };
  if (!o.out.empty()) {
    if (!out.Open(o.out, problem) || (esend && !outEse.Open(ReplaceExtension(o.out, ".ese"), problem)))
      return refuse(problem);
    // The job's own files are read by the run: written over, the job would be lost.
    std::vector<std::string> inputs = {pris.front().string(), source, escFile};
    if (!o.profiles.empty()) inputs.push_back(o.profiles);
    for (const std::string& input : inputs) {
      for (const cCALLEROUT* held : {&out, &outEse})
        if (held->Is(input))
          return refuse("--out " + o.out + ": " + (held == &out ? "is" : "has its e-send result file at") + " " +
                        input + ", a file of the job; left as it is");
    }
    if (esend && out.Is(outEse))
      return refuse("--out " + o.out + ": the e-send result goes to the same name with .ese; the text needs "
                    "another name; left as it is");
  }
  // Scratch files live in a private folder: names there cannot be planted by another account.
  cSCRATCHDIR scratchFolder;
  const cDELFILE scratch(o.out.empty() ? std::string() : scratchFolder.NewFile("928"));
  const cDELFILE scratchEse(scratch.Path().empty() ? std::string() : ReplaceExtension(scratch.Path(), ".ese"));
  if (!o.out.empty() && scratch.Path().empty()) {
    std::cerr << "printconv_run: no temporary file for the text\n";
    out.Drop();
    outEse.Drop();
    return 1;
  }
  const std::string target = o.out.empty() ? (folder / (base + ".928")).string() : scratch.Path();
  if (o.out.empty()) {
    platform::DeleteFile(target);
    platform::DeleteFile(ReplaceExtension(target, ".ese"));
    DropPartWritten(folder, base);
  }
  // The layout conversion turns its source into records in place: it works on a copy, so the job
  // folder keeps its XML.
  const bool layout = escFile.size() > 4 && EqualsNoCase(escFile.substr(escFile.size() - 4), ".xms");
  const std::string copy = layout ? scratchFolder.NewFile("xmp") : std::string();
  if (layout && (copy.empty() || !platform::CopyFile(source, copy, false))) {
    std::cerr << "printconv_run: cannot copy " << source << "\n";
    out.Drop();
    outEse.Drop();
    return 1;
  }
  TConvert convert(&job, layout ? copy : source, target);
  // The job keeps its own EscFile: stages that write the parameter file back must not store the name
  // resolved here, or the next run would resolve it once more.
  convert.UseEscFile(escFile);
  bool stageFailed = false;
  try {
    convert.Execute(esend);
  } catch (const std::exception& e) {
    std::cerr << "printconv_run: e-send stage: " << e.what() << "\n";
    stageFailed = true;
  }
  if (!copy.empty()) platform::DeleteFile(copy);
  std::string failure = convert.Failure();
  if (!stageFailed && failure.empty() && (job.Status != 0 || !platform::FileExists(target)))
    failure = "no text written, status " + std::to_string(job.Status);
  // Detection runs only for a job with an e-send profile; asked for on another job it did nothing.
  if (!stageFailed && failure.empty() && detectionAsked && job.Prd.EsProfile <= 0)
    failure = "e-send location 4 (detection by the profiles) runs only for a job with an e-send profile, and the "
              "job's EsProfile is " + std::to_string(job.Prd.EsProfile) + ": no result file";
  if (!failure.empty()) std::cerr << "printconv_run: " << failure << "\n";
  if (!o.out.empty() && !stageFailed && failure.empty() &&
      (!out.Fill(target, problem) ||
       (esend && platform::FileExists(convert.ESendPath()) && !outEse.Fill(convert.ESendPath(), problem)))) {
    failure = problem;
    std::cerr << "printconv_run: " << failure << "\n";
  }
  const bool ok = !stageFailed && failure.empty();
  if (!ok) {
    out.Drop();
    outEse.Drop();
  }
  if (esend) {
    std::string result;
    if (platform::ReadWholeFile(convert.ESendPath(), result))
      std::cout << "e-send result " << convert.ESendPath() << "\n" << CodePageToUtf8(result, kCpWindowsGreek);
    else
      std::cout << "e-send result: none\n";
  }
  std::cout << "job " << base << ": " << (ok ? "converted" : "failed") << ", status " << job.Status
            << ", header bytes " << job.Size << ", ends with form feed " << (job.EndsFF ? "yes" : "no") << "\n"
            << "escape definitions " << escFile << "\n"
            << "text " << (o.out.empty() ? target : o.out) << "\n";
  if (ok && !o.mark.empty()) {
    std::string result;
    if (!platform::ReadWholeFile(convert.ESendPath(), result)) {
      std::cerr << "printconv_run: mark request not done: no e-send result to ask with\n";
      return 1;
    }
    Env().PsTempDir = folder.string();
    Env().Conv.MarkHosts = Env().Conv.MarkRetailHosts = o.mark;
    bool marked = false;
    std::string why;
    const int done = ForOstrelValue(job, SplitLinesKeepEmpty(CodePageToUtf8(result, kCpWindowsGreek)),
                                    (folder / (base + ".xml")).string(), marked, &why);
    const char* state = !done ? "not done" : why.empty() ? "done" : "not asked";
    std::cout << "mark request " << state << ", key " << job.Key101 << "\n"
              << "mark " << (marked ? job.Mark : job.Mark.empty() ? "(none)" : job.Mark) << "\n";
    if (!job.MyUrl.empty()) std::cout << "url " << job.MyUrl << "\n";
    if (!job.MarkMsg.empty()) std::cout << "message " << job.MarkMsg << "\n";
    // A mark that was asked for and did not come, or a request that asked nothing, is a failed stage.
    if (!done || !why.empty()) {
      std::cerr << "printconv_run: mark request " << state << ": " << why << "\n";
      return 1;
    }
  }
  if (ok && !o.quiet) {
    std::string text;
    platform::ReadWholeFile(target, text);
    std::cout << "----\n" << CodePageToUtf8(text, kCpWindowsGreek);
  }
  return ok ? 0 : 1;
}
