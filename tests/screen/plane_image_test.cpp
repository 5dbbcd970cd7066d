/*
 * Writes a full plane and a narrow strip through write_pbm, reads both files back whole and
 * compares them with a binary PBM header followed by the raw pixel bytes. A path in a directory
 * that does not exist must make the call return false.
 */
#include "screen/plane_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace vr {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PlaneImage, PbmHeaderThenThePlaneBytesAsTheyStand) {
  auto plane = std::make_unique<Plane>();
  (*plane)[0] = 0x80;         // pixel (0, 0)
  (*plane)[9599] = 0x01;      // pixel (319, 239)
  Strip strip{};
  // The strip is 56 pixels wide, so a row takes 7 bytes, and 7 * 239 + 6 = 1679 is the last of its
  // 1680 bytes.
  strip[7 * 239 + 6] = 0x01;  // pixel (55, 239) of the strip image
  const std::string dir = ::testing::TempDir();
  ASSERT_TRUE(write_pbm(dir + "plane.pbm", *plane));
  ASSERT_TRUE(write_pbm(dir + "strip.pbm", strip));

  const std::string p = slurp(dir + "plane.pbm");
  const std::string header = "P4\n320 240\n";
  ASSERT_EQ(p.size(), header.size() + 9600);
  EXPECT_EQ(p.substr(0, header.size()), header);
  EXPECT_EQ(p.substr(header.size()), std::string(reinterpret_cast<const char*>(plane->data()), 9600));

  const std::string s = slurp(dir + "strip.pbm");
  EXPECT_EQ(s.substr(0, 10), "P4\n56 240\n");
  EXPECT_EQ(s.size(), 10u + 1680u);
  EXPECT_EQ(static_cast<unsigned char>(s.back()), 0x01);
}

TEST(PlaneImage, UnwritablePathFails) {
  Plane plane{};
  EXPECT_FALSE(write_pbm("/nonexistent-dir/x.pbm", plane));
}

}  // namespace
}  // namespace vr
