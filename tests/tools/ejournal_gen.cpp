// Writes a realistic fiscal-device data folder for tests, benchmarks and the demo: device folders with Z
// folders of e-journal files (Windows-1253), printed texts, closing files, device ZIP archives, month
// folders and cancelling documents. The same seed always gives the same tree. With --catalog it also
// writes the rows a companion catalog (or the tax-centre table) keeps for the documents of the device
// folders: table abmaiex with S11, YYMMDD, Z4, DAILY and the e-line in ETXT.
#include <minizip/zip.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "foundation/codepage.h"

namespace fs = std::filesystem;

namespace {

// The defaults make a small tree: 60 documents over 3 devices is 20 each, which is exactly one
// full Z per device at docsPerZ 20.
struct Options {
  fs::path out;
  unsigned seed = 1;
  int companies = 2;
  int devices = 3;
  int files = 60;            // e-journal documents in all
  // Counted from device 0 upwards. A value at or above devices puts every document into archives,
  // which leaves no device folders and no catalog rows.
  int zipDevices = 0;        // how many devices keep their documents in ZIP archives
  // An upper limit: each one needs an invoice of its own to cancel, so a small tree may hold
  // fewer. They are added on top of the documents counted by files.
  int cancellations = 2;     // cancelling documents (type 215) with a printed text naming a sale
  int lateDocs = 0;          // retail receipts set aside in a month folder
  int docsPerZ = 20;
  std::string startDate = "240502";  // YYMMDD of the first day
  fs::path catalog;                  // SQLite file for the abmaiex rows; none when empty
};

void Usage() {
  std::cerr << "usage: ejournal_gen --out DIR [--seed N] [--companies N] [--devices N] [--files N]\n"
               "                    [--zip-devices N] [--cancellations N] [--late N] [--docs-per-z N]\n"
               "                    [--start YYMMDD] [--catalog FILE]\n";
}

// Later options overwrite earlier ones. False makes main print the usage and exit with 2; --help
// takes the same way, only without an error line before it.
bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") return false;
    if (i + 1 >= argc) {
      std::cerr << "ejournal_gen: " << a << " needs a value\n";
      return false;
    }
    const std::string v = argv[++i];
    // Takes the whole value as a decimal number from 0 to 10000000. Trailing characters such as
    // "12x" fail on *end, and a value too large for long is clamped by strtol and then fails the
    // range test, so the cast to int below cannot lose anything.
    auto num = [&](int& dst) {
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (!end || *end || n < 0 || n > 10000000) {
        std::cerr << "ejournal_gen: bad number for " << a << ": " << v << "\n";
        return false;
      }
      dst = static_cast<int>(n);
      return true;
    };
    // num writes an int, while o.seed is unsigned, so the seed passes through this variable.
    int seed = 0;
    if (a == "--out") o.out = v;
    else if (a == "--catalog") o.catalog = v;
    else if (a == "--seed") { if (!num(seed)) return false; o.seed = static_cast<unsigned>(seed); }
    else if (a == "--companies") { if (!num(o.companies)) return false; }
    else if (a == "--devices") { if (!num(o.devices)) return false; }
    else if (a == "--files") { if (!num(o.files)) return false; }
    else if (a == "--zip-devices") { if (!num(o.zipDevices)) return false; }
    else if (a == "--cancellations") { if (!num(o.cancellations)) return false; }
    else if (a == "--late") { if (!num(o.lateDocs)) return false; }
    else if (a == "--docs-per-z") { if (!num(o.docsPerZ)) return false; }
    else if (a == "--start") {
      if (v.size() != 6 || v.find_first_not_of("0123456789") != std::string::npos) {
        std::cerr << "ejournal_gen: --start takes YYMMDD\n";
        return false;
      }
      o.startDate = v;
    } else {
      std::cerr << "ejournal_gen: unknown option " << a << "\n";
      return false;
    }
  }
  if (o.out.empty()) {
    std::cerr << "ejournal_gen: --out is required\n";
    return false;
  }
  // Devices are dealt to companies in turn, so fewer devices than companies would leave a company
  // without one. docsPerZ is used as a divisor in Run.
  if (o.companies < 1 || o.devices < o.companies || o.docsPerZ < 1) {
    std::cerr << "ejournal_gen: need at least one company, one device per company and one document per Z\n";
    return false;
  }
  return true;
}

// A VAT number with a correct check digit.
std::string MakeAfm(std::mt19937& rng) {
  std::uniform_int_distribution<int> digit(0, 9);
  // The first digit runs from 1 to 9, so the number has no leading zero.
  std::string s(1, static_cast<char>('1' + digit(rng) % 9));
  for (int i = 1; i < 8; ++i) s += static_cast<char>('0' + digit(rng));
  long sum = 0;
  // The weights run from 256 for the first digit down to 2 for the eighth. For 12345678 the sum is
  // 1004, the remainder by 11 is 3, and the number becomes 123456783. A remainder of 10 gives the
  // check digit 0.
  for (int i = 0; i < 8; ++i) sum += (s[i] - '0') * (1L << (8 - i));
  s += static_cast<char>('0' + (sum % 11) % 10);
  return s;
}

// Works on whole cents, so no rounding creeps in: 5 gives "0.05" and 123456 gives "1234.56".
// Expects an amount that is not negative.
std::string Money(long cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld.%02ld", cents / 100, cents % 100);
  return buf;
}

// Takes UTF-8 and stores Windows-1253. Binary mode keeps the "\r\n" of the texts as written, and
// missing parent folders are made here, so callers need not create device or Z folders first.
void WriteFile(const fs::path& p, const std::string& utf8Text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  const std::string bytes = Utf8ToCodePage(utf8Text, 1253);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// Days after 1 Jan 2000 <-> YYMMDD, enough for the generated range.
int DaysInMonth(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Two-digit years cover 2000 to 2099, where every fourth year is a leap year, so the century
  // rule is not needed.
  return (m == 2 && y % 4 == 0) ? 29 : d[m - 1];
}
// Steps one day at a time and carries into month and year: 240531 plus 1 gives 240601. With n at 0
// the date comes back unchanged.
std::string AddDays(const std::string& yymmdd, int n) {
  int y = 2000 + std::stoi(yymmdd.substr(0, 2)), m = std::stoi(yymmdd.substr(2, 2)),
      d = std::stoi(yymmdd.substr(4, 2));
  while (n-- > 0) {
    if (++d > DaysInMonth(y, m)) {
      d = 1;
      if (++m > 12) m = 1, ++y;
    }
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", y % 100, m, d);
  return buf;
}

struct Company {
  std::string afm;
  std::string name;
  // In the order the devices were dealt out; a device's position here decides its series tag.
  std::vector<std::string> serials;
};

// One document before it is rendered. Run first builds all documents of a device in a list, and
// Stem, ELine and PrintedText later derive file names and contents from it, so these agree with
// each other.
struct Doc {
  std::string serial;
  // The Z number and the daily counter both start at 1; the counter starts again with each Z.
  int z = 0;
  int daily = 0;
  std::string date;  // YYMMDD
  int type = 173;
  std::string series;
  std::string number;
  std::string counterpart;
  // Net amounts in cents: ELine charges A at 6%, B at 13%, C at 24% and E without VAT.
  long netA = 0, netB = 0, netC = 0, netE = 0;
  std::string cancelsNumber;  // for type 215: the number of the sale
};

// Two devices of one company number their documents alike: each after the first prints under series of
// its own (receipts "Β", invoices "ΑΒ", and so on), else their documents would pass for one another.
std::string SeriesTag(std::size_t deviceOfCompany) {
  static const char* const letters[] = {"Β", "Γ", "Δ", "Ε", "Ζ", "Η", "Θ", "Ι", "Κ", "Λ", "Μ"};
  constexpr std::size_t count = std::size(letters);
  if (deviceOfCompany == 0) return std::string();
  const std::size_t n = deviceOfCompany - 1;
  // The letters start at "Β" because "Α" is the prefix of invoices. The second device of a company
  // gets "Β", the twelfth "Μ", and the thirteenth wraps round to "Β2".
  return letters[n % count] + (n < count ? std::string() : std::to_string(n / count + 1));
}

// Serial (11 characters), date (6), Z (4 digits) and daily counter (4 digits). Run cuts the
// counter out again at offset 21, so a change of this layout must be made there too.
std::string Stem(const Doc& d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%s%04d%04d", d.serial.c_str(), d.date.c_str(), d.z, d.daily);
  return buf;
}

// Builds the semicolon-separated record of one document, ended by CRLF. The signature and the time
// come from rng, so each call moves the generator on and changes what later documents get.
std::string ELine(const Company& c, const Doc& d, int progressive, std::mt19937& rng) {
  // Integer division drops the fraction of a cent: a netC of 1999 gives a vatC of 479. The total
  // is summed from these cut amounts, so it matches the fields of the line.
  const long vatA = d.netA * 6 / 100, vatB = d.netB * 13 / 100, vatC = d.netC * 24 / 100;
  const long total = d.netA + d.netB + d.netC + d.netE + vatA + vatB + vatC;
  std::uniform_int_distribution<int> hex(0, 15);
  std::string sig;
  for (int i = 0; i < 40; ++i) sig += "0123456789ABCDEF"[hex(rng)];
  // The time is drawn for each document alone, so times within a day do not follow the daily
  // counter.
  std::uniform_int_distribution<int> hour(8, 21), minute(0, 59);
  char time[8];
  std::snprintf(time, sizeof time, "%02d%02d%02d", hour(rng), minute(rng), minute(rng));
  std::string l;
  l += c.afm + ";" + d.counterpart + ";" + d.serial + ";;";
  l += "20" + d.date + time + ";";
  l += std::to_string(d.daily) + ";" + std::to_string(progressive) + ";" + std::to_string(d.z) + ";";
  l += std::to_string(d.type) + ";" + d.series + ";" + d.number + ";";
  l += Money(d.netA) + ";" + Money(d.netB) + ";" + Money(d.netC) + ";0.00;" + Money(d.netE) + ";";
  l += Money(vatA) + ";" + Money(vatB) + ";" + Money(vatC) + ";0.00;";
  l += Money(total) + ";EUR;" + sig + "\r\n";
  return l;
}

std::string PrintedText(const Company& c, const Doc& d) {
  std::string t;
  t += "        " + c.name + "\r\n";
  t += "     ΑΦΜ: " + c.afm + "  ΔΟΥ: ΑΘΗΝΩΝ\r\n";
  if (d.type == 215) {
    t += "   ΕΙΔΙΚΟ ΑΚΥΡ.ΣΤΟΙΧΕΙΟ\r\n";
    t += "ΣΕΙΡΑ: " + d.series + "   ΑΡ.: " + d.number + "\r\n";
    t += "   ΤΙΜ.ΠΩΛΗΣΗΣ   ΗΜΕΡΟΜΗΝΙΑ\r\n";
    t += "    " + d.cancelsNumber + "           20" + d.date + "\r\n";
  } else if (d.type == 173) {
    t += "   ΑΠΟΔΕΙΞΗ ΛΙΑΝΙΚΗΣ ΠΩΛΗΣΗΣ\r\n";
    t += (d.series.empty() ? std::string() : "ΣΕΙΡΑ: " + d.series + "   ") + "ΑΡ.: " + d.number + "\r\n";
    // Equals netC plus the vatC of ELine to the cent: 1999 gives 2478 here, and 1999 + 479 there.
    t += "ΚΑΦΕΣ ΕΛΛΗΝΙΚΟΣ            " + Money(d.netC * 124 / 100) + "\r\n";
  } else {
    t += "   ΤΙΜΟΛΟΓΙΟ ΠΩΛΗΣΗΣ\r\n";
    t += "ΣΕΙΡΑ: " + d.series + "   ΑΡ.: " + d.number + "\r\n";
    t += "ΑΦΜ ΠΕΛΑΤΗ: " + d.counterpart + "\r\n";
    t += "ΕΛΑΙΟΛΑΔΟ ΠΑΡΘΕΝΟ 5LT       " + Money(d.netA) + "\r\n";
    t += "ΧΑΡΤΙ Α4 ΚΟΥΤΙ              " + Money(d.netC) + "\r\n";
  }
  t += "ΣΥΝΟΛΟ ΕΥΡΩ\r\n";
  return t;
}

void AddZipEntry(zipFile zf, const std::string& name, const std::string& bytes, const std::string& yymmdd) {
  // The zeroed structure leaves dosDate at 0, which makes minizip take the entry's time from
  // tmz_date.
  zip_fileinfo zi{};
  zi.tmz_date.tm_year = 2000 + std::stoi(yymmdd.substr(0, 2));
  // minizip counts months from 0, as struct tm does. The stamp is the document's date at a fixed
  // hour, not the clock, so a repeated run stores the same times.
  zi.tmz_date.tm_mon = std::stoi(yymmdd.substr(2, 2)) - 1;
  zi.tmz_date.tm_mday = std::stoi(yymmdd.substr(4, 2));
  zi.tmz_date.tm_hour = 12;
  if (zipOpenNewFileInZip(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION) != ZIP_OK ||
      zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
      zipCloseFileInZip(zf) != ZIP_OK)
    throw std::runtime_error("cannot add " + name + " to an archive");
}

// One abmaiex row of a document in a device folder.
struct CatalogRow {
  std::string serial, date, z, daily, eline;
};

void WriteCatalog(const fs::path& file, const std::vector<CatalogRow>& rows) {
  // The table is created without IF NOT EXISTS, so a catalog of an earlier run has to go first. A
  // file that is not there is no error.
  fs::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + file.string());
  sqlite3_stmt* st = nullptr;
  // BEGIN opens one transaction around all rows, so they are committed together or not at all.
  const bool ok =
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE abmaiex (S11 TEXT, YYMMDD TEXT, Z4 TEXT, DAILY TEXT, "
                       "ETXT TEXT); BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "INSERT INTO abmaiex VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr) == SQLITE_OK;
  bool written = ok;
  for (std::size_t i = 0; written && i < rows.size(); ++i) {
    const CatalogRow& r = rows[i];
    // SQLITE_STATIC makes SQLite keep the pointers without copying. The strings belong to rows,
    // which outlives every step.
    const std::string* values[] = {&r.serial, &r.date, &r.z, &r.daily, &r.eline};
    for (int c = 0; c < 5; ++c)
      sqlite3_bind_text(st, c + 1, values[c]->c_str(), static_cast<int>(values[c]->size()), SQLITE_STATIC);
    written = sqlite3_step(st) == SQLITE_DONE && sqlite3_reset(st) == SQLITE_OK;
  }
  // The statement must be finalized before the connection is closed, or sqlite3_close would refuse
  // with SQLITE_BUSY. After a failed prepare st is null, which finalize accepts.
  sqlite3_finalize(st);
  written = written && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  // Copied before the close, because the message belongs to the connection.
  const std::string error = sqlite3_errmsg(db);
  sqlite3_close(db);
  if (!written) throw std::runtime_error("cannot write " + file.string() + ": " + error);
}

// Works in two passes: first all documents are planned in memory, cancellations included, then
// they are written device by device. All random values come from one generator in a fixed order,
// so an added, dropped or moved draw changes everything after it for the same seed.
int Run(const Options& o) {
  std::mt19937 rng(o.seed);
  // Net amounts from 1.50 to 2500.00.
  std::uniform_int_distribution<long> cents(150, 250000);
  static const char* names[] = {"ΚΑΦΕΚΟΠΤΕΙΟ Ο ΠΑΡΘΕΝΩΝ ΑΕ", "ΠΑΝΤΟΠΩΛΕΙΟ Η ΑΓΟΡΑ ΕΠΕ", "ΒΙΒΛΙΟΠΩΛΕΙΟ ΣΕΛΙΔΑ ΟΕ",
                                "ΦΟΥΡΝΟΣ ΤΟ ΣΤΑΧΥ ΙΚΕ"};
  std::vector<Company> companies(o.companies);
  for (int i = 0; i < o.companies; ++i) {
    companies[i].afm = MakeAfm(rng);
    companies[i].name = names[i % 4];
  }
  std::vector<std::pair<int, std::string>> devices;  // company index, serial
  std::vector<std::string> seriesTag;                 // per device: what sets its series apart in its company
  for (int i = 0; i < o.devices; ++i) {
    char serial[16];
    // Three letters and eight digits make the 11 characters that the offset in the catalog row
    // counts on. The step between numbers keeps the serials apart.
    std::snprintf(serial, sizeof serial, "%s%08d", i % 2 ? "QBR" : "QBX", 10000000 + i * 7919);
    const int ci = i % o.companies;
    companies[ci].serials.push_back(serial);
    devices.emplace_back(ci, serial);
    // The serial was just added, so size() - 1 is this device's position in its company. With 2
    // companies and 3 devices, device 2 is the second of company 0 and gets "Β".
    seriesTag.push_back(SeriesTag(companies[ci].serials.size() - 1));
  }

  fs::create_directories(o.out);
  std::vector<std::string> customers;
  for (int i = 0; i < 8; ++i) customers.push_back(MakeAfm(rng));

  // Documents are spread over the devices; each device numbers its Z folders and daily counters.
  int written = 0, archived = 0, cancels = 0, late = 0;
  std::vector<CatalogRow> catalogRows;
  std::vector<std::vector<Doc>> perDevice(devices.size());
  for (int n = 0; n < o.files; ++n) {
    // Documents go to the devices in turn, so their counts differ by one at most before
    // cancellations are added.
    const std::size_t di = static_cast<std::size_t>(n) % devices.size();
    auto& list = perDevice[di];
    Doc d;
    d.serial = devices[di].second;
    const int k = static_cast<int>(list.size());
    // k counts the device's documents from 0. With 20 per Z, k = 19 is document 20 of Z 1 and k =
    // 20 is document 1 of Z 2, one day later.
    d.z = 1 + k / o.docsPerZ;
    d.daily = 1 + k % o.docsPerZ;
    d.date = AddDays(o.startDate, d.z - 1);
    // Every fourth document of a device is an invoice, the rest are retail receipts.
    const bool invoice = (k % 4 == 3);
    d.type = invoice ? 161 : 173;
    // The first device of a company has no tag: its receipts carry an empty series and its
    // invoices "Α".
    d.series = (invoice ? "Α" : "") + seriesTag[di];
    d.number = std::to_string(k + 1);
    if (invoice) d.counterpart = customers[static_cast<std::size_t>(k) % customers.size()];
    d.netA = invoice ? cents(rng) : 0;
    d.netC = cents(rng);
    d.netE = (k % 7 == 0) ? cents(rng) / 10 : 0;
    list.push_back(d);
  }
  // Cancelling documents name an earlier invoice of the same device and series; devices that keep
  // their files in folders come first, since the printed text is read from there.
  for (std::size_t step = 0; step < perDevice.size() && cancels < o.cancellations; ++step) {
    // Starts at the first device that is not zipped and wraps round, so archived devices are used
    // only when the others have too few invoices.
    auto& list = perDevice[(static_cast<std::size_t>(o.zipDevices) + step) % perDevice.size()];
    // The list grows inside this loop, hence the index and the fresh size() on each turn. The
    // added documents are of type 215 and are skipped by the type test, so none is itself
    // cancelled.
    for (std::size_t i = 0; i < list.size() && cancels < o.cancellations; ++i) {
      if (list[i].type != 161) continue;
      // Only the serial is kept from this copy; the fields below replace the rest. The document
      // continues the device's numbering: after 20 documents the first cancellation is number 21,
      // Z 2, daily 1, and names invoice 4, the second is number 22 and names invoice 8.
      Doc c = list.back();
      const int k = static_cast<int>(list.size());
      c.z = 1 + k / o.docsPerZ;
      c.daily = 1 + k % o.docsPerZ;
      c.date = AddDays(o.startDate, c.z - 1);
      c.type = 215;
      c.series = list[i].series;
      c.number = std::to_string(k + 1);
      c.counterpart = list[i].counterpart;
      c.netA = list[i].netA, c.netC = list[i].netC, c.netE = list[i].netE, c.netB = 0;
      c.cancelsNumber = list[i].number;
      list.push_back(c);
      ++cancels;
    }
  }

  // Written in UTF-8, unlike the document files. The output folder must exist by now, since the
  // stream does not create it.
  std::ofstream manifest(o.out / "manifest.txt", std::ios::binary);
  manifest << "# company VAT number;name;device serials (comma separated)\n";
  for (const auto& c : companies) {
    manifest << c.afm << ";" << c.name << ";";
    for (std::size_t i = 0; i < c.serials.size(); ++i) manifest << (i ? "," : "") << c.serials[i];
    manifest << "\n";
  }

  for (std::size_t di = 0; di < devices.size(); ++di) {
    const Company& company = companies[devices[di].first];
    const std::string& serial = devices[di].second;
    const bool zipped = static_cast<int>(di) < o.zipDevices;
    zipFile zf = nullptr;
    int currentZ = -1;
    // Runs on through all Z of the device, unlike the daily counter; its first document gets 1001.
    int progressive = 1000;
    // Does nothing when no archive is open, so it can be called before the first one and after a
    // device that uses folders.
    auto closeZip = [&]() {
      if (zf && zipClose(zf, nullptr) != ZIP_OK) throw std::runtime_error("cannot close an archive");
      zf = nullptr;
    };
    for (const Doc& d : perDevice[di]) {
      char zname[8];
      std::snprintf(zname, sizeof zname, "%04d", d.z);
      const std::string stem = Stem(d);
      // Rendered before the choice between archive and folder, so the random draws, and with them
      // the contents, do not depend on zipDevices.
      const std::string eline = ELine(company, d, ++progressive, rng);
      const std::string printed = PrintedText(company, d);
      if (zipped) {
        // The list is in ascending Z order, so one open archive at a time is enough: a new Z means
        // the previous archive is complete.
        if (d.z != currentZ) {
          closeZip();
          const fs::path zp = o.out / (serial + zname + ".zip");
          zf = zipOpen64(zp.c_str(), APPEND_STATUS_CREATE);
          if (!zf) throw std::runtime_error("cannot create " + zp.string());
          currentZ = d.z;
        }
        AddZipEntry(zf, stem + "_e.txt", Utf8ToCodePage(eline, 1253), d.date);
        AddZipEntry(zf, stem + "_a.txt", Utf8ToCodePage(printed, 1253), d.date);
        ++archived;
        // Archived documents get no closing files and no catalog row.
        continue;
      }
      // Retail receipts of the first Z of the last device may be set aside in a month folder.
      fs::path base = o.out;
      // Takes the device's first receipts up to lateDocs, going on into the next Z when one has
      // too few: a full Z of 20 holds 15. If the last device is zipped, none is set aside.
      if (d.type == 173 && late < o.lateDocs && di + 1 == devices.size()) {
        base = o.out / ("20" + d.date.substr(0, 2) + "-" + d.date.substr(2, 2));
        ++late;
      }
      const fs::path zdir = base / serial / zname;
      WriteFile(zdir / (stem + "_e.txt"), eline);
      WriteFile(zdir / (stem + "_a.txt"), printed);
      ++written;
      // Documents in a month folder get no row. The e-line is kept in UTF-8 here, while its file
      // holds Windows-1253. Offset 21 of the stem is the daily counter, as in "0007".
      if (base == o.out) catalogRows.push_back({serial, d.date, zname, stem.substr(21, 4), eline});
      // The last document of a Z closes it.
      if (d.daily == o.docsPerZ || &d == &perDevice[di].back()) {
        // The same as a document's stem but without the daily counter, since these files stand for
        // the whole Z.
        const std::string zstem = serial + d.date + zname;
        WriteFile(zdir / (zstem + "_c.txt"), "ΚΛΕΙΣΙΜΟ ΗΜΕΡΑΣ Ζ " + std::string(zname) + "\r\n");
        WriteFile(zdir / (zstem + "_d.txt"), "ΣΥΝΟΛΑ ΗΜΕΡΑΣ\r\n");
        WriteFile(zdir / (zstem + "_s.txt"), "ΥΠΟΓΡΑΦΗ\r\n");
      }
    }
    closeZip();
  }
  if (!o.catalog.empty()) WriteCatalog(o.catalog, catalogRows);
  std::cout << "ejournal_gen: " << written << " files in device folders, " << archived
            << " in archives, " << cancels << " cancellations, " << late << " in month folders under "
            << o.out.string() << "\n";
  return 0;
}

}  // namespace

// Exits with 0 when the tree is written, 2 for bad arguments and 1 when writing failed. A failed
// run leaves what it had already written.
int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    Usage();
    return 2;
  }
  try {
    return Run(o);
  } catch (const std::exception& e) {
    std::cerr << "ejournal_gen: " << e.what() << "\n";
    return 1;
  }
}
