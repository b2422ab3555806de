/*
 * Turns a service manager query into a yes/no answer with a state and a message, and gathers user
 * names from the system group database. The two functions share no data, and each resets its
 * output before filling it, so leftovers from an earlier call do not mix in.
 */
#include "foundation/service_state.h"

#include <grp.h>

#include <cerrno>
#include <vector>

#include "foundation/text_stream.h"
#include "platform/service_control.h"

bool ServiceExists(const std::string& name, int& state, std::ostringstream& message) {
  state = 0;
  message << CLR();
  const platform::ServiceQuery q = platform::DefaultServiceControl().Query(name);
  if (q.managerError != 0) {
    message << CLR("ServiceExists") << "Could not open Service manager! Error "
            << static_cast<unsigned>(q.managerError);
    return false;
  }
  if (q.openError == platform::kErrorServiceDoesNotExist) {
    message << "Service " << name << " does not exist!";
    return false;
  }
  if (q.openError != 0) {
    message << CLR("ServiceExists") << "OpenService(" << name << ") error " << static_cast<unsigned>(q.openError);
    return false;
  }
  if (q.statusError != 0) {
    message << CLR("ServiceExists") << "QueryServiceStatus(" << name << ") error "
            << static_cast<unsigned>(q.statusError);
    return true;
  }
  state = q.state;
  return true;
}

int GetNetworkGroupUsers(std::set<std::string>& users) {
  users.clear();
  setgrent();
  std::vector<char> buf(16384);
  group g {};
  group* result = nullptr;
  for (;;) {
    const int rc = getgrent_r(&g, buf.data(), buf.size(), &result);
    // The entry did not fit: buf grows from 16384 to 32768 bytes and so on before the next call.
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !result) break;
    // g.gr_mem points into buf, which the next call overwrites, so the names are copied into the
    // set here.
    for (char** member = g.gr_mem; member && *member; ++member) users.insert(*member);
  }
  endgrent();
  return 0;
}
