// The licence as a user meets it: `vr520-panel --version` states it and
// LICENSE holds the GNU GPL version 3 it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(Licence, VersionTextAndLicenseFileNameGplThreeOrLater) {
  std::string out;
  FILE* pipe = ::popen(PANEL_EXECUTABLE " --version", "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[1024];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_TRUE(out.starts_with("vr520-panel ")) << out;
  EXPECT_NE(out.find("\nLicense GPLv3+: GNU GPL version 3 or later"), std::string::npos) << out;
  EXPECT_NE(out.find("GNU Unifont (GPL-2.0-or-later)"), std::string::npos) << out;

  std::ifstream in(LICENSE_FILE);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007"), std::string::npos);
}

}  // namespace
