#include "remote/scpi_server.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/diagnostics.h"

namespace vr {

struct ScpiServer::Client {
  QTcpSocket* socket = nullptr;
  scpi::Session session;
  std::string input;
  bool discarding = false;  // inside an overlong line, up to its end
  // A query waiting for a record: the rest of its line and what it has
  // answered so far.
  std::optional<scpi::Wait> wait;
  QElapsedTimer waited;
  scpi::ParsedLine line;
  std::string response;
  bool any_response = false;
  std::size_t next = 0;
};

namespace {

std::string text_of(const QString& s) { return s.toStdString(); }

}  // namespace

ScpiServer::ScpiServer(scpi::Instrument& instrument, QObject* parent)
    : QObject(parent), instrument_(instrument), server_(new QTcpServer(this)) {
  connect(server_, &QTcpServer::newConnection, this, &ScpiServer::accept_clients);
  wait_timer_.setInterval(wait_check_ms);
  connect(&wait_timer_, &QTimer::timeout, this, &ScpiServer::check_waits);
}

ScpiServer::~ScpiServer() {
  for (auto& c : clients_) {
    c->socket->disconnect(this);
    c->socket->abort();
  }
}

Status ScpiServer::listen(const QHostAddress& address, quint16 port) {
  if (server_->listen(address, port)) return {};
  return failure(text_of(server_->errorString()));
}

quint16 ScpiServer::port() const { return server_->serverPort(); }

void ScpiServer::accept_clients() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (clients_.size() >= max_clients) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto client = std::make_unique<Client>();
    client->socket = socket;
    // Past this much unread input the socket stops reading and TCP holds
    // the sender back: a fast writer cannot grow the server's memory.
    socket->setReadBufferSize(static_cast<qint64>(2 * max_line_bytes));
    Client* c = client.get();
    clients_.push_back(std::move(client));
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { serve(*c); });
    connect(socket, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, c] { drop(c); });
    serve(*c);
  }
}

void ScpiServer::drop(Client* client) {
  auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& p) { return p.get() == client; });
  if (it == clients_.end()) return;
  QTcpSocket* socket = client->socket;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  clients_.erase(it);
}

void ScpiServer::serve(Client& client) {
  QTcpSocket* socket = client.socket;
  while (!client.wait) {
    if (socket->bytesAvailable() > 0 && client.input.size() <= max_line_bytes) {
      const QByteArray data = socket->read(static_cast<qint64>(max_line_bytes));
      client.input.append(data.constData(), static_cast<std::size_t>(data.size()));
    }
    const std::size_t nl = client.input.find('\n');
    if (nl == std::string::npos) {
      if (client.input.size() > max_line_bytes) {
        // Said once per line; the rest of it is dropped as it comes.
        if (!client.discarding) client.session.errors.push(scpi::Error::input_buffer_overrun, "line over 64 KiB");
        client.discarding = true;
        client.input.clear();
        continue;
      }
      if (socket->bytesAvailable() > 0) continue;
      return;
    }
    const std::string line = client.input.substr(0, nl);
    client.input.erase(0, nl + 1);
    if (client.discarding) {
      client.discarding = false;
      continue;
    }
    if (line.size() > max_line_bytes) {
      client.session.errors.push(scpi::Error::input_buffer_overrun, "line over 64 KiB");
      continue;
    }
    // False when the client was cut off by its output and is gone.
    if (!run_line(client, line)) return;
  }
}

bool ScpiServer::run_line(Client& client, std::string_view text) {
  scpi::ParsedLine line = scpi::parse_line(text);
  scpi::Outcome outcome = scpi::execute(client.session, instrument_, line);
  client.response.clear();
  client.any_response = false;
  return finish(client, std::move(outcome), &line);
}

bool ScpiServer::finish(Client& client, scpi::Outcome outcome, const scpi::ParsedLine* line) {
  if (outcome.any_response) {
    if (client.any_response) client.response += ';';
    client.response += outcome.response;
    client.any_response = true;
  }
  if (outcome.wait) {
    if (line != nullptr) client.line = *line;
    client.wait = outcome.wait;
    client.next = outcome.next;
    client.waited.start();
    if (!wait_timer_.isActive()) wait_timer_.start();
    return true;
  }
  client.wait.reset();
  client.line = {};
  if (!client.any_response) return true;
  std::string text = std::move(client.response);
  text += '\n';
  client.response.clear();
  client.any_response = false;
  return send(client, text);
}

bool ScpiServer::send(Client& client, const std::string& text) {
  client.socket->write(text.data(), static_cast<qint64>(text.size()));
  if (client.socket->bytesToWrite() <= max_pending_output) return true;
  say("SCPI client " + text_of(client.socket->peerAddress().toString()) + ":" +
      std::to_string(client.socket->peerPort()) + " cut off: it does not read its answers");
  drop(&client);
  return false;
}

void ScpiServer::check_waits() {
  Mirror mirror;
  instrument_.snapshot(mirror);
  bool still_waiting = false;
  // Finishing a wait may run more lines and drop clients: go by a copy.
  std::vector<Client*> waiting;
  for (auto& c : clients_)
    if (c->wait) waiting.push_back(c.get());
  for (Client* c : waiting) {
    if (std::none_of(clients_.begin(), clients_.end(), [&](const auto& p) { return p.get() == c; })) continue;
    const bool arrived = scpi::record_count(mirror, c->wait->channel) != c->wait->count;
    if (!arrived && c->waited.elapsed() < static_cast<qint64>(c->wait->timeout_ms)) {
      still_waiting = true;
      continue;
    }
    if (c->any_response) c->response += ';';
    c->response += scpi::wait_answer(arrived);
    c->any_response = true;
    c->wait.reset();
    const scpi::ParsedLine line = std::move(c->line);
    if (!finish(*c, scpi::execute(c->session, instrument_, line, c->next), &line)) continue;
    if (c->wait) still_waiting = true;
    else serve(*c);
  }
  for (auto& c : clients_)
    if (c->wait) still_waiting = true;
  if (!still_waiting) wait_timer_.stop();
}

bool parse_listen_address(std::string_view text, QHostAddress& address, quint16& port) {
  std::string_view host = "127.0.0.1";
  std::string_view digits = text;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    digits = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    digits = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return false;  // IPv6 needs brackets
  }
  unsigned value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || value > 65535)
    return false;
  QHostAddress a;
  if (host == "localhost") a = QHostAddress(QHostAddress::LocalHost);
  else if (!a.setAddress(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())))) return false;
  address = a;
  port = static_cast<quint16>(value);
  return true;
}

}  // namespace vr
