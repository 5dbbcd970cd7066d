#include "remote/remote_control.h"

#include <cstdio>
#include <string>

#include "base/diagnostics.h"

namespace vr {

RemoteControl::RemoteControl(EngineView& engine, LinkControl& link, ScreenStore& screen,
                             LiveMeasurements* measurements)
    : instrument_(engine, link, screen, measurements) {}

RemoteControl::~RemoteControl() = default;

bool RemoteControl::start(std::string_view where, std::chrono::seconds idle_timeout,
                          std::optional<std::vector<IpNetwork>> allow) {
  QHostAddress address;
  quint16 port = 0;
  if (!parse_listen_address(where, address, port)) {
    say("--scpi: '" + std::string(where) + "' is not [ADDR:]PORT");
    return false;
  }
  server_ = std::make_unique<ScpiServer>(instrument_);
  server_->set_idle_timeout(idle_timeout);
  const bool allow_given = allow.has_value();
  server_->set_allowed(allow_given ? std::move(*allow) : default_allowed(address));
  if (const Status listening = server_->listen(address, port); !listening.ok()) {
    say("SCPI server: cannot listen on " + std::string(where) + ": " + listening.cause());
    server_.reset();
    return false;
  }
  const std::string host = address.toString().toStdString();
  const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
  say("SCPI server listening on " + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(server_->port()));
  if (allow_given || !address.isLoopback())
    say("SCPI clients allowed from " + to_string(server_->allowed_networks()));
  if (!address.isLoopback())
    say("warning: the SCPI server has no authentication: anyone who reaches " + host +
        " can press keys and read the instrument");
  std::fflush(stderr);
  return true;
}

}  // namespace vr
