// The SCPI server announced on the network over DNS-SD through the Avahi
// daemon (libavahi-client over the system D-Bus), as a `_scpi-raw._tcp`
// service with the LXI identity keys, on the event loop of the thread that
// makes it (QtAvahiPoll). Withdrawn when this object goes.
//
// Without a daemon the panel serves on unpublished: that is said once on
// standard error, and the service is published when a daemon starts (or
// comes back after it went away). A name another host already uses is
// renamed as Avahi proposes ("VR-520 SIM-42 #2"), and said.
#pragma once

#include <QHostAddress>

#include <memory>
#include <string>

#include "remote/lxi_record.h"

namespace vr {

class ServicePublisher {
 public:
  // Publishes `port` on the interface that holds `bound` (every interface
  // for an any-address), for its address family.
  ServicePublisher(const QHostAddress& bound, quint16 port, const LxiIdentity& identity);
  ~ServicePublisher();
  ServicePublisher(const ServicePublisher&) = delete;
  ServicePublisher& operator=(const ServicePublisher&) = delete;

  // Publishes the new identity in place of the old one (a serial that is
  // known only once the instrument has linked); the same one changes nothing.
  void set_identity(const LxiIdentity& identity);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vr
