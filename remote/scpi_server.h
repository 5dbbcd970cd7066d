// The SCPI server: a raw TCP socket (port 5025 by convention) on Qt
// Network, driven by the event loop of the thread that owns it, with no
// polling. Each client has its own session and error queue; a line runs
// whole before the next line of any client, so commands never interleave.
//
// Bounds: a line longer than max_line_bytes is an input buffer overrun and
// is dropped to its end; a client whose unread output passes
// max_pending_output is cut off; at most max_clients are served at once.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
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

  explicit ScpiServer(scpi::Instrument& instrument, QObject* parent = nullptr);
  ~ScpiServer() override;

  // Starts listening, or says why it cannot.
  Status listen(const QHostAddress& address, quint16 port);
  quint16 port() const;
  std::size_t client_count() const { return clients_.size(); }

 private:
  struct Client;
  void accept_clients();
  void drop(Client* client);
  // Runs the client's complete lines until its input is used up or a
  // query waits.
  void serve(Client& client);
  // These return false when the client was cut off (and is gone).
  bool run_line(Client& client, std::string_view line);
  bool finish(Client& client, scpi::Outcome outcome, const scpi::ParsedLine* line);
  bool send(Client& client, const std::string& text);
  void check_waits();

  scpi::Instrument& instrument_;
  QTcpServer* server_;
  std::vector<std::unique_ptr<Client>> clients_;
  QTimer wait_timer_;
};

// Parses "[ADDR:]PORT" ("5025", "127.0.0.1:0", "[::1]:5025", "0.0.0.0:5025");
// false when it is not one.
bool parse_listen_address(std::string_view text, QHostAddress& address, quint16& port);

}  // namespace vr
