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
#include <optional>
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

// A file --out names: a new one, or a plain file of the caller's with one name, looked at (not opened for
// writing) from the start. Anything else (a device node, a fifo, a link, another account's file) is left as
// it is: run as root, "--out /dev/null" must not take the machine's null device away. The text goes to a
// hidden file beside it that takes its name once it is whole, so a run killed midway leaves the old file
// or none, never an empty or cut one. An existing file is emptied when the run failed (old text must not
// look new).
class cCALLEROUT {
 public:
  cCALLEROUT() = default;
  cCALLEROUT(const cCALLEROUT&) = delete;
  cCALLEROUT& operator=(const cCALLEROUT&) = delete;
  ~cCALLEROUT() {
    if (at_ >= 0) ::close(at_);
  }

  // Looks at the file; a missing one is made only when the text is there.
  bool Open(const std::string& path, std::string& problem) {
    path_ = path;
    const fs::path name(path);
    folder_ = name.has_parent_path() ? name.parent_path().string() : ".";
    hiddenPrefix_ = "." + name.filename().string() + ".";
    DropHiddenParts();
    // Looked at before anything is opened for writing: opening a device may already act on it.
    at_ = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (at_ < 0) {
      if (errno != ENOENT) return Fail(std::strerror(errno), problem);
      struct stat folder {};
      if (::stat(folder_.c_str(), &folder) != 0) return Fail(std::strerror(errno), problem);
      if (!S_ISDIR(folder.st_mode)) return Fail(std::strerror(ENOTDIR), problem);
      if (::access(folder_.c_str(), W_OK | X_OK) != 0) return Fail(std::strerror(errno), problem);
      return true;
    }
    struct stat st {};
    if (::fstat(at_, &st) != 0) return Fail(std::strerror(errno), problem);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_nlink != 1) {
      return Fail("is not a plain file of yours (a device, a fifo, a link or a file with another name or owner); "
                  "left as it is",
                  problem);
    }
    mode_ = st.st_mode & 07777;
    return true;
  }

  // True when the file looked at is the one at path (the same device and inode).
  bool Is(const std::string& path) const {
    struct stat held {}, other {};
    return at_ >= 0 && ::fstat(at_, &held) == 0 && ::stat(path.c_str(), &other) == 0 && held.st_dev == other.st_dev &&
           held.st_ino == other.st_ino;
  }
  // True when both name one file: the same inode, or the same name of a file neither found.
  bool Is(const cCALLEROUT& other) const {
    if (at_ < 0 && other.at_ < 0) {
      std::error_code a, b;
      return fs::weakly_canonical(path_, a) == fs::weakly_canonical(other.path_, b) && !a && !b;
    }
    struct stat x {}, y {};
    return at_ >= 0 && other.at_ >= 0 && ::fstat(at_, &x) == 0 && ::fstat(other.at_, &y) == 0 &&
           x.st_dev == y.st_dev && x.st_ino == y.st_ino;
  }

  // Puts the converted file's bytes under the name: written whole beside it, then renamed over it, and only
  // while the name still holds the file looked at (or, for a new file, nothing).
  bool Fill(const std::string& from, std::string& problem) {
    std::string data;
    int e = 0;
    if (!ReadWholeFileSized(from, data, &e)) return Fail(platform::ReadErrorText(e), problem);
    std::string hidden = (fs::path(folder_) / (hiddenPrefix_ + "XXXXXX")).string();
    const int fd = ::mkostemp(hidden.data(), O_CLOEXEC);
    if (fd < 0) return Fail(std::strerror(errno), problem);
    const auto drop = [&](const std::string& why) {
      ::unlink(hidden.c_str());
      return Fail(why, problem);
    };
    struct stat made {};
    const bool written = ::fchmod(fd, at_ >= 0 ? mode_ : 0640) == 0 && WriteAll(fd, data, &e) && ::fstat(fd, &made) == 0;
    if (!written && e == 0) e = errno;
    if (::close(fd) != 0 && written) return drop(std::strerror(errno));
    if (!written) return drop(std::strerror(e));
    if (at_ < 0) {
      if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0)
        return drop(errno == EEXIST ? "a file was put at the name during the run; left as it is" : std::strerror(errno));
    } else {
      if (!Is(path_)) return drop("another file was put at the name during the run; left as it is");
      if (::rename(hidden.c_str(), path_.c_str()) != 0) return drop(std::strerror(errno));
    }
    placed_ = {made.st_dev, made.st_ino};
    return true;
  }

  // A run that failed: a file it made goes again, one that was there is emptied (old text must not look new).
  void Drop() {
    if (placed_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat named {};
      if (fd >= 0 && ::fstat(fd, &named) == 0 && named.st_dev == placed_->first && named.st_ino == placed_->second) {
        if (at_ < 0) ::unlink(path_.c_str());
        else (void)::ftruncate(fd, 0);
      }
      if (fd >= 0) ::close(fd);
      return;
    }
    if (at_ < 0) return;
    const int fd = ::open(("/proc/self/fd/" + std::to_string(at_)).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::ftruncate(fd, 0);
    ::close(fd);
  }

 private:
  bool Fail(const std::string& why, std::string& problem) {
    problem = "--out " + path_ + ": " + why;
    if (at_ >= 0) ::close(at_);
    at_ = -1;
    return false;
  }

  // Hidden files of this name that a run killed while writing left beside it (regular files of this user).
  void DropHiddenParts() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      const std::string name = entry.path().filename().string();
      struct stat st {};
      if (name.size() == hiddenPrefix_.size() + 6 && name.compare(0, hiddenPrefix_.size(), hiddenPrefix_) == 0 &&
          ::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid())
        ::unlink(entry.path().c_str());
    }
  }

  std::string path_, folder_, hiddenPrefix_;
  int at_ = -1;  // O_PATH descriptor of the file that was there
  mode_t mode_ = 0640;
  std::optional<std::pair<dev_t, ino_t>> placed_;  // the file Fill put at the name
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
  // Whatever stands at the print data's name is the job's (a link or a FIFO too): it is refused when it is
  // opened, with its reason, never read through nor passed over for the other name.
  const auto present = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  };
  std::string source = (folder / (base + ".tax")).string();
  if (!present(source)) source = (folder / (base + "_p.prn")).string();
  if (!present(source)) {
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
  int copyError = 0;
  if (layout && (copy.empty() || !platform::CopyFile(source, copy, false, &copyError))) {
    std::cerr << "printconv_run: cannot copy " << source << ": "
              << platform::ReadErrorText(copyError == ELOOP ? platform::kLinkNotFollowed : copyError) << "\n";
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
    // With --out the result was written to a scratch file that goes with this run: the name shown is the
    // one it is kept under.
    const std::string kept = o.out.empty() ? convert.ESendPath() : ReplaceExtension(o.out, ".ese");
    std::string result;
    if (!o.out.empty() && !ok)
      std::cout << "e-send result: not kept, the run failed\n";
    else if (platform::ReadPlainFile(convert.ESendPath(), result))
      std::cout << "e-send result " << kept << "\n" << CodePageToUtf8(result, kCpWindowsGreek);
    else
      std::cout << "e-send result: none\n";
  }
  std::cout << "job " << base << ": " << (ok ? "converted" : "failed") << ", status " << job.Status
            << ", header bytes " << job.Size << ", ends with form feed " << (job.EndsFF ? "yes" : "no") << "\n"
            << "escape definitions " << escFile << "\n"
            << "text " << (o.out.empty() ? target : o.out) << "\n";
  if (ok && !o.mark.empty()) {
    std::string result;
    if (!platform::ReadPlainFile(convert.ESendPath(), result)) {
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
    platform::ReadPlainFile(target, text);
    std::cout << "----\n" << CodePageToUtf8(text, kCpWindowsGreek);
  }
  return ok ? 0 : 1;
}
