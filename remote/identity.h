// The link's identity as remote clients read it: the serial-number field
// of *IDN? and the answer of SYSTem:COMMunicate?. Plain text from the
// record the program and the USB transport fill (link/link_identity.h).
#pragma once

#include <string>

#include "link/link_identity.h"

namespace vr::scpi {

// The instrument's serial number where the USB device reports one;
// otherwise what is unique to this panel's link: "USB-001-004" (bus and
// address), "USB-NONE-<pid>" before any device was opened,
// "REPLAY-<file name>-<pid>", "SIM-<pid>". "0" for an identity that is
// not set. Never holds a comma, semicolon, quote, space or control
// character (each becomes '_'), and is at most 64 characters.
std::string idn_serial(const LinkIdentity& identity);

// `USB,"001/004","VR520-0001"`, `REPLAY,"<path>",""`, `SIM,"",""`,
// `NONE,"",""`: how the panel reaches its instrument, the place (bus and
// address, the capture's path) and the serial number the device reports,
// as SCPI strings (quotes doubled, bytes outside printable ASCII as '?').
std::string communicate_answer(const LinkIdentity& identity);

}  // namespace vr::scpi
