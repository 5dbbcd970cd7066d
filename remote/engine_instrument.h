// The running program as the SCPI commands see it: the engine's locked
// mirror snapshot, the link control record's key path and the screen
// store's picture, composed and encoded as Save does.
#pragma once

#include "engine/engine_view.h"
#include "link/link_control.h"
#include "remote/scpi_commands.h"
#include "screen/screen_store.h"

namespace vr {

class EngineInstrument final : public scpi::Instrument {
 public:
  EngineInstrument(EngineView& engine, LinkControl& link, ScreenStore& screen)
      : engine_(engine), link_(link), screen_(screen) {}

  void snapshot(Mirror& out) override;
  std::int32_t connection() override;
  std::string link_cause() override;
  KeyPress press(std::uint8_t code) override;
  std::optional<std::vector<std::uint8_t>> picture(scpi::Picture format) override;

 private:
  EngineView& engine_;
  LinkControl& link_;
  ScreenStore& screen_;
};

}  // namespace vr
