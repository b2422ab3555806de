#pragma once
// A pugixml writer that appends every block it is handed to an output stream.
#include <ostream>

#include <pugixml.hpp>

class cXML_MS_SAVER : public pugi::xml_writer {
 public:
  explicit cXML_MS_SAVER(std::ostream& stream);

  // Appends the bytes unchanged; a failing stream clears ok() instead of raising.
  void write(const void* data, size_t size) override;

  bool ok() const { return ok_; }

 private:
  std::ostream& stream_;
  bool ok_ = true;
};
