// The remote-control server as the program starts it: the engine seen as
// an instrument, the server listening where --scpi says, and the lines on
// standard error that say where it listens.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "remote/engine_instrument.h"
#include "remote/scpi_server.h"

namespace vr {

class RemoteControl {
 public:
  RemoteControl(EngineView& engine, LinkControl& link, ScreenStore& screen, LiveMeasurements* measurements);
  ~RemoteControl();

  // Listens on `where` ("[ADDR:]PORT", loopback by default) and says so on
  // standard error ("listening on 127.0.0.1:5025"), with a warning when the
  // address is not a loopback one: the server has no authentication.
  // Clients are closed after `idle_timeout` of silence (see ScpiServer).
  // False, with the reason on standard error, when it cannot listen.
  bool start(std::string_view where, std::chrono::seconds idle_timeout = std::chrono::seconds(300));

 private:
  EngineInstrument instrument_;
  std::unique_ptr<ScpiServer> server_;
};

}  // namespace vr
