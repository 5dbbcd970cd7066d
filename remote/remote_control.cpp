/*
 * Runs the SCPI server for the program and announces it on the network. start() parses the
 * address, sets up the server and stores both; publish() relies on that state and does nothing
 * before a successful start or on loopback. Once published, a timer repeats the *IDN? query
 * through the command tree and hands the result to the publisher.
 */
#include "remote/remote_control.h"

#include <cstdio>
#include <string>

#include "base/diagnostics.h"
#include "remote/lxi_record.h"

namespace vr {

RemoteControl::RemoteControl(EngineView& engine, LinkControl& link, ScreenStore& screen,
                             LiveMeasurements* measurements)
    : instrument_(engine, link, screen, measurements) {}

RemoteControl::~RemoteControl() = default;

namespace {

// The identity as *IDN? answers it, through the same command tree.
std::optional<LxiIdentity> identity_now(scpi::Instrument& instrument) {
  // A session of its own, so that the check leaves no mark on a client's error queue or status
  // bits.
  scpi::Session session;
  return identity_of_idn(scpi::execute(session, instrument, scpi::parse_line("*IDN?")).response);
}

// How often the published identity is compared with *IDN?'s; a change is
// rare (the instrument linked or replaced) and costs the network a few
// packets, the check nothing.
constexpr int identity_check_ms = 2000;

}  // namespace

void RemoteControl::publish() {
  if (!server_ || address_.isLoopback()) return;
  const auto identity = identity_now(instrument_);
  if (!identity) return;
  publisher_ = std::make_unique<ServicePublisher>(address_, server_->port(), *identity);
  identity_check_.setInterval(identity_check_ms);
  QObject::connect(&identity_check_, &QTimer::timeout, [this] { publish_identity(); });
  identity_check_.start();
}

// Uses publisher_ unchecked: the timer that calls this is connected in publish(), after the
// publisher is made.
void RemoteControl::publish_identity() {
  if (const auto identity = identity_now(instrument_)) publisher_->set_identity(*identity);
}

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
  // Set before listen(), so that no client can connect while the list is still unset.
  server_->set_allowed(allow_given ? std::move(*allow) : default_allowed(address));
  if (const Status listening = server_->listen(address, port); !listening.ok()) {
    say("SCPI server: cannot listen on " + std::string(where) + ": " + listening.cause());
    // Dropping the server makes a later publish() return at once.
    server_.reset();
    return false;
  }
  address_ = address;
  const std::string host = address.toString().toStdString();
  const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
  // The port is asked of the server, which knows the one in use. An IPv6 address gets brackets, as
  // its own colons would run into the port's.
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
