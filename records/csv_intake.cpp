// The intake of one CSV line: company, profile rule, platform codes, date and content key, then the
// record insertion or the retail summary cache.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <vector>
#include <stdexcept>

#include "data/sqlite3_wrapper.h"
#include "foundation/daily_log.h"
#include "foundation/string_helpers.h"
#include "foundation/system_helpers.h"
#include "foundation/text_stream.h"
#include "records/code_lists.h"
#include "records/csv_profile.h"
#include "records/doc_uid.h"
#include "records/fiscal_vocab.h"
#include "records/intake_context.h"
#include "records/platform_rules.h"
#include "records/retail_cache.h"
#include "records/submission_checks.h"
#include "records/written_amount.h"

namespace {

constexpr const char* kOrigin = "cSENDFILEOSTREL::sendCsvLine";

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// What the net, VAT and total amounts (positions 12 to 21) of a line say, read exactly as written.
struct sLINESUM {
  bool hasTotal = false;
  bool mixedSigns = false;  // net and VAT amounts of both signs
  bool allNegative = false;  // net and VAT amounts all negative
  bool negativeTotal = false;  // a total below zero under parts that are not
  bool fine = false;        // more decimals than cents somewhere
  int decimals = 2;         // the finest written precision, at least cents
  __int128 parts = 0, total = 0, tolerance = 0;  // in units of 10^-decimals, with their signs
};

// The sum of the net and VAT amounts against the total, on the amounts as written, each within the
// rounding its writing allows (SumTolerance): 1.125 + 0.270 against 1.40, and 1.004 + 0.241 against
// 1.24 as a till prints it, the sum of the parts each rounded to cents.
sLINESUM LineSum(const cEDATA& line) {
  sLINESUM s;
  sWRITTENAMOUNT amounts[10];
  bool present[10] = {};
  bool positive = false, negative = false;
  for (int n = 12; n <= 21; ++n) {
    sWRITTENAMOUNT& a = amounts[n - 12];
    if (line.pos(n).empty() || !ReadWrittenAmount(line.pos(n), a)) continue;
    present[n - 12] = true;
    s.decimals = std::max(s.decimals, a.decimals);
    if (n == 21) continue;
    positive = positive || a.units > 0;
    negative = negative || a.units < 0;
  }
  s.mixedSigns = positive && negative;
  s.allNegative = negative && !positive;
  s.fine = s.decimals > 2;
  s.hasTotal = present[9];
  s.negativeTotal = s.hasTotal && amounts[9].units < 0 && !negative;
  std::vector<sWRITTENAMOUNT> parts;
  for (int i = 0; i < 9; ++i)
    if (present[i]) {
      s.parts += AmountAt(amounts[i], s.decimals);
      parts.push_back(amounts[i]);
    }
  if (s.hasTotal) s.total = AmountAt(amounts[9], s.decimals);
  s.tolerance = SumTolerance(parts, s.hasTotal ? &amounts[9] : nullptr, s.decimals);
  return s;
}

// Units of 10^-decimals as a person reads them: comma decimals, at least two.
std::string GreekUnits(__int128 units, int decimals) { return UnitsText(units, decimals, ','); }

// The positions that hold amounts.
constexpr int kAmountPositions[] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 29};
// The positions that hold the platform's codes and the parties' branches.
constexpr int kCodePositions[] = {22, 24, 25, 26, 27, 28, 30, 31, 32, 38, 39, 45, 46};

// Whether the text is a document type of the platform's code list.
bool IsPlatformDocType(const std::string& type) {
  static const std::set<std::string> types = [] {
    std::vector<cIKEYDESC> rows;
    GetInvoiceTypes(rows);
    std::set<std::string> keys;
    for (const cIKEYDESC& row : rows) keys.insert(row.key);
    return keys;
  }();
  return types.count(type) > 0;
}

// The import profile's rule for a line that names the platform's type itself (field 24): the rule of its
// fiscal type and series (field 9) when that gives the same platform type, else the first rule, in the
// profile's order, that does.
const cMYPROFDOC* RuleOfPlatformType(const cMYPROFILE& profile, const cEDATA& line) {
  const std::string& type = line.pos(24);
  if (!Trim(line.pos(9)).empty()) {
    std::map<char, std::string> marked;
    SplitByMarkers(line.pos(9), "#$", marked);
    const cMYPROFDOC* rule = profile.FindRule(LeadingInt(marked[0]), SeriesOf(line.pos(10)));
    if (rule != nullptr && rule->PROC != 0 && rule->MYDOCID == type) return rule;
  }
  for (const auto& [key, rule] : profile.Docs)
    if (rule.PROC != 0 && rule.MYDOCID == type) return &rule;
  return nullptr;
}

}  // namespace

// The date of position 5 as YYYY-MM-DD. Read are the year first (YYYY-M-D, YYYY/M/D, YYYY.M.D), the day
// first as Greek programs write it (D/M/YYYY, D.M.YYYY, D-M-YYYY, and D/M/YY, D.M.YY of this century),
// YYYYMMDD, YYMMDD and YYYYMMDDhhmm; a time after a blank or after the "T" of ISO 8601 is dropped. Answers 1
// for a date, 0 for a text in none of the forms, -1 for one in a known form whose day does not exist and -2
// for a date cut short: digits too few or too many for any form, or a form that ends before its day or year.
int CsvDocumentDate(std::string text, std::string& date) {
  text = std::string(Trim(text));
  if (text.size() > 10) {
    const std::size_t blank = text.find(' ');
    const std::size_t t = text.find('T');
    // What stands before the time is a date's length at least ("5/3/24"), not a word of a date.
    if (blank != std::string::npos) {
      if (blank >= 6) text.erase(blank);
    } else if (t != std::string::npos && t >= 8) {
      text.erase(t);
    }
  }
  if (const std::size_t sep = text.find_first_of("/.-"); sep != std::string::npos) {
    const char mark = text[sep];
    std::vector<std::string_view> groups;
    for (std::size_t from = 0;;) {
      const std::size_t end = text.find(mark, from);
      groups.push_back(std::string_view(text).substr(from, end == std::string::npos ? std::string::npos : end - from));
      if (end == std::string::npos) break;
      from = end + 1;
    }
    const auto digits = [](std::string_view g) { return g.empty() || AllDigits(g); };
    if (groups.size() > 3 || !std::all_of(groups.begin(), groups.end(), digits)) return 0;
    const auto dayOrMonth = [](std::string_view g) { return !g.empty() && g.size() <= 2; };
    const auto two = [](std::string_view g) { return std::string(2 - g.size(), '0') + std::string(g); };
    std::string digitsOfDate;
    if (groups[0].size() == 4) {
      // The year first.
      if (groups.size() == 2) return groups[1].size() <= 2 ? -2 : 0;
      if (groups[2].empty()) return dayOrMonth(groups[1]) ? -2 : 0;
      if (!dayOrMonth(groups[1]) || !dayOrMonth(groups[2])) return 0;
      digitsOfDate = std::string(groups[0]) + two(groups[1]) + two(groups[2]);
    } else if (dayOrMonth(groups[0])) {
      // The day first. A year of two digits only after "/" or ".": "24-05-02" may be the year first.
      if (groups.size() == 2) return groups[1].size() <= 2 ? -2 : 0;
      if (!dayOrMonth(groups[1])) return 0;
      const std::string_view y = groups[2];
      if (y.size() == 4) {
        digitsOfDate = std::string(y) + two(groups[1]) + two(groups[0]);
      } else if (y.size() == 2 && mark != '-') {
        digitsOfDate = "20" + std::string(y) + two(groups[1]) + two(groups[0]);
      } else {
        return y.size() < 4 && (mark != '-' || y.size() != 2) ? -2 : 0;
      }
    } else {
      return 0;
    }
    return DateOfDigits(digitsOfDate, date) ? 1 : -1;
  }
  std::string digits;
  if (AllDigits(text) && (text.size() == 8 || text.size() == 12)) {
    digits = text.substr(0, 8);
  } else if (AllDigits(text) && text.size() == 6) {
    digits = "20" + text;
  } else if (AllDigits(text) && text.size() < 12) {
    return -2;  // the digits of a date, cut short or glued to something
  } else {
    return 0;
  }
  return DateOfDigits(digits, date) ? 1 : -1;
}

bool cSENDFILEOSTREL::sendCsvLine(cEDATA& line, int lineIndex, bool makeKey, int& /*found*/, int& newCount) {
  return takeCsvLine(line, lineIndex, makeKey, newCount, std::string()) != eCSVLINE::Stop;
}

eCSVLINE cSENDFILEOSTREL::takeCsvLine(cEDATA& line, int lineIndex, bool makeKey, int& newCount,
                                      const std::string& file) {
  // Line numbers in log lines count from 1, as an editor shows them.
  const std::string where =
      ", γραμμή " + std::to_string(lineIndex + 1) + (file.empty() ? std::string() : ", αρχείο " + file);
  auto log = [&](bool withOrigin) -> std::ostream& {
    logStream << CLR(withOrigin ? kOrigin : "");
    return logStream;
  };
  RID = 0;
  receiptTakenAsWritten = false;
  if (db == nullptr) {
    ShowMsgBox(std::string(kOrigin) + " Database not initialized", MB_ICONWARNING | MB_TOPMOST);
    return eCSVLINE::Stop;
  }
  const auto malformedAmount = [&](int n) {
    sWRITTENAMOUNT amount;
    if (line.pos(n).empty()) return false;
    if (ReadWrittenAmount(line.pos(n), amount)) {
      if (StoredExactly(amount)) return false;
      log(true) << "Ποσό με περισσότερα από " << kStoredWholeDigits << " ακέραια ψηφία (" << line.pos(n)
                << ") στο πεδίο " << n << where;
      writeLog();
      return true;
    }
    log(true) << "Μη έγκυρο ποσό (" << line.pos(n) << ") στο πεδίο " << n << where;
    writeLog();
    return true;
  };
  // An amount column of blanks, as spreadsheets write an empty cell, holds no amount. VAT numbers padded
  // with blanks are the numbers: read as they stand, a company held here would be passed over as unknown.
  for (int n : kAmountPositions)
    if (!line.pos(n).empty() && Trim(line.pos(n)).empty()) line.setPos(n, std::string());
  for (int n : {1, 2})
    if (Trim(line.pos(n)).size() != line.pos(n).size()) line.setPos(n, std::string(Trim(line.pos(n))));
  // So are codes and branches: a fixed-width export's "GR " is the country GR, stored as the code it is.
  for (int n : kCodePositions)
    if (Trim(line.pos(n)).size() != line.pos(n).size()) line.setPos(n, std::string(Trim(line.pos(n))));
  // Checked before the normaliser, which would read a malformed amount as 0.00.
  for (int n : kAmountPositions)
    if (malformedAmount(n)) return eCSVLINE::Skipped;
  // The record takes its amounts from the net and VAT positions and its payment from the total: a total
  // that is not their sum (a cut or mistyped amount) would store a document with other figures. The sum
  // is taken on the amounts as written, with their signs; a credit whose amounts are all negative may
  // write its total with or without the sign.
  const sLINESUM sum = LineSum(line);
  const auto magnitude = [](__int128 v) { return v < 0 ? -v : v; };
  // Some exporters write the amount payable (the sum less the withheld tax) as the total; the record's
  // total is the sum, its gross value the sum less the withheld tax.
  bool payableTotal = false;
  if (sum.hasTotal) {
    const __int128 off = sum.mixedSigns ? magnitude(sum.parts - sum.total)
                                        : magnitude(magnitude(sum.parts) - magnitude(sum.total));
    if (off > sum.tolerance && !sum.mixedSigns) {
      std::string withheld = line.pos(29);
      if (line.pos(24).empty()) {
        std::map<char, std::string> marked;
        SplitByMarkers(line.pos(9), "#$", marked);
        if (const auto w = marked.find('$'); w != marked.end()) withheld = w->second;
      }
      sWRITTENAMOUNT w;
      if (!withheld.empty() && ReadWrittenAmount(withheld, w) && w.units > 0)
        payableTotal = magnitude(magnitude(sum.parts) - AmountAt(w, sum.decimals) - magnitude(sum.total)) <=
                       sum.tolerance;
    }
    if (off > sum.tolerance && !payableTotal) {
      log(true) << "Το σύνολο " << GreekUnits(sum.total, sum.decimals)
                << " (πεδίο 21) δεν είναι το άθροισμα των καθαρών ποσών και του ΦΠΑ ("
                << GreekUnits(sum.parts, sum.decimals) << ")" << where;
      writeLog();
      return eCSVLINE::Skipped;
    }
  }
  // The record holds amounts without their sign (a credit note's comes from its type) and the platform
  // takes no negative amount: a line that nets a discount or a return against a sale cannot be stored
  // or sent with its figures. It waits for the operator, with what to do.
  if (sum.mixedSigns) {
    log(true) << "Ποσά με θετικό και αρνητικό πρόσημο (άθροισμα με τα πρόσημα "
              << GreekUnits(sum.parts, sum.decimals)
              << (sum.hasTotal ? ", σύνολο " + GreekUnits(sum.total, sum.decimals) : std::string())
              << "): η πλατφόρμα δεν δέχεται αρνητικά ποσά· η έκπτωση γράφεται μειώνοντας το καθαρό ποσό και "
                 "τον ΦΠΑ της πώλησης, η επιστροφή με δικό της πιστωτικό παραστατικό"
              << where;
    writeLog();
    return eCSVLINE::Skipped;
  }
  line.Normalize();
  // Amounts finer than cents are stored rounded each; the stored total is the sum of the stored parts,
  // so that the record's figures add up.
  if ((sum.fine && sum.hasTotal) || payableTotal) {
    __int128 cents = 0;
    for (int n = 12; n <= 20; ++n) {
      sWRITTENAMOUNT a;
      if (!line.pos(n).empty() && ReadWrittenAmount(line.pos(n), a)) cents += AmountAt(a, 2);
    }
    line.setPos(21, UnitsText(cents, 2));
  }

  const bool own = line.OWNOTHER == 1;
  const int afmPos = own ? 1 : 2;
  if (line.pos(afmPos).empty()) line.setPos(afmPos, defaultAfm);
  const std::string afm = line.pos(afmPos);

  const cMYAGENT* company = nullptr;
  for (const cMYAGENT& a : agents)
    if (a.Cafm == afm) {
      company = &a;
      break;
    }
  if (company == nullptr) {
    log(false) << "Ο ΑΦΜ " << afm << " δεν έχει δηλωθεί στο Ostrel." << where;
    writeLog();
    return eCSVLINE::PassedOver;
  }
  agent = *company;
  line.AGENTID = agent.AgentId;
  line.VATCLASS = agent.VatClass;
  const int profileId = own ? agent.ProfileId : agent.ProfExpId;
  const auto pit = profiles.find(profileId);
  if (pit == profiles.end()) {
    log(false) << "Δεν βρέθηκε το προφίλ " << profileId << where;
    writeLog();
    return eCSVLINE::Skipped;
  }
  const cMYPROFILE& profile = pit->second;

  const MYIMPORTSRC& source = GetImportSource(srcIndex);
  line.branch = cBRANCHDATA();
  line.branch.BranchId =
      source.IssuerBranchForce.empty() ? profile.ISSUEBRANCH : IntOrZero(source.IssuerBranchForce);
  line.CpartBranch = profile.CPARTBRANCH;
  line.CpartCountry = profile.CPARTCOUNTRY;
  line.EftExclude = profile.EFTEXCLUDEPAYTYPE;

  if (line.pos(24).empty()) {
    std::map<char, std::string> marked;
    SplitByMarkers(line.pos(9), "#$", marked);
    const int code = LeadingInt(marked[0]);
    if (const auto w = marked.find('$'); w != marked.end()) {
      line.setPos(29, w->second);
      if (malformedAmount(29)) return eCSVLINE::Skipped;
    }
    const cMYPROFDOC* rule = profile.FindRule(code, SeriesOf(line.pos(10)));
    if (rule == nullptr || rule->PROC == 0) {
      log(false) << "Reject: doctype " << code << " not found or not to be processed" << where;
      writeLog();
      // A type without any rule is one the company does not send, as rule 0 passes it on purpose.
      return rule == nullptr ? eCSVLINE::PassedOver : eCSVLINE::Taken;
    }
    line.doc = *rule;
    auto take = [&](int n, std::string& code) {
      if (!line.pos(n).empty()) code = line.pos(n);
    };
    take(25, line.doc.MYPAYTYPE);
    take(26, line.doc.MYCLASSTYPE);
    take(27, line.doc.MYCLASSCTG);
    take(28, line.doc.MYVATEXEMPT);
    take(30, line.doc.MYWITHHELDCTG);
    take(45, line.doc.MYEXPCLASSTYPE);
    take(46, line.doc.MYEXPCLASSCTG);
    if (line.doc.MYDOCID.empty()) line.doc.MYDOCID = "(" + std::to_string(code) + ")";
    line.IsLianiki = line.doc.PROC == 2;
  } else {
    // The platform refuses a type it does not know; better to say so now than after sending.
    if (!IsPlatformDocType(line.pos(24))) {
      log(false) << "Άγνωστος τύπος παραστατικού (" << line.pos(24) << ")" << where;
      writeLog();
      return eCSVLINE::Skipped;
    }
    line.doc = cMYPROFDOC();
    line.doc.MYDOCID = line.pos(24);
    line.doc.MYPAYTYPE = line.pos(25);
    line.doc.MYCLASSTYPE = line.pos(26);
    line.doc.MYCLASSCTG = line.pos(27);
    line.doc.MYVATEXEMPT = line.pos(28);
    line.doc.MYWITHHELDCTG = line.pos(30);
    line.doc.MYEXPCLASSTYPE = line.pos(45);
    line.doc.MYEXPCLASSCTG = line.pos(46);
    line.IsLianiki = IsRetailType(line.doc.MYDOCID);
    // What the line leaves out and its document needs (a payment method; the exemption of an amount
    // without VAT; a receipt's classification, which its summary carries) the profile's rule for the type
    // gives, as it gives every code of a line that names no platform type.
    if (const cMYPROFDOC* rule = RuleOfPlatformType(profile, line)) {
      if (Trim(line.doc.MYPAYTYPE).empty()) line.doc.MYPAYTYPE = rule->MYPAYTYPE;
      if (Trim(line.doc.MYVATEXEMPT).empty() && HasNetWithoutVat(line)) line.doc.MYVATEXEMPT = rule->MYVATEXEMPT;
      if (line.IsLianiki && Trim(line.doc.MYCLASSTYPE).empty()) line.doc.MYCLASSTYPE = rule->MYCLASSTYPE;
      if (line.IsLianiki && Trim(line.doc.MYCLASSCTG).empty()) line.doc.MYCLASSCTG = rule->MYCLASSCTG;
    }
  }

  // The record holds amounts without their sign: a sale written all negative (a return, or a discount whose
  // sale is not in its file) would reach the platform as revenue, and so would one whose exporter signs
  // only its total. A credit type written negative is a credit. The loader nets a discount row into the
  // sale of its file with its number; the sale of one that comes here may have been sent already, so it is
  // never asked to be edited.
  if ((sum.allNegative || sum.negativeTotal) && !IsCreditType(line.doc.MYDOCID)) {
    log(true) << (sum.allNegative ? "Όλα τα ποσά είναι αρνητικά" : "Το σύνολο (πεδίο 21) είναι αρνητικό")
              << " σε παραστατικό τύπου " << line.doc.MYDOCID
              << ", που δεν είναι πιστωτικό, χωρίς πώληση με τον αριθμό του στο ίδιο αρχείο: θα καταχωρούνταν ως "
                 "πώληση· μια έκπτωση ή επιστροφή σε πώληση που έχει ήδη καταχωρηθεί γράφεται με δικό της πιστωτικό "
                 "παραστατικό (5.1, 11.4)"
              << where;
    writeLog();
    return eCSVLINE::Skipped;
  }

  switch (CsvDocumentDate(line.pos(5), line.DocDate)) {
    case 1:
      break;
    case -2:
      log(false) << "Η ημερομηνία παραστατικού (" << line.pos(5) << ") είναι κομμένη" << where;
      writeLog();
      return eCSVLINE::Skipped;
    case -1:
      // Never today in place of a day that does not exist: the document would be stored wrongly.
      log(false) << "Μη έγκυρη ημερομηνία παραστατικού (" << line.pos(5) << ")" << where;
      writeLog();
      return eCSVLINE::Skipped;
    default:
      // Never dated today in its place: the document would reach the platform in another period.
      log(false) << "Δεν υπάρχει (σωστή) ημερομηνία παραστατικού (" << line.pos(5)
                 << "): η γραμμή δεν καταχωρείται· η ημερομηνία γράφεται ΗΗ/ΜΜ/ΕΕΕΕ ή ΕΕΕΕ-ΜΜ-ΗΗ (πεδίο 5)" << where;
      writeLog();
      return eCSVLINE::Skipped;
  }

  line.FHMKEY.clear();
  if (makeKey) {
    const std::string sourceText = line.pos(1) + "-" + line.DocDate + "-" + std::to_string(line.branch.BranchId) +
                                   "-" + line.doc.MYDOCID + "-" + line.pos(10) + "-" + line.pos(11);
    int code = 0;
    if (!MakeDocUid(sourceText, line.FHMKEY, code)) {
      log(true) << "makeSHA1() error " << code;
      writeLog();
      return eCSVLINE::Stop;
    }
    line.DocIdentity = line.FHMKEY;
  }

  // Stored, it would only be refused by the platform.
  const auto notTaken = [&](const std::string& fault) {
    log(false) << "Document not taken: " << fault << where;
    writeLog();
    return eCSVLINE::Skipped;
  };
  // Stores the line unless a record with its content key exists for the company.
  auto store = [&]() -> eCSVLINE {
    // A received line only for what storing it needs (lineFault).
    if (const std::string fault = lineFault(line); !fault.empty()) return notTaken(fault);
    if (!line.FHMKEY.empty()) {
      try {
        if (findStoredRecord(line.AGENTID, line.FHMKEY, std::string())) {
          // The same document read again holds the same figures; other figures under its key are
          // another document (a discount line under the invoice's number, say) that would be lost.
          if (const std::string other = otherFiguresThan(RID, line); !other.empty()) {
            log(false) << "Η εγγραφή RID=" << RID << " έχει ήδη το κλειδί της γραμμής (ίδια ημερομηνία, τύπος, "
                       << "σειρά και αριθμός) με άλλα ποσά (" << other
                       << "): η γραμμή δεν καταχωρείται· χρειάζεται δικό της αριθμό" << where;
            writeLog();
            RID = 0;
            return eCSVLINE::Skipped;
          }
          log(false) << "Found RID=" << RID << where;
          writeLog();
          return eCSVLINE::Taken;
        }
      } catch (const std::exception& e) {
        db->finalize();
        log(false) << "ostrel query for FHMKEY " << line.FHMKEY << " error: " << e.what();
        writeLog();
        return eCSVLINE::Stop;
      }
    }
    if (updateDB(line, pugi::xml_node(), newCount)) return eCSVLINE::Taken;
    return builtRefusal.empty() ? eCSVLINE::Stop : notTaken(builtRefusal);
  };

  if (!line.IsLianiki) return store();
  if (line.DocDate > lianLastDate) {
    // Handled without a record, as a device's receipt is: counted and named for the run's end.
    const std::string& receipt = line.FHMKEY.empty() ? line.ReceiptKey : line.FHMKEY;
    afterLianLastDate.push_back(!receipt.empty() ? receipt
                                : (file.empty() ? std::string("γραμμή ") : file + ':') + std::to_string(lineIndex + 1));
    log(false) << "Η απόδειξη λιανικής της " << ShownDay(line.DocDate)
               << " δεν εισάγεται: είναι μετά την «Τελευταία ημ/νία Λιανικής» της πηγής (" << ShownDay(lianLastDate)
               << ")" << where;
    writeLog();
    return eCSVLINE::Taken;
  }
  if (source.LianSendMethod == 0) return store();
  // A receipt that a stored summary lists is taken already.
  if (const std::string& receipt = line.FHMKEY.empty() ? line.ReceiptKey : line.FHMKEY; !receipt.empty()) {
    bool failed = false;
    if (countLianiki(receipt, &failed) != 0) return eCSVLINE::Taken;
    if (failed) return eCSVLINE::Stop;
    // Summed by an earlier version, which knew a receipt without a content key by the bytes of its line.
    if (line.FHMKEY.empty() && !line.TextReceiptKey.empty() && line.TextReceiptKey != receipt) {
      if (countLianiki(line.TextReceiptKey, &failed) != 0) {
        receiptTakenAsWritten = true;
        return eCSVLINE::Taken;
      }
      if (failed) return eCSVLINE::Stop;
    }
    // Its document summed with other amounts: summed again, the sale would reach the platform twice.
    if (line.FHMKEY.empty() && !line.ReceiptDocumentKey.empty()) {
      const int summed = countLianikiOfDocument(line.ReceiptDocumentKey, &failed);
      if (failed) return eCSVLINE::Stop;
      if (summed != 0) {
        log(false) << "Η απόδειξη λιανικής (ίδια ημερομηνία, τύπος, σειρά και αριθμός) έχει ήδη συμπεριληφθεί από αυτό "
                      "το αρχείο σε συγκεντρωτική με άλλα ποσά: δεν συμπεριλαμβάνεται ξανά· μια αλλαγή σε απόδειξη που "
                      "έχει σταλεί γίνεται με πιστωτικό στοιχείο λιανικής (11.4)"
                   << where;
        writeLog();
        return eCSVLINE::Skipped;
      }
    }
  }
  // A month's summary is made once the month has ended, as for the devices' receipts: made before, it
  // would be dated after today (the month's last day), which the platform refuses, and the receipts of
  // the rest of the month could only go into further summaries.
  if (source.LianSendMethod == 2 && line.DocDate.substr(0, 7) >= TodayText().substr(0, 7)) return eCSVLINE::Waits;
  if (source.LianSendMethod != 2 && line.DocDate >= TodayText()) {
    // The day is still open: its summary is made once the day has ended.
    log(false) << "Απόδειξη λιανικής της σημερινής ημέρας (" << line.DocDate << ")" << where
               << ": το αρχείο μένει για την επόμενη εκτέλεση";
    writeLog();
    return eCSVLINE::Stop;
  }
  // Judged before it is summed: one receipt the summary cannot carry would have the platform refuse
  // the whole summary, every other receipt of the day with it.
  if (const std::string fault = RetailReceiptFault(line); !fault.empty()) return notTaken(fault);
  bool unlisted = false;
  if (addToLianikiCache(line, source.LianSendMethod, where, &unlisted)) return eCSVLINE::Gathered;
  // Named in the log with its file and line; the rest of the file goes on.
  return unlisted ? eCSVLINE::PassedOver : eCSVLINE::Stop;
}

bool cSENDFILEOSTREL::csvLineIsRetail(const cEDATA& given) const {
  cEDATA line = given;
  for (int n : {1, 2})
    if (Trim(line.pos(n)).size() != line.pos(n).size()) line.setPos(n, std::string(Trim(line.pos(n))));
  line.Normalize();
  const bool own = line.OWNOTHER == 1;
  const std::string afm = line.pos(own ? 1 : 2).empty() ? defaultAfm : line.pos(own ? 1 : 2);
  const auto company =
      std::find_if(agents.begin(), agents.end(), [&](const cMYAGENT& a) { return a.Cafm == afm; });
  if (company == agents.end()) return false;
  const auto profile = profiles.find(own ? company->ProfileId : company->ProfExpId);
  if (profile == profiles.end()) return false;
  if (!line.pos(24).empty()) return IsRetailType(line.pos(24));
  std::map<char, std::string> marked;
  SplitByMarkers(line.pos(9), "#$", marked);
  const cMYPROFDOC* rule = profile->second.FindRule(LeadingInt(marked[0]), SeriesOf(line.pos(10)));
  return rule != nullptr && rule->PROC == 2;
}
