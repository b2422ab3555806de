#pragma once
// Typed values that the profile editors hand to the wrapper's batch binds.
#include <cstdint>
#include <string>

// One value bound by position.
struct cPARAMDB2 {
  std::uint8_t type = 0;  // 0 integer, 1 double, 2 text
  int ivalue = 0;
  double dvalue = 0.0;
  std::string svalue;

  cPARAMDB2() = default;
  explicit cPARAMDB2(int value) : type(0), ivalue(value) {}
  explicit cPARAMDB2(const std::string& value) : type(2), svalue(value) {}
  cPARAMDB2(std::uint8_t typeCode, int value) : type(typeCode), ivalue(value) {}
  cPARAMDB2(std::uint8_t typeCode, const std::string& value) : type(typeCode), svalue(value) {}
};

// One value bound by name; the name is written with its colon, as in the statement.
struct cPARAMDB3 {
  std::string name;
  std::uint8_t type = 0;  // 0 integer, 1 double, 2 text
  int ivalue = 0;
  double dvalue = 0.0;
  std::string svalue;

  cPARAMDB3() = default;
  // A text item, the only kind the profile editors build.
  cPARAMDB3(const std::string& paramName, const std::string& value) : name(paramName), type(2), svalue(value) {}
  cPARAMDB3(const std::string& paramName, std::uint8_t typeCode, const std::string& value)
      : name(paramName), type(typeCode), svalue(value) {}
  cPARAMDB3(const std::string& paramName, std::uint8_t typeCode, int value)
      : name(paramName), type(typeCode), ivalue(value) {}
};
