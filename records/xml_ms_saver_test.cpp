/*
 * Checks that the pugixml writer passes bytes through unaltered and writes nothing more once its
 * stream has failed.
 */
#include "records/xml_ms_saver.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/failing_stream.h"

TEST(XmlMsSaver, AppendsBytesUnchangedAndReportsStreamFailure) {
  std::ostringstream out;
  out << "head:";
  cXML_MS_SAVER saver(out);
  const char bytes[] = {'a', '\0', '\xCE', '\x91'};
  saver.write(bytes, sizeof bytes);
  EXPECT_TRUE(saver.ok());
  // The explicit length, 5 for "head:" plus 4, keeps the string from ending at the zero byte.
  EXPECT_EQ(out.str(), std::string("head:a\0\xCE\x91", 9));

  FailingStreamBuf buf(2);
  std::ostream failing(&buf);
  cXML_MS_SAVER bad(failing);
  bad.write("abcd", 4);
  EXPECT_FALSE(bad.ok());
  bad.write("ef", 2);  // nothing more after a failure
  EXPECT_EQ(buf.taken(), "ab");
}
