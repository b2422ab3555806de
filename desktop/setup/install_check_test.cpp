// The self-test's lines against a recording sink: an empty installation, the company and setting checks,
// the provider login per company against the provider's stand-in, the PHP chain with a scripted
// interpreter, the local proxy with the real PHP server, and the platform's reachability.
#include "desktop/setup/install_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "desktop/setup/setup_test_support.h"
#include "transmission/local_proxy.h"
#include "transmission/provider_test_peer.h"

namespace fs = std::filesystem;
using namespace provider_test;

namespace {

// One recorded line. The defaulted equality lets whole lists be compared at once, so the order and
// number of lines are tested along with their texts.
struct sLINE {
  int icon;
  std::string text;
  bool operator==(const sLINE&) const = default;
};
// Lets a failed comparison print the icon and the text instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const sLINE& l) { return out << l.icon << " " << l.text; }

class cRECORDINGSINK : public iCHECKSINK {
 public:
  // Empties the lines but keeps counting, so that a second Start within one run would show in the
  // counter.
  void Start() override { ++starts, lines.clear(); }
  void AddStep(int icon, const std::string& text) override { lines.push_back({icon, text}); }
  void Finish() override { ++finishes; }
  bool Has(const sLINE& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  int starts = 0, finishes = 0;
  std::vector<sLINE> lines;
};

const std::string kProxyScripts = std::string(QB_TESTDATA_DIR) + "/../tests/peers/myproxy";

// Runs the self-test on the provider fixture's database with known settings. The Company and
// Profile helpers add the rows a test needs, and Run returns the recorded sink.
class SelfTest : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    // MyGlobal is shared by the whole process, so it is saved whole and put back in TearDown. The
    // save comes after the base SetUp and the restore before the base TearDown, so the base finds
    // its own values again.
    saved = MyGlobal;
    MyGlobal.ImportSources.clear();
    MyGlobal.ProvUseCurl = false;
    MyGlobal.PhpExePath.clear();
    db->exec("DELETE FROM myagent");
  }
  void TearDown() override {
    MyGlobal = saved;
    ProviderTest::TearDown();
  }
  // The tax number is "09000000" plus the id, so id 1 gives 090000001; ids of one digit keep it at
  // nine digits. PROFILEID equals the id, which ties Profile rows of the same id to this company.
  // The user fills both Ostrel keys, so an empty user removes both. The provider's subscription
  // key is always set, so missing provider keys come from an empty email or password.
  void Company(int id, int channel, const std::string& user, const std::string& email, const std::string& password) {
    db->prepare(
        "INSERT INTO myagent (AGENTID, CAFM, OSTRELDEV, PROFILEID, MYUSERID, MYSUBKEY, MYPROVID, MYPROVSUBK, MYPASSWD) "
        "VALUES(:ID, :CAFM, :DEV, :PROF, :U, :K, :E, :SK, :P)");
    db->bind(":ID", id);
    db->bind(":CAFM", "09000000" + std::to_string(id));
    db->bind(":DEV", channel);
    db->bind(":PROF", id);
    db->bind(":U", user);
    db->bind(":K", user);
    db->bind(":E", email);
    db->bind(":SK", kKey);
    db->bind(":P", password);
    db->stepDo();
  }
  void Profile(int id, const std::string& name, const std::string& value) {
    db->prepare("INSERT INTO myprofile (PROFILEID, PNAME, PVALUE) VALUES(:ID, :N, :V)");
    db->bind(":ID", id);
    db->bind(":N", name);
    db->bind(":V", value);
    db->stepDo();
  }
  // The default platform address is a loopback port, so a test with a direct company does not
  // leave the machine unless it names another address.
  cRECORDINGSINK Run(const std::string& platform = "http://127.0.0.1:9/") {
    cRECORDINGSINK sink;
    cSELFTEST test(db.get(), sink);
    test.PlatformUrl = platform;
    test.Run();
    // Holds for every scenario, including those where checks fail: the window would stay locked
    // without the one Finish.
    EXPECT_EQ(sink.starts, 1);
    EXPECT_EQ(sink.finishes, 1);
    return sink;
  }
  std::string FakePhp(const std::string& modules, bool withLibrary) {
    // The leading colons are needed, because the member of the same name hides the free function.
    return ::FakePhp(root->Path(), modules, withLibrary);
  }
  cMYGLOBAL saved;
};

// Without companies there are no key or login lines, no PHP chain and no platform line. Both
// provider addresses pass because no company uses them.
TEST_F(SelfTest, AnEmptyInstallationGetsTheSettingLinesAndNothingElse) {
  const std::vector<sLINE> expected = {
      {kStepFailed, "Δεν έχετε συμπληρώσει κάποιο προφίλ αντιστοίχισης εισαγωγής!"},
      {kStepNote, "ΔΕΝ έχετε δηλώσει χρήση curl!"},
      {kStepFailed, "Δεν έχετε δηλώσει πηγές!"},
      {kStepPassed, "Το URL του παρόχου συμπληρώθηκε!"},
      {kStepPassed, "Το DEV URL του παρόχου συμπληρώθηκε!"},
      {kStepNote, "Δεν απαιτείται έλεγχος τοπικού διαμεσολαβητή"},
  };
  EXPECT_EQ(Run().lines, expected);
  MyGlobal.ProvUseCurl = true;
  MyGlobal.CurlExePath = *root / "no-curl";
  const cRECORDINGSINK sink = Run();
  ASSERT_GE(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[1], (sLINE{kStepNote, "Έχετε δηλώσει χρήση curl για τον πάροχο!"}));
  EXPECT_EQ(sink.lines[2], (sLINE{kStepFailed, "Δεν υπάρχει το εκτελέσιμο curl!"}));
}

TEST_F(SelfTest, CompaniesSettingsAndOneProviderLoginEach) {
  MyGlobal.ParochosUrl = Base() + "/acct";
  // Blanks only: the address must count as empty after trimming. Company 3, on channel 5, is the
  // one that needs it.
  MyGlobal.ParochosDevUrl = "  ";
  cPAROCHOS::TestGetUrl = Base() + "/docs/api/get";
  Company(1, 4, "u1", kEmail, kPassword);       // provider, production address: logs in and runs the test query
  Company(2, 4, "", kEmail, "wrong-secret");    // refused by the provider
  Company(3, 5, "u3", "", "");                  // no provider keys: no login; the test address is empty
  // A stored -1 fails the branch check and 2 passes. Company 3 has no such row and is expected to
  // pass too, as the check fails only for a negative number.
  Profile(1, "ISSUEBRANCH", "-1");
  Profile(2, "ISSUEBRANCH", "2");
  // Any name that begins with PROC satisfies the profile check.
  Profile(1, "PROC11.1", "1");
  MyGlobal.ImportSources.resize(2);
  // The first source keeps its default, so this shows that one source out of two is enough for the
  // failure.
  MyGlobal.ImportSources[1].LianSendMethod = 1;
  // A leftover token must not stand in for a real login: company 2 still has to fail, and the
  // cache must be empty at the end.
  ParochosToken.jwt = "left-by-an-earlier-call";
  // The exact order matters: all company lines come first, then the settings, then the logins,
  // then the addresses. Company 2 gets two failures, one for the login and one for the test query
  // after it. Company 3 gets no login line.
  const std::vector<sLINE> expected = {
      {kStepPassed, "Κλειδιά Ostrel συμπληρωμένα για τον ΑΦΜ 090000001"},
      {kStepPassed, "Κλειδιά ΠΑΡΟΧΟΥ συμπληρωμένα για τον ΑΦΜ 090000001"},
      {kStepFailed, "Δεν έχει καθοριστεί το υποκατάστημα εκδότη, για τον ΑΦΜ 090000001"},
      {kStepFailed, "Λείπουν τα κλειδιά Ostrel για τον ΑΦΜ 090000002"},
      {kStepPassed, "Κλειδιά ΠΑΡΟΧΟΥ συμπληρωμένα για τον ΑΦΜ 090000002"},
      {kStepPassed, "Υποκατάστημα εκδότη συμπληρωμένο, για τον ΑΦΜ 090000002"},
      {kStepPassed, "Κλειδιά Ostrel συμπληρωμένα για τον ΑΦΜ 090000003"},
      {kStepFailed, "Λείπουν τα κλειδιά ΠΑΡΟΧΟΥ για τον ΑΦΜ 090000003"},
      {kStepPassed, "Υποκατάστημα εκδότη συμπληρωμένο, για τον ΑΦΜ 090000003"},
      {kStepPassed, "Έχει συμπληρωθεί τουλάχιστον ένα προφίλ αντιστοίχισης εισαγωγής!"},
      {kStepNote, "ΔΕΝ έχετε δηλώσει χρήση curl!"},
      {kStepPassed, "Έχετε δηλώσει πηγές!"},
      {kStepFailed, "Δεν έχετε δηλώσει ανάλυση Λιανικής!"},
      {kStepPassed, "ΑΦΜ 090000001: Η λήψη token από τον Πάροχο, ήταν επιτυχής!"},
      {kStepPassed, "Το αίτημα get-test πέτυχε"},
      {kStepFailed, "ΑΦΜ 090000002: Αποτυχία λήψης token από τον Πάροχο!"},
      {kStepFailed, "get-test: getToken() failed"},
      {kStepPassed, "Το URL του παρόχου συμπληρώθηκε!"},
      {kStepFailed, "Δεν έχει συμπληρωθεί το DEV URL του παρόχου!"},
      {kStepNote, "Δεν απαιτείται έλεγχος τοπικού διαμεσολαβητή"},
  };
  EXPECT_EQ(Run().lines, expected);
  EXPECT_TRUE(ParochosToken.jwt.empty()) << "the cache is left empty";
  // The secrets used for the logins must not have reached a file in the data folder.
  EXPECT_EQ(AllFilesText(env->DataDir).find(kSecretMark), std::string::npos);
}

TEST_F(SelfTest, AnAddressNamingTheProviderSkipsOnlyTheTestQuery) {
  // "*.localhost" names the loopback address, so the stand-in serves the provider's own host name.
  MyGlobal.ParochosUrl = "http://parochos.localhost:" + std::to_string(peer->Port()) + "/acct";
  Company(1, 4, "u1", kEmail, kPassword);
  Profile(1, "PROC1", "1");
  // The login line proves that the provider was still asked, so the missing get-test lines come
  // from the skipped query and not from a skipped company.
  const cRECORDINGSINK sink = Run();
  EXPECT_TRUE(sink.Has({kStepPassed, "ΑΦΜ 090000001: Η λήψη token από τον Πάροχο, ήταν επιτυχής!"}));
  for (const sLINE& line : sink.lines) EXPECT_EQ(line.text.find("get-test"), std::string::npos) << line;
}

TEST_F(SelfTest, ThePhpChainEndsAtItsFirstFailure) {
  // Channel 2 raises the proxy flag, which brings in the PHP chain. The empty email and password
  // keep the provider login out of it.
  Company(1, 2, "u1", "", "");
  Profile(1, "PROC1", "1");
  const std::string web = LocalProxyWebDir();
  fs::create_directories(web);
  struct sCASE {
    int kind;  // 0 the path as given, 1 a scripted interpreter
    std::string path, modules;
    bool library, units;
    std::vector<sLINE> lines;
  };
  const std::string lib = *root / "php/ext/curl.so";
  const std::vector<sLINE> four = {{kStepPassed, "Βρέθηκε η διαδρομή του PHP"},
                                   {kStepPassed, "Βρέθηκε το php_curl.dll"},
                                   {kStepPassed, "Έλεγχος αρχείου myunits.php: εντάξει"},
                                   {kStepPassed, "Έλεγχος αρχείου php_ini_file: εντάξει"}};
  // Builds the expected list for the cases that pass all four file checks and differ only in the
  // module result.
  auto with = [&](sLINE last) {
    std::vector<sLINE> lines = four;
    lines.push_back(last);
    return lines;
  };
  // Each case gets one step further than the one before, until the last three reach the module
  // list: curl present, a longer name that must not match, and a failed run. The last text ends
  // the script's quoted string early and sends "curl" to the error output, so it must appear as
  // the error and not as a loaded module.
  const sCASE cases[] = {
      {0, "", "", false, true, {{kStepFailed, "Δεν έχετε ορίσει τη διαδρομή του PHP!"}}},
      {0, *root / "none/php", "", false, true, {{kStepFailed, "Το αρχείο δεν υπάρχει: " + *root / "none/php"}}},
      {1, "", "curl\\n", false, true,
       {{kStepPassed, "Βρέθηκε η διαδρομή του PHP"}, {kStepFailed, "Δεν υπάρχει το αρχείο " + lib}}},
      {1, "", "curl\\n", true, false,
       {{kStepPassed, "Βρέθηκε η διαδρομή του PHP"},
        {kStepPassed, "Βρέθηκε το php_curl.dll"},
        {kStepFailed, "Δεν υπάρχει το αρχείο " + web + "/myunits.php"}}},
      {1, "", "[PHP Modules]\\ncurl\\njson\\n", true, true, with({kStepPassed, "Το php/curl φορτώνεται"})},
      {1, "", "[PHP Modules]\\ncurlx\\n", true, true, with({kStepFailed, "Δεν φορτώνεται το module php/curl!"})},
      {1, "", "curl\\n' >&2; printf 'x", true, true, with({kStepFailed, "Σφάλμα φόρτωσης του php/curl: curl\n"})},
  };
  SetLocalProxyReadyLimit(2);  // the scripted interpreter is no server: the proxy step gives up quickly
  for (const sCASE& c : cases) {
    MyGlobal.PhpExePath = c.kind == 0 ? c.path : FakePhp(c.modules, c.library);
    // The web folder is shared by the cases, so the file is written or removed each time and does
    // not carry over from the case before.
    if (c.units) WriteWholeFile(web + "/myunits.php", "<?php");
    else fs::remove(web + "/myunits.php");
    const cRECORDINGSINK sink = Run();
    std::vector<sLINE> php;
    bool in = false;
    // Cuts the PHP lines out of the run: collecting starts after the DEV URL line, the last one
    // before the chain, and leaves out the note that the proxy needs no check.
    for (const sLINE& line : sink.lines) {
      in = in || line.text.find("DEV URL") != std::string::npos;
      if (in && line.text.find("DEV URL") == std::string::npos && line.text.find("τοπικού διαμεσολαβητή") == std::string::npos)
        php.push_back(line);
    }
    EXPECT_EQ(php, c.lines) << MyGlobal.PhpExePath << " " << c.modules;
  }
  // The limit belongs to the process and TearDown does not restore it, so the test sets it back
  // itself.
  SetLocalProxyReadyLimit(30);
}

TEST_F(SelfTest, TheLocalProxyAndThePlatformAreAskedWhenACompanyNeedsThem) {
  const std::string php = "/usr/bin/php";
  if (::access(php.c_str(), X_OK) != 0) GTEST_SKIP() << "php is not installed (Debian package php-cli)";
  // Two companies raise one flag each, so a single run covers both routes: channel 3 the proxy and
  // channel 0 the direct request.
  Company(1, 3, "u1", "", "");  // the proxy
  Company(2, 0, "u2", "", "");  // direct
  Profile(1, "PROC1", "1");
  const std::string web = LocalProxyWebDir();
  fs::create_directories(web);
  for (const char* name : {"myproxy.php", "ready.php"}) fs::copy_file(kProxyScripts + "/" + name, web + "/" + name);
  // The process id spreads the ports over 19000 to 19999, so test processes running together
  // seldom meet. Id 12345 gives 19345.
  SetLocalProxyPort(19000 + (::getpid() % 1000));
  SetLocalProxyReadyLimit(5);
  MyGlobal.PhpExePath = php;
  // A web server that answers 404 at the platform's address counts as reachable; a closed port does not.
  cRECORDINGSINK sink = Run(Base() + "/no/such/api");
  EXPECT_TRUE(sink.Has({kStepPassed, "Η σύνδεση με το διαδίκτυο ξεκίνησε!"}));
  // The script's answer holds no status code, so it is expected as a note with its text and not as
  // a pass.
  EXPECT_TRUE(sink.Has({kStepNote, "Επικοινωνία με την πλατφόρμα: proxy configured\n"}));
  EXPECT_TRUE(sink.Has({kStepPassed, "Η απευθείας επικοινωνία με την πλατφόρμα λειτουργεί!"}));
  // A new connection to the same port must fail, which shows that the self-test stopped the server
  // it started. The short timeout keeps this quick.
  iCINTERNET after;
  after.ConnectTimeoutMs = 500;
  EXPECT_FALSE(after.OpenUrl("http://127.0.0.1:" + std::to_string(LocalProxyPort()) + "/ready.php"))
      << "the proxy is ended after the test";
  sink = Run("http://127.0.0.1:9/api");
  ASSERT_FALSE(sink.lines.empty());
  // The platform check is the last before Finish, so its line is the last one. Only the beginning
  // is compared, as the rest is the system's error text.
  EXPECT_EQ(sink.lines.back().text.rfind("Σφάλμα στο άνοιγμα του http://127.0.0.1:9/api: ", 0), 0u) << sink.lines.back();
  SetLocalProxyPort(8000);
  SetLocalProxyReadyLimit(30);
}

}  // namespace
