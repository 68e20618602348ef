#include <gtest/gtest.h>

#include "ui/Pictures.h"

namespace {

TEST(PicturesTest, EveryPictureIsDrawnAtTheSizeItDeclares) {
  for (const platform::toolkit::Picture& picture : {ui::SetupIcon(), ui::InstallPicture()}) {
    const std::vector<std::string> art = ui::PictureArt(picture.resource);
    ASSERT_EQ(art.size(), static_cast<std::size_t>(picture.heightPixels)) << picture.resource;
    for (const std::string& row : art) {
      ASSERT_EQ(row.size(), static_cast<std::size_t>(picture.widthPixels)) << picture.resource;
      for (char c : row) EXPECT_NE(std::string(" kwbngdyo").find(c), std::string::npos) << picture.resource;
    }
  }
  EXPECT_EQ(ui::SetupIcon().widthPixels, 32);
  EXPECT_EQ(ui::InstallPicture().widthPixels, 64);
  EXPECT_EQ(ui::InstallPicture().heightPixels, 60);
  EXPECT_TRUE(ui::PictureArt("someone else's picture").empty());
}

}  // namespace
