// E-journal intake: one _e.txt file or one submitted document becomes a stored record, a receipt in
// the retail summary cache, or a decision to leave it for a later run.
#include "records/etxt_intake.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "data/agent.h"
#include "data/sqlite3_wrapper.h"
#include "foundation/case_fold.h"
#include "foundation/codepage.h"
#include "foundation/daily_log.h"
#include "foundation/greek_bytes.h"
#include "foundation/profiler.h"
#include "foundation/str_split.h"
#include "foundation/string_helpers.h"
#include "foundation/text_stream.h"
#include "foundation/utf8.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"
#include "records/data_folder.h"
#include "records/file_refusals.h"
#include "records/fiscal_vocab.h"
#include "records/intake_context.h"
#include "records/platform_rules.h"
#include "records/queueing.h"
#include "records/submission_checks.h"
#include "records/written_amount.h"

using std::chrono::days;
using std::chrono::sys_days;

namespace {

constexpr const char* kSendEtxt = "cSENDFILEOSTREL::sendEtxt";
constexpr const char* kMoveBundle = "cSENDFILEOSTREL::MoveFileBundle";

std::mutex gTodayMutex;
std::function<std::chrono::system_clock::time_point()>& IntakeClockSource() {
  static std::function<std::chrono::system_clock::time_point()> source;
  return source;
}

// The day of year, month and day numbers; the zero time point when they make no date.
sys_days MakeDay(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return sys_days();
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  return ymd.ok() ? sys_days(ymd) : sys_days();
}

// Fields a device writes for every document, its signature last.
constexpr int kElineFields = 23;
// The hexadecimal digits of a device's signature.
constexpr std::size_t kSignatureDigits = 40;

// The offset of the n-th ";" of the line (counted from 1), npos when it has fewer.
std::size_t FieldEnd(std::string_view line, int n) {
  std::size_t at = std::string_view::npos;
  for (int i = 0; i < n; ++i)
    if ((at = line.find(';', at == std::string_view::npos ? 0 : at + 1)) == std::string_view::npos) break;
  return at;
}

// The amount of a field in cents as the record will hold it (absolute, two decimals, further decimals
// rounded half away from zero as the stored text is); an empty field is 0. False for a text that is no
// decimal number, and for more whole digits than a record keeps to the cent, whatever its decimals. `minus` tells whether it was
// written with a minus.
bool AmountCents(std::string_view text, long long& cents, bool& minus) {
  std::string_view t = Trim(text);
  minus = false;
  if (t.empty()) {
    cents = 0;
    return true;
  }
  minus = t[0] == '-';
  if (t[0] == '-' || t[0] == '+') t.remove_prefix(1);
  long long whole = 0;
  int digits = 0, decimals = 0, fraction = 0;
  bool separator = false, roundUp = false;
  for (const char c : t) {
    if (c == '.' || c == ',') {
      if (separator) return false;
      separator = true;
    } else if (c < '0' || c > '9' || ++digits > 30 || (!separator && digits > kStoredWholeDigits)) {
      return false;
    } else if (!separator) {
      whole = whole * 10 + (c - '0');
    } else if (++decimals <= 2) {
      fraction = fraction * 10 + (c - '0');
    } else if (decimals == 3) {
      roundUp = c >= '5';
    }
  }
  if (digits == 0) return false;
  cents = whole * 100 + fraction * (decimals == 1 ? 10 : 1) + (roundUp ? 1 : 0);
  return true;
}

// Whether the e-line's net and VAT amounts (fields 12 to 20) add up to its total (field 21) only as
// written, with more decimals than cents: each is then stored rounded, and the stored total is their sum.
template <typename FIELD>
bool AddsUpFinerThanCents(FIELD field) {
  // Most lines write cents at most: nothing to read then.
  const auto finer = [](std::string_view text) {
    const std::size_t point = text.find_first_of(".,");
    return point != std::string_view::npos && Trim(text.substr(point + 1)).size() > 2;
  };
  bool any = false;
  for (int position = 12; position <= 21 && !any; ++position) any = finer(field(position));
  if (!any) return false;
  sWRITTENAMOUNT amounts[10];
  int decimals = 0;
  for (int position = 12; position <= 21; ++position) {
    sWRITTENAMOUNT& a = amounts[position - 12];
    if (!Trim(field(position)).empty() && !ReadWrittenAmount(field(position), a)) return false;
    if (a.decimals > decimals) decimals = a.decimals;
  }
  if (decimals <= 2) return false;
  const auto magnitude = [](__int128 v) { return v < 0 ? -v : v; };
  __int128 sum = 0;
  std::vector<sWRITTENAMOUNT> parts;
  for (int i = 0; i < 9; ++i) {
    sum += magnitude(AmountAt(amounts[i], decimals));
    // A till writes its empty slots as 0.00: no rounding hides in them.
    if (amounts[i].units != 0) parts.push_back(amounts[i]);
  }
  // Each part within the rounding its writing allows, as a CSV line's.
  return magnitude(sum - magnitude(AmountAt(amounts[9], decimals))) <= SumTolerance(parts, &amounts[9], decimals);
}

std::string CentsText(long long cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "", std::llabs(cents) / 100, std::llabs(cents) % 100);
  return buf;
}

// What may follow a line's end without being a second line: blanks, a form feed, and the end-of-file
// mark some writers add (0x1A), as the CSV loader takes them.
constexpr std::string_view kBlankAfterLine("\r\n \t\f\v\x1a", 7);

std::string FieldName(int position) {
  const std::string label = SignatureFieldLabel(position);
  return "field " + std::to_string(position) + (label.empty() ? std::string() : " (" + label + ")");
}

}  // namespace

std::string ElineFault(const std::string& eline, std::string_view name) {
  if (Trim(eline).empty()) return name.empty() ? "the e-line is empty" : "the file is empty";

  const cANSISTRSPLIT fields(eline, ";");
  const bool named = IsEjournalName(name);
  // -1 where the name carries no number: no field equals it.
  int nameZ = -1, nameDaily = -1;
  if (named) {
    DigitsValue(name.substr(17, 4), nameZ);
    DigitsValue(name.substr(21, 4), nameDaily);
  }
  const std::string document = named ? "document " + std::string(name.substr(0, 25)) + " " : "the document ";

  // A device ends every document with its signature (and a line end): a text that stops earlier was cut.
  if (fields.Count() < kElineFields)
    return document + "is cut short: its text ends in " + FieldName(fields.Count()) + " of " +
           std::to_string(kElineFields);
  std::string_view signature = fields.Item(kElineFields - 1);
  while (!signature.empty() && (signature.back() == '\r' || signature.back() == '\n')) signature.remove_suffix(1);
  if (Trim(signature).empty())
    return document + "is cut short: its text ends before " + FieldName(kElineFields) + ", the device's signature";
  // A device writes one line; what follows its end (a second line, a copy, part of one) would be read as
  // further fields of the first. The place is counted in characters: a byte each in the device's file.
  const std::string_view text(eline);
  const auto at = [&](std::size_t offset) { return std::to_string(utf8::Length(text.substr(0, offset)) + 1); };
  if (const std::size_t end = text.find_first_of("\r\n"); end != std::string_view::npos)
    if (const std::size_t more = text.find_first_not_of(kBlankAfterLine, end); more != std::string_view::npos)
      return document + "holds more than one line: text after its line end, from byte " + at(more);
  // A copy written on without a line end glues its first field to the signature and brings the line's
  // fields again, where further fields would be read as withheld amount, counterpart and issuer.
  const std::size_t head = FieldEnd(text, 3);
  if (head != std::string_view::npos && !Trim(fields.Item(2)).empty())
    if (const std::size_t again = text.find(text.substr(0, head + 1), head + 1); again != std::string_view::npos)
      return document + "holds its line twice: a copy begins at byte " + at(again) + ", with no line end before it";
  // A signature of the devices' form (40 hexadecimal digits) with the line's first field (the issuer's
  // VAT number) glued to it and fields after it: a second line begun without a line end. (Glued text
  // alone stays in the signature, which is not read; a longer signature of other text is the device's.)
  const std::string_view signed_ = Trim(signature);
  const std::string_view issuer = Trim(fields.Item(0));
  if (fields.Count() > kElineFields && signed_.size() > kSignatureDigits && !issuer.empty() &&
      signed_.substr(kSignatureDigits) == issuer &&
      std::all_of(signed_.begin(), signed_.begin() + kSignatureDigits,
                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
    return document + "holds more after the device's signature (" + FieldName(kElineFields) + "): text from byte " +
           at(FieldEnd(text, kElineFields - 1) + 1 + static_cast<std::size_t>(signed_.data() - signature.data()) +
              kSignatureDigits);

  const std::string serial(Trim(fields.Item(2)));
  if (serial.empty()) return "no device serial";
  if (named && !EqualsNoCase(serial, name.substr(0, 11))) return "device serial " + LogSafe(serial) + " is not the name's";
  const struct {
    const char* what;
    int position;
    int fromName;
  } counters[] = {{"Z number", 8, nameZ}, {"daily number", 6, nameDaily}};
  for (const auto& c : counters) {
    const std::string& field = fields.Item(c.position - 1);
    int value = 0;
    if (!DigitsValue(field, value)) return std::string(c.what) + " (" + LogSafe(field) + ") is no number";
    if (named && value != c.fromName) return std::string(c.what) + " " + std::to_string(value) + " is not the name's";
  }

  // The record is built from the net and VAT amounts, its payment from the total: they must agree.
  // The amounts are stored without sign (a credit's comes from its type).
  long long sum = 0, total = 0, signedSum = 0, signedTotal = 0;
  bool positive = false, negative = false;
  for (int position = 12; position <= 21; ++position) {
    long long cents = 0;
    bool minus = false;
    if (!AmountCents(fields.Item(position - 1), cents, minus)) {
      sWRITTENAMOUNT written;
      if (ReadWrittenAmount(fields.Item(position - 1), written) && !StoredExactly(written))
        return document + "has an amount of more than " + std::to_string(kStoredWholeDigits) + " whole digits in " +
               FieldName(position) + ": \"" + LogSafe(fields.Item(position - 1)) + "\"";
      return document + "has no amount in " + FieldName(position) + ": \"" + LogSafe(fields.Item(position - 1)) + "\"";
    }
    (position == 21 ? total : sum) += cents;
    (position == 21 ? signedTotal : signedSum) += minus ? -cents : cents;
    if (position < 21 && cents != 0) (minus ? negative : positive) = true;
  }
  if (sum == total || AddsUpFinerThanCents([&](int position) { return fields.Item(position - 1); }))
    return std::string();
  // A discount or a return netted against a sale adds up only with its signs: the platform takes no
  // negative amount, so it cannot be sent as the line has it.
  if (positive && negative && signedSum == signedTotal)
    return document + "has net and VAT amounts of both signs that add up only with their signs (" +
           CentsText(signedSum) + ", total " + CentsText(signedTotal) +
           "): the platform takes no negative amount; a discount belongs in the net and VAT of its sale, a return "
           "in a credit document of its own";
  return document + "does not add up: net and VAT amounts " + CentsText(sum) + ", total " + CentsText(total) +
         (positive && negative ? " (with their signs " + CentsText(signedSum) + ")" : std::string());
}

namespace {

// Why the file's bytes cannot be the document that its name names, or must not be stored as it stands;
// empty when they can. A damaged file must never pass for another document of its Z (same key), nor be
// taken without its own numbers, nor with amounts that a cut or a damage changed.
std::string DamageOf(std::string_view bytes, const std::string& eline, std::string_view name) {
  // Another code page reads as a line of other characters, whose fields then mislead every later check.
  const std::string_view start = bytes.substr(0, 3);
  const char* page = nullptr;
  if (start == "\xEF\xBB\xBF")
    page = "UTF-8 with a byte-order mark";
  else if (start.substr(0, 2) == "\xFF\xFE" || start.substr(0, 2) == "\xFE\xFF")
    page = "UTF-16 with a byte-order mark";
  else if (!bytes.empty() && std::count(bytes.begin(), bytes.end(), '\0') * 4 >= static_cast<std::ptrdiff_t>(bytes.size()))
    page = "UTF-16 (every other byte is zero)";
  if (page != nullptr) return std::string("not in the device code page (Windows-1253): ") + page;
  // The device's Greek letters now and then pair up as UTF-8 does ("Β΄"): what the letters mean decides.
  const sGREEKBYTES reading = ReadGreekBytes(bytes, kCpWindowsGreek);
  if (reading.reading == eGREEKBYTES::Utf8)
    return "not in the device code page (Windows-1253): UTF-8 without a byte-order mark";
  // Letters that read as Greek letters both ways are the device's own page, the only one it writes.
  if (const std::size_t zero = bytes.find('\0'); zero != std::string_view::npos)
    return "damaged: a zero byte at byte " + std::to_string(zero + 1);
  return ElineFault(eline, name);
}

}  // namespace

bool cEqualAfmEafdss::operator()(const cMYAGENT& agent) const {
  return agent.Cafm == afm && agent.Devices.count(serial) > 0;
}

std::string MakeEtxtKey(const std::string& serial, int z, int daily) {
  char counters[32];
  std::snprintf(counters, sizeof counters, "%04d%04d_e.txt", z, daily);
  return serial + counters;
}

sys_days cSENDFILEOSTREL::dateOfText(const std::string& text) {
  const cANSISTRSPLIT parts(text, "-", 3);
  return MakeDay(LeadingInt(parts.Item(0)), LeadingInt(parts.Item(1)), LeadingInt(parts.Item(2)));
}

sys_days FirstDayOfNextMonth(const std::string& text) {
  const cANSISTRSPLIT parts(text, "-", 2);
  int year = LeadingInt(parts.Item(0));
  int month = LeadingInt(parts.Item(1)) + 1;
  if (month > 12) {
    month = 1;
    ++year;
  }
  return MakeDay(year, month, 1);
}

std::string DayText(sys_days day) {
  const std::chrono::year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  if (year >= 0 && year <= 9999) {  // every document's day is written: digits without a format
    const unsigned month = static_cast<unsigned>(ymd.month()), dayOf = static_cast<unsigned>(ymd.day());
    std::string text = "0000-00-00";
    for (int i = 3, y = year; i >= 0; --i, y /= 10) text[static_cast<std::size_t>(i)] = static_cast<char>('0' + y % 10);
    text[5] = static_cast<char>('0' + month / 10), text[6] = static_cast<char>('0' + month % 10);
    text[8] = static_cast<char>('0' + dayOf / 10), text[9] = static_cast<char>('0' + dayOf % 10);
    return text;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

sys_days IntakeToday() {
  std::function<std::chrono::system_clock::time_point()> source;
  {
    std::lock_guard<std::mutex> lock(gTodayMutex);
    source = IntakeClockSource();
  }
  return DayInGreece(source ? source() : std::chrono::system_clock::now());
}

void SetIntakeClock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard<std::mutex> lock(gTodayMutex);
  IntakeClockSource() = std::move(clock);
}

void SetIntakeTodaySource(std::function<sys_days()> source) {
  if (!source) return SetIntakeClock(nullptr);
  SetIntakeClock([source = std::move(source)] { return std::chrono::system_clock::time_point(source() + std::chrono::hours(12)); });
}

bool cSENDFILEOSTREL::sendEtxt(const std::string& root, const std::string& path, int& found, int& newCount,
                               bool moveAllowed) {
  // An archive's entries are extracted under a new name on every pass: the archive's lines cover them.
  if (fileLines_ != nullptr) return sendEtxtFile(root, path, found, newCount, moveAllowed);
  // A file refused, or passed over without a record, stays where it is (or, without moving, is offered
  // again anyway) on every pass: what is said of it is said once a day.
  cFILELINES lines(path);
  struct sGATE {
    cSENDFILEOSTREL& self;
    ~sGATE() { self.fileLines_ = nullptr; }
  } gate{*this};
  fileLines_ = &lines;
  const int before = found + newCount;
  const bool handled = sendEtxtFile(root, path, found, newCount, moveAllowed);
  if (handled && found + newCount != before)
    lines.Forget();
  else
    lines.Remember();
  return handled;
}

bool cSENDFILEOSTREL::sendEtxtFile(const std::string& root, const std::string& path, int& found, int& newCount,
                                   bool moveAllowed) {
  cPROFILER profiler(kSendEtxt);
  // Read straight away: a file that is not there (or is a folder) fails the read as it would a look first.
  std::string bytes;
  int error = 0;
  readStamp = platform::sFILESTAMP();
  const bool read = readAhead_ ? readAhead_->Read(path, bytes, &error, &readStamp)
                               : platform::ReadPlainFile(path, bytes, &error, kMaxDeviceFileBytes, &readStamp);
  if (!read) {
    if (error == ENOENT || error == ENOTDIR || error == EISDIR)
      logStream << CLR() << "Δεν βρέθηκε το αρχείο " << path;
    else
      logStream << CLR() << "Load file " << path << " error: " << platform::ReadErrorText(error);
    writeLog();
    return false;
  }
  const std::string eline = CodePageToUtf8(bytes, 1253);
  const std::string file = platform::NormalizeSeparators(path);
  const std::string damage = DamageOf(bytes, eline, std::string_view(file).substr(file.rfind('/') + 1));
  if (!damage.empty()) {
    // An archive's entry is named by the archive and its name there, not by the working folder of a pass.
    const std::string folder = WithoutTrailingSlash(platform::NormalizeSeparators(extractedIn_));
    if (!archive_.empty() && !folder.empty() && file.rfind(folder + "/", 0) == 0)
      logStream << CLR(kSendEtxt) << "Archive " << archive_ << ", entry " << file.substr(folder.size() + 1)
                << " not taken: " << damage;
    else
      logStream << CLR(kSendEtxt) << "File " << path << " not taken: " << damage;
    writeLog();
    return false;
  }
  pugi::xml_document xml;
  pugi::xml_node declaration = xml.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  xml.append_child("invoice").append_child("tax_eline").text().set(eline.c_str());
  const cBUNDLEINFO bundle(path, root, moveAllowed);
  return sendEtxt(xml.document_element(), found, newCount, &bundle);
}

bool cSENDFILEOSTREL::sendEtxt(pugi::xml_node document, int& found, int& newCount, const cBUNDLEINFO* bundle) {
  const auto fail = [&](const std::string& text, bool withOrigin) {
    logStream << (withOrigin ? CLR(kSendEtxt) : CLR()) << text;
    writeLog();
    return false;
  };
  const auto handled = [&](const std::string& text) {
    logStream << CLR() << text;
    writeLog();
    return true;
  };

  // A submitted document is judged as a device file is, and its client's parts with it, before anything
  // is stored: the client hears why it was refused.
  refusal.clear();
  const bool submitted = TAXORIG != 0 && bundle == nullptr;
  const auto refuse = [&](const std::string& why) {
    refusal = why;
    return fail("Submission not taken: " + why, true);
  };

  if (db == nullptr) return fail(" Database not initialized", true);
  const pugi::xml_node eline = document.child("tax_eline");
  if (!eline) return fail("Could not find tax_eline in XML", true);
  if (submitted)
    if (const std::string fault = ElineFault(eline.child_value(), std::string_view()); !fault.empty())
      return refuse(fault);

  cEDATA line(srcIndex);
  // The fields end at the line end: the last one (a name, when the device writes the further fields)
  // must not carry it.
  const std::string_view text = eline.child_value();
  line.SetLine(text.substr(0, text.find_first_of("\r\n")), ";");
  const std::string afm = line.pos(1);
  serial = std::string(Trim(line.pos(3)));
  const std::string key = MakeEtxtKey(serial, LeadingInt(line.pos(8)), LeadingInt(line.pos(6)));
  line.FHMKEY = key;

  if (TAXORIG == 0 && GetImportSource(srcIndex).IgnoreZeroValue && StrToFloatDot(line.pos(21)) == 0.0)
    return handled("Zero value for FHMKEY " + key);

  // The company: a forced one, else the first listing the serial, else the first listing ALL.
  const cMYAGENT* company = nullptr;
  if (forceAgentId > 0) {
    for (const cMYAGENT& a : agents)
      if (a.AgentId == forceAgentId) {
        company = &a;
        break;
      }
  } else {
    for (const std::string& device : {serial, std::string("ALL")}) {
      const cEqualAfmEafdss match(afm, device);
      for (const cMYAGENT& a : agents)
        if (match(a)) {
          company = &a;
          break;
        }
      if (company) break;
    }
  }
  if (company == nullptr)
    return fail("Ο ΦΗΜ " + LogSafe(serial, 200) + " και ο ΑΦΜ " + LogSafe(afm, 200) + " δεν έχουν δηλωθεί στο Ostrel" +
                    ", κλειδί " + LogSafe(key, 200) + (bundle ? ", αρχείο " + bundle->path : std::string()),
                false);
  agent = *company;
  line.AGENTID = agent.AgentId;
  line.VATCLASS = agent.VatClass;

  if (TAXORIG >= 1 && agent.UseSaltmere) readEafdssTaxInfo(serial);

  if (replaceRid == 0) {
    // A stale key of an earlier call must never be stored with this document.
    key101.clear();
    const bool byKey101 = TAXORIG != 0;
    const std::string lookup = byKey101 ? std::string(Trim(document.child("tax_key101").child_value())) : key;
    try {
      if (!lookup.empty()) {
        if (byKey101) key101 = lookup;
        if (findStoredRecord(agent.AgentId, key, key101)) {
          // A file under a stored document's key with other figures (rewritten or replaced since that
          // document was read) is another document: it never leaves as the stored one.
          if (!byKey101 && refusedRid == 0 && bundle != nullptr)
            if (const std::string other = otherFiguresThan(RID, line); !other.empty())
              return fail("Η εγγραφή RID=" + std::to_string(RID) + " του κλειδιού " + key + " έχει άλλα ποσά (" +
                              other + "): το αρχείο " + bundle->path + " μένει ως έχει",
                          false);
          if (refusedRid == 0) {
            ++found;
            return handled("Found RID=" + std::to_string(RID) + (byKey101 ? " for key101 " + key101 : std::string()));
          }
          // Its document was refused and nothing holds it: this one is judged and, when sound, stored in
          // its place (the look-up is made again under the key's lock).
          logLine("", "RID=" + std::to_string(RID) + " under key101 " + LogSafe(key101, 120) +
                          " was refused; the document now submitted takes its place");
          RID = 0;
        }
      }
    } catch (const std::exception& e) {
      return fail(std::string("ostrel query for ") + (byKey101 ? "KEY101 " : "FHMKEY ") + lookup + " error: " + e.what(),
                  false);
    }
  }

  const auto pit = profiles.find(agent.ProfileId);
  if (pit == profiles.end()) return fail("Δεν βρέθηκε το προφίλ " + std::to_string(agent.ProfileId), false);
  const cMYPROFILE& profile = pit->second;
  line.CpartBranch = profile.CPARTBRANCH;
  line.CpartCountry = profile.CPARTCOUNTRY;
  line.EftExclude = profile.EFTEXCLUDEPAYTYPE;

  // An unreadable type is no type 0: taking it as one would let the document go unstored.
  int code = 0;
  if (!DigitsValue(line.pos(9), code))
    return fail("Μη αναγνώσιμος τύπος παραστατικού (" + LogSafe(line.pos(9)) + ") για το κλειδί " + key +
                    (bundle ? ", αρχείο " + bundle->path : std::string()),
                false);
  const std::string series = SeriesOf(line.pos(10));
  const sANSIDOCINFO* info = FindDocType(code);
  if (info == nullptr) {
    logStream << CLR() << "Άγνωστος τύπος παραστατικού (" << code << ") για το κλειδί " << key;
    writeLog();
    return code == 0;
  }

  const sys_days today = IntakeToday();
  const cMYPROFDOC* rule = profile.FindRule(code, series);
  if (rule == nullptr || rule->PROC == 0) {
    reportDocNotConfigured(code, key);
    return true;
  }
  line.doc = *rule;
  line.IsLianiki = rule->PROC == 2;
  if (TAXORIG >= 1 && info->goods) line.IsDeliveryNote = IntOrZero(document.child("tax_preproc_da").child_value()) != 0;

  if (info->sign == 0 && !line.IsDeliveryNote) return true;

  if (agent.UseSaltmere) {
    const auto b = branchData.find(serial);
    if (b == branchData.end()) {
      fail("Not found in list of known FHM: " + serial, true);
      addUnmatchedSerial(serial);
      return false;
    }
    line.branch = b->second;
  } else {
    line.branch = cBRANCHDATA();
    line.branch.BranchId = profile.ISSUEBRANCH;
  }

  const bool finerThanCents = AddsUpFinerThanCents([&](int position) { return std::string_view(line.pos(position)); });
  line.Normalize();
  if (finerThanCents && !line.pos(21).empty()) {
    // The amounts are stored rounded each: the stored total is their sum, so that the record adds up.
    __int128 cents = 0;
    sWRITTENAMOUNT a;
    for (int position = 12; position <= 20; ++position)
      if (ReadWrittenAmount(line.pos(position), a)) cents += AmountAt(a, 2);
    line.setPos(21, UnitsText(cents, 2));
  }
  const std::string& when = line.pos(5);
  if (when.size() >= 8) {
    // Any other text would be stored as the issue date, which the platform refuses, or summed into a
    // retail period made of it.
    if (!DateOfDigits(std::string_view(when).substr(0, 8), line.DocDate))
      return fail("Μη έγκυρη ημερομηνία παραστατικού (" + when + ") για το κλειδί " + key, false);
  } else if (!Trim(when).empty()) {
    // A date cut short (a damaged file) would store the document under today's date.
    return fail("Η ημερομηνία παραστατικού (" + when + ") είναι κομμένη (λιγότερα από 8 ψηφία) για το κλειδί " + key,
                false);
  } else {
    line.DocDate = DayText(today);
    logStream << CLR() << "Δεν υπάρχει (σωστή) ημερομηνία παραστατικού (" << when << ") για το κλειδί " << key
              << ". Θα χρησιμοποιηθεί η τρέχουσα.";
    writeLog();
  }

  // Stored, it would only be refused by the platform: the file stays, and the log says why.
  const auto notTaken = [&](const std::string& fault) {
    return fail("Document " + key + " not taken: " + fault + (bundle ? ", file " + bundle->path : std::string()), true);
  };
  // A record without the platform's document type can never be sent: store nothing and keep the source.
  const auto noDocType = [&]() {
    return Trim(line.doc.MYDOCID).empty() ? (fail("Empty OSTREL document type, aborting...", true), true) : false;
  };

  if (rule->PROC == 1 || TAXORIG >= 1) {
    if (noDocType()) return false;
    if (submitted) {
      std::string fault = SubmissionFault(document, line, TAXORIG == kOrigForceProvider);
      if (fault.empty()) fault = settingsTextFault(line);
      if (!fault.empty()) return refuse(fault);
    } else if (const std::string fault = lineFault(line); !fault.empty()) {
      return notTaken(fault);
    }
    const bool stored = updateDB(line, document, newCount);
    if (!stored && !builtRefusal.empty()) return submitted ? refuse(builtRefusal) : notTaken(builtRefusal);
    // A full disk is said once for the run, not again for each document it stops.
    if (!stored && !(db != nullptr && db->noRoom())) fail("updateDB() failed", true);
    if (stored && foundStored) ++found;  // another intake stored it first
    return stored;
  }
  if (rule->PROC != 2) {
    logStream << CLR() << "Άγνωστη εντολή επεξεργασίας (proc) " << rule->PROC << " για το κλειδί " << key;
    writeLog();
    return true;
  }

  // A retail receipt from a file or a device database.
  if (line.DocDate > lianLastDate) {
    // Handled without a record: counted and named, so that the run's end can say what came of it.
    afterLianLastDate.push_back(key);
    logStream << CLR() << "Το παραστατικό λιανικής " << key << " της " << ShownDay(line.DocDate)
              << " δεν εισάγεται: είναι μετά την «Τελευταία ημ/νία Λιανικής» της πηγής #" << srcIndex + 1 << " ("
              << ShownDay(lianLastDate) << ")";
    writeLog();
    return true;
  }
  logStream << CLR() << "Lianiki: " << key << " docdate=" << line.DocDate;
  writeLog();
  if (noDocType()) return false;
  const int method = GetImportSource(srcIndex).LianSendMethod;
  if (method == 0) {
    // A receipt stored on its own is judged as any document.
    if (const std::string fault = lineFault(line); !fault.empty()) return notTaken(fault);
    const bool stored = updateDB(line, pugi::xml_node(), newCount);
    if (!stored && !builtRefusal.empty()) return notTaken(builtRefusal);
    if (stored && foundStored) ++found;
    return stored;
  }
  bool countFailed = false;
  if (countLianiki(key, &countFailed) != 0) {
    ++found;
    return true;
  }
  // An unknown count may hide a stored summary: taking the receipt again could count it twice.
  if (countFailed) return false;
  // One summed is judged for its summary too, which the platform would refuse whole for one receipt it
  // cannot carry.
  if (const std::string fault = RetailReceiptFault(line); !fault.empty()) return notTaken(fault);
  const std::string where = bundle ? ", file " + bundle->path : std::string();
  if (method == 1) {
    if (dateOfText(line.DocDate) < today - days(3)) return addToLianikiCache(line, 1, where);
    return false;
  }
  if (method == 2) {
    if (FirstDayOfNextMonth(line.DocDate) + days(7) > today) {
      if (bundle != nullptr && !bundle->root.empty() && bundle->moveAllowed)
        MoveFileBundle(bundle->root, bundle->path, line.DocDate.substr(0, 7));
      return false;
    }
    return addToLianikiCache(line, 2, where);
  }
  return false;
}

void cSENDFILEOSTREL::MoveFileBundle(const std::string& rootArg, const std::string& path, const std::string& month) {
  if (path.size() < 6) return;
  const std::string file = platform::NormalizeSeparators(path);
  const std::string pattern = file.substr(0, file.size() - 6) + "_*.*";
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
  const std::string namePattern = pattern.substr(slash == std::string::npos ? 0 : slash + 1);

  std::vector<std::string> names;
  int error = 0;
  const platform::FindResult found = platform::FindFiles(folder, namePattern, platform::FindKind::Files, names, &error);
  if (found == platform::FindResult::NoMatch) return;
  if (found == platform::FindResult::Error) {
    logStream << CLR(kMoveBundle) << "Search " << pattern << " error " << error;
    writeLog();
    return;
  }

  const std::string root = WithoutTrailingSlash(platform::NormalizeSeparators(rootArg));
  // The month folder repeats the file's place below the root; a file elsewhere has no such place.
  if (folder.size() <= root.size() || folder[root.size()] != '/' || !EqualsNoCase(folder.substr(0, root.size()), root)) {
    logStream << CLR(kMoveBundle) << "File " << path << " is not below " << rootArg;
    writeLog();
    return;
  }
  const std::string below = folder.substr(root.size());
  const std::string target = root + "/" + month + below;
  if (!platform::ForceDirectories(target, &error)) {
    logStream << CLR(kMoveBundle) << "Create " << target << " error " << error;
    writeLog();
    return;
  }
  for (const std::string& name : names) {
    const std::string to = target + "/" + name;
    if (!platform::MoveFileEx(folder + "/" + name, to, platform::kMoveReplaceExisting | platform::kMoveWriteThrough,
                              &error)) {
      logStream << CLR(kMoveBundle) << "Move to " << to << " error " << error;
      writeLog();
    }
  }
}
