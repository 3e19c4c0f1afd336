// The committed pictures: the chart background must match the chart's
// coordinates, since traces and labels are drawn over it.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include "chart/chart.h"

namespace {

constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kAxis = 0x7092BE, kGrid = 0x7F7F7F;

QImage Load(const char* name) {
  return QImage(QStringLiteral(QOR_RESOURCES_DIR "/") + QString::fromLatin1(name));
}

uint32_t At(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFFu; }

TEST(ChartBackground, AxesAndGridWhereTheChartDraws) {
  const QImage img = Load("imgbase.png");
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.width(), 946);
  EXPECT_EQ(img.height(), 700);

  // Axis three pixels wide left of sample 0, zero line three high around y 606.
  for (int x = 44; x <= 46; ++x) EXPECT_EQ(At(img, x, 300), kAxis);
  EXPECT_EQ(At(img, 43, 300), kBlack);
  EXPECT_EQ(At(img, 47, 300), kBlack);
  EXPECT_EQ(At(img, 45, 670), kAxis);
  EXPECT_EQ(At(img, 45, 671), kBlack);
  for (int y = 605; y <= 607; ++y) EXPECT_EQ(At(img, chart::kOriginX + 400, y), kAxis);
  EXPECT_EQ(At(img, 446, 604), kBlack);
  EXPECT_EQ(At(img, 446, 608), kBlack);
  EXPECT_EQ(At(img, 945, chart::kZeroY), kAxis);

  // Grid: columns every 100 pixels, rows every 32 above the zero line.
  for (int x = 145; x <= 945; x += 100) {
    EXPECT_EQ(At(img, x, 10), kGrid) << x;
    EXPECT_EQ(At(img, x - 1, 10), kBlack) << x;
  }
  for (int y : {29, 61, 541, 574, 638, 670}) {
    EXPECT_EQ(At(img, 48, y), kGrid) << y;
    EXPECT_EQ(At(img, 100, y + 1), kBlack) << y;
  }
  EXPECT_EQ(At(img, 47, 29), kBlack);
  EXPECT_EQ(At(img, 100, 573), kBlack);

  // The two white figures and no white anywhere else.
  int inFigures = 0, elsewhere = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      if (At(img, x, y) != kWhite) continue;
      const bool figure =
          (x >= 24 && x <= 32 && y >= 599 && y <= 612) || (x >= 40 && x <= 50 && y >= 677 && y <= 690);
      ++(figure ? inFigures : elsewhere);
    }
  }
  EXPECT_GT(inFigures, 20);
  EXPECT_EQ(elsewhere, 0);
}

TEST(ApplicationIcon, IsASmallSquarePicture) {
  const QImage img = Load("icon.png");
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.width(), 64);
  EXPECT_EQ(img.height(), 64);
  EXPECT_TRUE(img.hasAlphaChannel());
}

}  // namespace
