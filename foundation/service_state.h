#pragma once
// Whether a service is installed and in which state, and the members of the machine's groups.
#include <set>
#include <sstream>
#include <string>

// False with a message in the stream when the service manager or the service cannot be reached ("Service
// <name> does not exist!" for one that is not installed); true once the service exists, with its state
// (1 stopped ... 4 running ... 7 paused) or 0 and a message when the state could not be read.
bool ServiceExists(const std::string& name, int& state, std::ostringstream& message);

// Fills users with the members of every group of the machine's group database (each name once); 0.
int GetNetworkGroupUsers(std::set<std::string>& users);
