/*
 * Checks that the character art of the installer's two pictures has one character for each
 * declared pixel, drawn from a set of nine.
 */
#include <gtest/gtest.h>

#include "common/Pictures.h"

namespace {

TEST(PicturesTest, EveryPictureIsDrawnAtTheSizeItDeclares) {
  for (const platform::toolkit::Picture& picture : {common::SetupIcon(), common::InstallPicture()}) {
    const std::vector<std::string> art = common::PictureArt(picture.resource);
    ASSERT_EQ(art.size(), static_cast<std::size_t>(picture.heightPixels)) << picture.resource;
    for (const std::string& row : art) {
      ASSERT_EQ(row.size(), static_cast<std::size_t>(picture.widthPixels)) << picture.resource;
      // The blank at the start of the set is an allowed character too.
      for (char c : row) EXPECT_NE(std::string(" kwbngdyo").find(c), std::string::npos) << picture.resource;
    }
  }
  EXPECT_EQ(common::SetupIcon().widthPixels, 32);
  EXPECT_EQ(common::InstallPicture().widthPixels, 64);
  EXPECT_EQ(common::InstallPicture().heightPixels, 60);
  // An unknown name gives empty art.
  EXPECT_TRUE(common::PictureArt("someone else's picture").empty());
}

}  // namespace
