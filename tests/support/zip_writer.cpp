/*
 * Packs pairs of name and content into one deflated archive through minizip, one entry after the
 * other.
 */
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const auto& [name, content] : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, content.data(), static_cast<unsigned>(content.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  // zipClose writes the central directory, without which readers cannot find the entries.
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}
