// The remote-control server as the program starts it: the engine seen as
// an instrument, the server listening where --scpi says, and the lines on
// standard error that say where it listens.
#pragma once

#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "remote/engine_instrument.h"
#include "remote/scpi_server.h"
#include "remote/service_publisher.h"

namespace vr {

class RemoteControl {
 public:
  RemoteControl(EngineView& engine, LinkControl& link, ScreenStore& screen, LiveMeasurements* measurements);
  ~RemoteControl();

  // Listens on `where` ("[ADDR:]PORT", loopback by default) and says so on
  // standard error ("listening on 127.0.0.1:5025"), with a warning when the
  // address is not a loopback one: the server has no authentication.
  // Clients are closed after `idle_timeout` of silence (see ScpiServer).
  // Only clients from `allow` are served; without it, those default_allowed
  // gives for the address. The networks are said unless the default
  // loopback. False, with the reason on standard error, when it cannot listen.
  bool start(std::string_view where, std::chrono::seconds idle_timeout = std::chrono::seconds(300),
             std::optional<std::vector<IpNetwork>> allow = std::nullopt);

  // After a start on an address other than loopback: announces the server
  // over DNS-SD with *IDN?'s fields, kept up to date as they change (the
  // serial is known once the instrument links). Loopback is never
  // published: nobody else could reach it.
  void publish();

 private:
  void publish_identity();

  EngineInstrument instrument_;
  std::unique_ptr<ScpiServer> server_;
  QHostAddress address_;
  std::unique_ptr<ServicePublisher> publisher_;
  QTimer identity_check_;
};

}  // namespace vr
