#pragma once
// What the setup tests share: the update service's stand-in on plain HTTP with its control interface.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "data/http_client.h"
#include "data/settings.h"
#include "platform/admin.h"
#include "qtcommon/scripted_prompts.h"
#include "tests/support/records_db.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"

// A scripted PHP interpreter in the folder <dir>/php, with ext/curl.so when asked: "-m" prints the module
// list given (printf text), anything else does nothing. The interpreter's path.
inline std::string FakePhp(const std::string& dir, const std::string& modules, bool withLibrary) {
  const std::string folder = dir + "/php";
  std::filesystem::create_directories(folder + "/ext");
  if (withLibrary) WriteWholeFile(folder + "/ext/curl.so", "");
  else std::filesystem::remove(folder + "/ext/curl.so");
  const std::string php = folder + "/php";
  WriteWholeFile(php, "#!/bin/sh\n[ \"$1\" = \"-m\" ] && printf '" + modules + "'\nexit 0\n");
  ::chmod(php.c_str(), 0755);
  return php;
}

class cUPDATEPEER {
 public:
  cUPDATEPEER() : peer_(std::make_unique<PeerProcess>("update_peer", std::vector<std::string>{})) {}
  bool Up() const { return peer_->Port() > 0; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(peer_->Port()); }
  // Every later query gets this body with this status.
  void Answer(const std::string& body, int code = 200) { Control("/control/answer?code=" + std::to_string(code), &body); }
  std::string Last() { return Control("/control/last", nullptr); }
  int Count() { return std::stoi(Control("/control/count", nullptr)); }

 private:
  std::string Control(const std::string& target, const std::string* body) {
    iCINTERNET net;
    const std::string url = Base() + target;
    EXPECT_TRUE(body ? net.OpenPostUrl(url, *body) : net.OpenUrl(url)) << target;
    std::string answer;
    net.ReadData(&answer);
    return answer;
  }
  std::unique_ptr<PeerProcess> peer_;
};

// A records database in a temporary root, every question answered by the scripted prompts (message boxes
// included), and the settings object put back after the test.
class SetupTest : public RecordsDbTest {
 protected:
  void SetUp() override {
    RecordsDbTest::SetUp();
    SetMsgBoxHook(nullptr);
    InstallMsgBoxPresenter();
    saved_ = MyGlobal;
  }
  void TearDown() override {
    MyGlobal = saved_;
    RecordsDbTest::TearDown();
  }
  cSCRIPTEDPROMPTS prompts;

 private:
  cMYGLOBAL saved_;
};

// The same for the commands that need the administrator.
class AdminSetupTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    platform::SetAdministratorOverride(true);
    env->IsAdmin = true;
  }
  void TearDown() override {
    platform::SetAdministratorOverride(std::nullopt);
    SetupTest::TearDown();
  }
};
