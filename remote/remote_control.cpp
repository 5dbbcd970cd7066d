#include "remote/remote_control.h"

#include <cstdio>
#include <string>

namespace vr {

RemoteControl::RemoteControl(PanelThreads& threads, LinkControl& link, ScreenStore& screen)
    : instrument_(threads, link, screen) {}

RemoteControl::~RemoteControl() = default;

bool RemoteControl::start(std::string_view where) {
  QHostAddress address;
  quint16 port = 0;
  if (!parse_listen_address(where, address, port)) {
    std::fprintf(stderr, "vr520-panel: --scpi: '%.*s' is not [ADDR:]PORT\n", static_cast<int>(where.size()),
                 where.data());
    return false;
  }
  server_ = std::make_unique<ScpiServer>(instrument_);
  std::string error;
  if (!server_->listen(address, port, error)) {
    std::fprintf(stderr, "vr520-panel: SCPI server: cannot listen on %.*s: %s\n", static_cast<int>(where.size()),
                 where.data(), error.c_str());
    server_.reset();
    return false;
  }
  const std::string host = address.toString().toStdString();
  const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
  std::fprintf(stderr, "vr520-panel: SCPI server listening on %s%s%s:%u\n", v6 ? "[" : "", host.c_str(),
               v6 ? "]" : "", server_->port());
  if (!address.isLoopback())
    std::fprintf(stderr,
                 "vr520-panel: warning: the SCPI server has no authentication: anyone who reaches %s can "
                 "press keys and read the instrument\n",
                 host.c_str());
  std::fflush(stderr);
  return true;
}

}  // namespace vr
