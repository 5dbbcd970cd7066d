// The emulated instrument behind its USB pipes: what it answers to each
// request.
//
// A sync request gets code 'K' and the complete dump (type 31). A poll gets
// code '<' and the next thing the PC has not seen: the state block (type 9)
// after a change of settings, then the references saved since (types 10 to
// 29), then a fresh record (types 4 to 8) when the acquisition has one, else
// type 30. A request announcing a new key (command XOR 0x88) has its key
// applied before the answer is chosen, once: the same request arriving twice
// in a row (same sequence number) is not applied again.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/acquisition.h"
#include "sim/frames.h"
#include "sim/panel.h"
#include "sim/signals.h"

namespace vr::sim {

inline constexpr std::uint8_t type_state = 9;
inline constexpr std::uint8_t type_first_reference = 10;
inline constexpr std::uint8_t type_nothing_new = 30;
inline constexpr std::uint8_t type_dump = 31;
inline constexpr int dump_bytes = 6242;
inline constexpr int reference_payload_bytes = 249;
inline constexpr int reference_count = 20;  // CH1 A..J, then CH2 A..J
inline constexpr int setup_count = 10;

struct SimConfig {
  std::uint64_t seed = 0x5EED;
  std::uint8_t full_bandwidth = 60;  // MHz: the bandwidth class the CH menus show
  Sources sources = {probe_compensation, noisy_sine};
  bool auto_set_at_power_on = true;  // start with CH1 on screen
};

struct Answer {
  std::uint8_t code = 0;
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
};

using Reference = std::array<std::uint8_t, 256>;

class Instrument {
 public:
  explicit Instrument(const SimConfig& config = {});

  // The answer to `request`, arriving `now_ms` after power-on.
  Answer answer(const Request& request, std::uint64_t now_ms);

  const Panel& panel() const { return panel_; }
  const std::array<Reference, reference_count>& references() const { return references_; }

 private:
  void press(std::uint8_t code, std::uint64_t now_ms);
  void run_storage(const KeyAction& action);
  std::vector<std::uint8_t> state_payload();
  std::vector<std::uint8_t> dump_payload();

  Sources sources_;
  Panel panel_;
  Acquisition acquisition_;
  std::array<Reference, reference_count> references_{};
  std::array<std::optional<Panel>, setup_count> setups_{};
  std::deque<int> unsent_references_;
  bool state_unsent_ = false;
  std::optional<std::uint16_t> previous_sequence_;
};

}  // namespace vr::sim
