// What the panel publishes about itself over DNS-SD: the LXI identity keys
// of a `_scpi-raw._tcp` service, taken from the *IDN? answer so that a
// browser and a client asking *IDN? read the same four fields. Pure: no
// daemon, no socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vr {

inline constexpr std::string_view scpi_service_type = "_scpi-raw._tcp";

struct LxiIdentity {
  std::string manufacturer;
  std::string model;
  std::string serial;
  std::string firmware;
  friend bool operator==(const LxiIdentity&, const LxiIdentity&) = default;
};

// The four comma-separated fields of an *IDN? answer (a trailing newline
// is ignored); nothing when there are not exactly four.
std::optional<LxiIdentity> identity_of_idn(std::string_view answer);

// The TXT strings in the order LXI lists them: txtvers=1, Manufacturer,
// Model, SerialNumber, FirmwareVersion. Each string is held to the 255
// bytes a TXT string can carry, cut before a UTF-8 sequence it would split.
std::vector<std::string> lxi_txt_record(const LxiIdentity& identity);

// The service's instance name, "MODEL SERIAL" ("VR-520 SIM-4242"), so that
// two panels on one network show apart; held to the 63 bytes of a DNS
// label the same way. A blank serial leaves the model alone.
std::string lxi_service_name(const LxiIdentity& identity);

}  // namespace vr
