#include "records/xml_ms_saver.h"

#include <exception>

cXML_MS_SAVER::cXML_MS_SAVER(std::ostream& stream) : stream_(stream) {}

void cXML_MS_SAVER::write(const void* data, size_t size) {
  if (!ok_) return;  // a stream that failed once may hold a torn document; add nothing more
  try {
    stream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!stream_) ok_ = false;
  } catch (const std::exception&) {
    // A stream with exceptions switched on must not unwind through pugixml.
    ok_ = false;
  }
}
