#include <gtest/gtest.h>

#include "support/Files.h"
#include "support/TempDir.h"

namespace {

TEST(ReadFile, GivesTheBytesOrNothingAndNeverThrows) {
  testsupport::TempDir dir{"files"};
  const std::string bytes("one\0two\nthree", 13);
  testsupport::WriteFile(dir.Path() / "f", bytes);
  EXPECT_EQ(testsupport::ReadFile(dir.Path() / "f"), bytes);
  // Opening a directory succeeds and reading it fails: the same failure as /proc/<pid>/stat of a process that
  // ends between the open and the read.
  EXPECT_NO_THROW(EXPECT_EQ(testsupport::ReadFile(dir.Path()), ""));
  EXPECT_EQ(testsupport::ReadFile(dir.Path() / "missing"), "");
}

}  // namespace
