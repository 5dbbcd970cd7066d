/*
 * Chooses the answer to each request from the panel, the acquisition and the stored references. A
 * new key is applied first and may save a reference or a setup, mark the state block as unsent or
 * restart the acquisition; the answer is picked from what is then pending. Building a payload also
 * clears the marks for what it carries, so a payload that is built has to be sent.
 */
#include "sim/instrument.h"

#include <algorithm>

#include "sim/state_block.h"

namespace vr::sim {
namespace {

constexpr std::size_t empty_marker = 248;  // non-zero while a reference is empty

// Block bytes that only change what the menus show; a change elsewhere
// (time base, scale, trigger, ...) invalidates the record being acquired.
bool menu_only_byte(std::size_t i) {
  return i == 0 || i == 26 || (i >= 31 && i <= 44) || (i >= 46 && i <= 56) || i == 72 ||
         i == 87 || i >= 89;
}

bool acquisition_differs(const StateBlock& a, const StateBlock& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!menu_only_byte(i) && a[i] != b[i]) return true;
  return false;
}

}  // namespace

Instrument::Instrument(const SimConfig& config)
    : sources_(config.sources),
      panel_(power_on_panel(config.full_bandwidth)),
      acquisition_(config.seed) {
  // The arrays start zeroed, which would read as filled references, so each one is marked empty
  // here.
  for (Reference& r : references_) r[empty_marker] = 1;
  if (config.auto_set_at_power_on) auto_set(panel_, sources_);
}

// Compares the encoded state block before and after the key. Storage runs between the two
// snapshots, so that a recalled setup counts as a change and restarts the record when it alters
// the acquisition.
void Instrument::press(std::uint8_t code, std::uint64_t now_ms) {
  const StateBlock before = encode_state_block(panel_.state);
  const bool was_running = panel_.running;
  const bool was_single = panel_.single;
  run_storage(apply_key(panel_, code, sources_));
  const StateBlock after = encode_state_block(panel_.state);
  if (before != after) state_unsent_ = true;
  if (acquisition_differs(before, after) || was_running != panel_.running || was_single != panel_.single)
    restart(acquisition_, now_ms);
}

void Instrument::run_storage(const KeyAction& action) {
  const auto item = static_cast<std::size_t>(action.item);
  switch (action.storage) {
    case Storage::none: break;
    case Storage::save_reference: {
      // Each channel on screen is saved under the reference's letter.
      const std::array<const std::array<std::uint8_t, 512>*, 2> records = {&acquisition_.ch1,
                                                                          &acquisition_.ch2};
      const std::array<bool, 2> on = {panel_.state.ch1_display_on != 0, panel_.state.ch2_display_on != 0};
      for (std::size_t ch = 0; ch < 2; ++ch) {
        if (!on[ch]) continue;
        // References 0 to 9 belong to CH1 and 10 to 19 to CH2, so item 2 saves CH2 in slot 12.
        Reference& r = references_[item + 10 * ch];
        // Takes the first 248 of the record's 512 bytes; the next byte of the slot is the marker.
        std::copy_n(records[ch]->begin(), empty_marker, r.begin());
        r[empty_marker] = 0;
        const int buffer = static_cast<int>(item + 10 * ch);
        // A slot saved again before it was polled keeps its one place in the queue and is sent
        // with the newer content.
        if (std::find(unsent_references_.begin(), unsent_references_.end(), buffer) ==
            unsent_references_.end())
          unsent_references_.push_back(buffer);
      }
      panel_.state.ref_shown[item] = 1;
      break;
    }
    case Storage::store_setup: setups_[item] = panel_; break;
    case Storage::recall_setup: {
      // Recalling a slot that was never stored changes no settings.
      if (!setups_[item]) break;
      // A setup holds the measuring settings; the menu being shown, the
      // reference memory and the run state stay as they are.
      Panel recalled = *setups_[item];
      InstrumentState& r = recalled.state;
      const InstrumentState& now = panel_.state;
      r.menu_page = now.menu_page;
      r.menu_language = now.menu_language;
      r.menu_busy_item = now.menu_busy_item;
      r.setups_page = now.setups_page;
      r.setups_save = now.setups_save;
      r.ref_shown = now.ref_shown;
      r.ref_page = now.ref_page;
      r.ref_save_mode = now.ref_save_mode;
      recalled.running = panel_.running;
      recalled.single = panel_.single;
      recalled.single_done = panel_.single_done;
      recalled.force_trigger = false;
      recalled.shifted = false;
      recalled.selected_box = panel_.selected_box;
      panel_ = recalled;
      // Rebuilds the derived bytes, among them the acquisition status, which the recalled copy
      // still holds from the time it was stored.
      refresh_state(panel_);
      break;
    }
  }
}

std::vector<std::uint8_t> Instrument::state_payload() {
  std::vector<std::uint8_t> out(state_block_bytes);
  encode_state_block(panel_.state, std::span<std::uint8_t, state_block_bytes>(out.data(), state_block_bytes));
  // The busy box is shown by one block only.
  panel_.state.menu_busy_item = 0;
  state_unsent_ = false;
  return out;
}

// After the flag at 97 come two records of 512 bytes at 98 and 610, then 20 references of 256
// bytes from 1122, which end at 6242, the size of the dump.
std::vector<std::uint8_t> Instrument::dump_payload() {
  std::vector<std::uint8_t> out = state_payload();
  out.resize(dump_bytes, 0);
  const bool spectrum = fft_selected(panel_.state);
  out[97] = spectrum ? 1 : 0;
  if (spectrum) {
    std::copy(acquisition_.spectrum.begin(), acquisition_.spectrum.end(), out.begin() + 98);
  } else {
    std::copy(acquisition_.ch1.begin(), acquisition_.ch1.end(), out.begin() + 98);
    std::copy(acquisition_.ch2.begin(), acquisition_.ch2.end(), out.begin() + 610);
  }
  for (std::size_t i = 0; i < references_.size(); ++i)
    std::copy(references_[i].begin(), references_[i].end(), out.begin() + 1122 + 256 * static_cast<std::ptrdiff_t>(i));
  // The dump carries the references itself, so polling them afterwards would send them twice.
  unsent_references_.clear();
  return out;
}

Answer Instrument::answer(const Request& request, std::uint64_t now_ms) {
  // Before the first request the optional is empty and equals no number, so a first sequence of 0
  // is not taken for a repeat. A repeat skips only the key and still gets a newly chosen answer.
  const bool repeated = previous_sequence_ == request.sequence;
  previous_sequence_ = request.sequence;
  if (request.new_key && !repeated) press(request.key, now_ms);

  if (request.sync) {
    // The returned record is dropped because dump_payload copies the records from acquisition_.
    acquire(acquisition_, panel_, sources_, now_ms);  // the dump carries the latest records
    return {code_sync_answer, type_dump, dump_payload()};
  }

  if (state_unsent_) return {code_poll_answer, type_state, state_payload()};
  if (!unsent_references_.empty()) {
    const int buffer = unsent_references_.front();
    unsent_references_.pop_front();
    const Reference& r = references_[static_cast<std::size_t>(buffer)];
    // Slot 12 goes out as type 22. The 249 bytes are the 248 samples and the marker behind them.
    return {code_poll_answer, static_cast<std::uint8_t>(type_first_reference + buffer),
            std::vector<std::uint8_t>(r.begin(), r.begin() + reference_payload_bytes)};
  }
  // Asked only now, so that a record is never taken and then left unsent.
  if (std::optional<Fresh> fresh = acquire(acquisition_, panel_, sources_, now_ms))
    return {code_poll_answer, fresh->type, std::move(fresh->payload)};
  return {code_poll_answer, type_nothing_new, {}};
}

}  // namespace vr::sim
