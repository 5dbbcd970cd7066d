// The DNS-SD record of the panel: *IDN?'s fields into the LXI TXT keys and
// the service name, within the sizes DNS gives them.
#include "remote/lxi_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vr {
namespace {

TEST(LxiRecord, IdentityOfIdn) {
  struct Case {
    std::string answer;
    std::optional<LxiIdentity> identity;
  };
  const Case cases[] = {
      {"vistar,VR-520,SIM-4242,0.1.0", LxiIdentity{"vistar", "VR-520", "SIM-4242", "0.1.0"}},
      {"vistar,VR-520,3-7,0.1.0\n", LxiIdentity{"vistar", "VR-520", "3-7", "0.1.0"}},
      {"vistar,VR-520,,0.1.0\r\n", LxiIdentity{"vistar", "VR-520", "", "0.1.0"}},
      {"vistar,VR-520,0", std::nullopt},
      {"vistar,VR-520,0,0.1.0,extra", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(identity_of_idn(c.answer), c.identity) << c.answer;
}

TEST(LxiRecord, TxtKeysInLxiOrder) {
  const LxiIdentity id{"vistar", "VR-520", "replay:run.pcap", "0.1.0"};
  const std::vector<std::string> expected{"txtvers=1", "Manufacturer=vistar", "Model=VR-520",
                                          "SerialNumber=replay:run.pcap", "FirmwareVersion=0.1.0"};
  EXPECT_EQ(lxi_txt_record(id), expected);
  EXPECT_EQ(lxi_service_name(id), "VR-520 replay:run.pcap");
  EXPECT_EQ(lxi_service_name({"vistar", "VR-520", "", "0.1.0"}), "VR-520");
}

// A TXT string carries at most 255 bytes and a DNS label 63: a longer
// serial (a replayed file's long name) is cut, never inside a UTF-8
// character, whose partial bytes a browser would show as garbage.
TEST(LxiRecord, LongValuesAreCutBetweenCharacters) {
  struct Case {
    std::string serial;
    std::size_t txt_size;   // of "SerialNumber=..."
    std::size_t name_size;  // of "VR-520 ..."
  };
  const std::string ascii(300, 'a');
  std::string wide;  // "€" is three bytes: 13 + 3k stops at 253, 7 + 3k at 61
  for (int i = 0; i < 100; ++i) wide += "\xE2\x82\xAC";
  const Case cases[] = {
      {ascii, 255, 63},
      {wide, 253, 61},
      {"short", 18, 12},
  };
  for (const Case& c : cases) {
    const LxiIdentity id{"vistar", "VR-520", c.serial, "0.1.0"};
    const std::string txt = lxi_txt_record(id)[3];
    const std::string name = lxi_service_name(id);
    EXPECT_EQ(txt.size(), c.txt_size) << c.serial.substr(0, 10);
    EXPECT_EQ(name.size(), c.name_size) << c.serial.substr(0, 10);
  }
}

}  // namespace
}  // namespace vr
