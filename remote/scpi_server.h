// The SCPI server: a raw TCP socket (port 5025 by convention) on Qt
// Network, driven by the event loop of the thread that owns it, with no
// polling. Each client has its own session and error queue; a line runs
// whole before the next line of any client, so commands never interleave,
// except that a line pauses at a wait and after each picture it encodes:
// the pictures of a long line take turns with the other clients' lines and
// the window, one per client per pass of the event loop.
//
// A set (CHANnel1:SCALe 0.5) pauses its line until the instrument's state
// reads back as set: the setter runs as timer-driven steps on this event
// loop, one press and one look at the mirror per tick, so nothing else
// waits on it and no second thread touches the sessions. One setter runs at
// a time, the others queued in the order their commands came, so two
// clients' sets never interleave their presses; the other clients' queries
// go on meanwhile.
//
// Bounds: a line longer than max_line_bytes is an input buffer overrun and
// is dropped to its end; a line's answer stops at scpi::max_answer_bytes
// (-223); while more than max_pending_output of a client's answers wait to
// be taken, its further lines (and its input) wait too; at most
// max_clients are served at once, and a new one takes the place of the one
// idle longest. A client is closed when it stays silent for the idle
// time-out, leaves a line unfinished for partial_line_ms, or takes none of
// its answers for the idle time-out; each close is said on standard error.
//
// A client whose address is in none of the allowed networks (loopback
// unless set_allowed says otherwise) is closed as it connects, before it
// is served or counted; each such address is said once on standard error.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/instrument_setter.h"
#include "link/clock.h"
#include "remote/allow_list.h"
#include "remote/scpi_commands.h"

class QTcpServer;
class QTcpSocket;

namespace vr {

class ScpiServer : public QObject {
  Q_OBJECT
 public:
  static constexpr std::size_t max_line_bytes = 64 * 1024;
  static constexpr qint64 max_pending_output = 1024 * 1024;
  static constexpr std::size_t max_clients = 64;
  // How often a waiting query looks for a new record, only while one waits.
  static constexpr int wait_check_ms = 5;
  // How often the setter looks at the mirror, only while a set runs.
  static constexpr int set_check_ms = 5;
  static constexpr std::chrono::milliseconds default_idle_timeout{300'000};
  // A line begun and not ended is no use to anyone: held to a short limit
  // (or the idle time-out when that is shorter).
  static constexpr std::chrono::milliseconds partial_line_limit{10'000};

  explicit ScpiServer(scpi::Instrument& instrument, QObject* parent = nullptr);
  ~ScpiServer() override;

  // Starts listening, or says why it cannot.
  Status listen(const QHostAddress& address, quint16 port);
  quint16 port() const;
  std::size_t client_count() const { return clients_.size(); }
  // Above zero. Clients already connected are held to the new time-out.
  void set_idle_timeout(std::chrono::milliseconds timeout);
  // The networks whose clients are served; clients already connected stay.
  void set_allowed(std::vector<IpNetwork> networks) { allowed_ = std::move(networks); }
  const std::vector<IpNetwork>& allowed_networks() const { return allowed_; }

 private:
  struct Client;
  struct Limit;
  void accept_clients();
  void drop(Client* client);
  // The client's lines, until its input is used up, a line pauses or its
  // untaken output holds it back; then the idle check is set again.
  void serve(Client& client);
  void run_lines(Client& client);
  void run_line(Client& client, std::string_view text);
  // Takes what the line (or its part) answered; sends it when the line ends.
  void finish(Client& client, scpi::Outcome outcome);
  void resume_pictures();
  void check_waits();
  void check_sets();
  // The line of a client whose set ended goes on.
  void resume_after_set(Client& client);
  bool alive(const Client* client) const;
  // How long the client may stay as it is, and why it is closed after;
  // nothing while one of its lines is paused.
  std::optional<Limit> limit_of(const Client& client) const;
  void check_idle();
  void schedule_idle_check();

  scpi::Instrument& instrument_;
  QTcpServer* server_;
  std::vector<std::unique_ptr<Client>> clients_;
  QTimer wait_timer_;
  QTimer idle_timer_;
  QTimer set_timer_;
  SystemClock clock_;
  std::deque<Client*> set_queue_;  // waiting, first in line first
  Client* setting_ = nullptr;      // whose set runs now
  std::optional<InstrumentSetter> setter_;
  bool set_posted_ = false;
  std::vector<KeyCode> unpressed_;  // of the running set's step, not yet queued
  std::chrono::milliseconds idle_timeout_ = default_idle_timeout;
  bool resume_posted_ = false;
  std::vector<IpNetwork> allowed_ = loopback_networks();
  std::set<IpAddress> refused_said_;  // the addresses refused, each said once
};

// The client's address as the allow list reads it.
IpAddress ip_address_of(const QHostAddress& address);

// Whom a server bound to `bound` serves when --scpi-allow is not given:
// loopback for a loopback address; the subnet of the interface that holds
// any other address (the address alone when no interface has it); for
// 0.0.0.0 and ::, loopback and the subnets of every interface up.
std::vector<IpNetwork> default_allowed(const QHostAddress& bound);

// Parses "[ADDR:]PORT" ("5025", "127.0.0.1:0", "[::1]:5025", "0.0.0.0:5025");
// false when it is not one.
bool parse_listen_address(std::string_view text, QHostAddress& address, quint16& port);

}  // namespace vr
