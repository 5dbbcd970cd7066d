// The running program as the SCPI commands see it: the engine's locked
// mirror snapshot, the link control record's key path and the screen
// store's picture, composed and encoded as Save does, and the program's one
// LiveMeasurements, whose statistics the measurement window shows.
#pragma once

#include "engine/engine_view.h"
#include "engine/measurements.h"
#include "link/link_control.h"
#include "remote/scpi_commands.h"
#include "screen/screen_store.h"

namespace vr {

class EngineInstrument final : public scpi::Instrument {
 public:
  // `measurements` may be null: the statistics commands then fail.
  EngineInstrument(EngineView& engine, LinkControl& link, ScreenStore& screen, LiveMeasurements* measurements)
      : engine_(engine), link_(link), screen_(screen), measurements_(measurements) {}

  void snapshot(Mirror& out) override;
  std::int32_t connection() override;
  std::string link_cause() override;
  KeyPress press(std::uint8_t code) override;
  std::optional<std::vector<std::uint8_t>> picture(scpi::Picture format) override;
  std::optional<MeasurementsCopy> measurements() override;
  void reset_measurements() override;
  LinkIdentity identity() override { return link_.identity.snapshot(); }

 private:
  EngineView& engine_;
  LinkControl& link_;
  ScreenStore& screen_;
  LiveMeasurements* measurements_;
};

}  // namespace vr
