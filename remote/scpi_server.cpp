#include "remote/scpi_server.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "base/diagnostics.h"

namespace vr {

struct ScpiServer::Client {
  QTcpSocket* socket = nullptr;
  std::string name;  // "address:port", for the lines on standard error
  scpi::Session session;
  std::string input;
  bool discarding = false;  // inside an overlong line, up to its end
  // A line paused at a wait or after a picture: where it goes on and what
  // it has answered so far.
  std::optional<scpi::Wait> wait;
  QElapsedTimer waited;
  std::optional<SetGoal> set;  // queued or running
  bool yielded = false;
  scpi::ParsedLine line;
  std::size_t next = 0;
  std::string response;
  bool any_response = false;
  bool held = false;  // its untaken output holds its lines back
  // Since the client last sent, took output or had a line end.
  QElapsedTimer quiet;

  bool paused() const { return wait || yielded || set; }
  bool mid_line() const { return paused() || discarding || !input.empty(); }
};

struct ScpiServer::Limit {
  std::chrono::milliseconds after;
  std::string_view why;
};

namespace {

std::string text_of(const QString& s) { return s.toStdString(); }

std::string duration_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string peer_name(const QTcpSocket& socket) {
  return text_of(socket.peerAddress().toString()) + ":" + std::to_string(socket.peerPort());
}

}  // namespace

ScpiServer::ScpiServer(scpi::Instrument& instrument, QObject* parent)
    : QObject(parent), instrument_(instrument), server_(new QTcpServer(this)) {
  connect(server_, &QTcpServer::newConnection, this, &ScpiServer::accept_clients);
  wait_timer_.setInterval(wait_check_ms);
  connect(&wait_timer_, &QTimer::timeout, this, &ScpiServer::check_waits);
  set_timer_.setInterval(set_check_ms);
  connect(&set_timer_, &QTimer::timeout, this, &ScpiServer::check_sets);
  idle_timer_.setSingleShot(true);
  connect(&idle_timer_, &QTimer::timeout, this, &ScpiServer::check_idle);
}

ScpiServer::~ScpiServer() {
  for (auto& c : clients_) {
    c->socket->disconnect(this);
    c->socket->abort();
  }
}

Status ScpiServer::listen(const QHostAddress& address, quint16 port) {
  if (server_->listen(address, port)) return {};
  if (server_->serverError() == QAbstractSocket::AddressInUseError)
    return failure(text_of(server_->errorString()) + ": another panel or program serves port " + std::to_string(port) +
                   "; give each instrument its own port");
  return failure(text_of(server_->errorString()));
}

quint16 ScpiServer::port() const { return server_->serverPort(); }

void ScpiServer::set_idle_timeout(std::chrono::milliseconds timeout) {
  idle_timeout_ = std::max(timeout, std::chrono::milliseconds(1));
  idle_timer_.stop();
  schedule_idle_check();
}

void ScpiServer::accept_clients() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (const IpAddress from = ip_address_of(socket->peerAddress()); !allowed(allowed_, from)) {
      // Said once per address: a client retrying in a loop must not fill
      // the log.
      if (refused_said_.insert(from).second)
        say("SCPI client " + peer_name(*socket) + " refused: " + to_string(from) +
            " is not in the allowed networks (" + to_string(allowed_) + "; see --scpi-allow)");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    if (clients_.size() >= max_clients) {
      // Idle connections must not shut everyone else out: the one idle
      // longest makes room, provided nothing of it is under way.
      Client* idlest = nullptr;
      for (auto& c : clients_) {
        if (c->mid_line() || c->socket->bytesToWrite() > 0) continue;
        if (idlest == nullptr || c->quiet.elapsed() > idlest->quiet.elapsed()) idlest = c.get();
      }
      if (idlest == nullptr) {
        say("SCPI client " + peer_name(*socket) + " refused: " + std::to_string(max_clients) +
            " clients are connected and each has a line or answer under way");
        socket->abort();
        socket->deleteLater();
        continue;
      }
      say("SCPI client " + idlest->name + " closed: idle for " +
          duration_text(std::chrono::milliseconds(idlest->quiet.elapsed())) + ", the longest of " +
          std::to_string(max_clients) + " clients, when another connected");
      drop(idlest);
    }
    auto client = std::make_unique<Client>();
    client->socket = socket;
    client->name = peer_name(*socket);
    client->quiet.start();
    // Past this much unread input the socket stops reading and TCP holds
    // the sender back: a fast writer cannot grow the server's memory.
    socket->setReadBufferSize(static_cast<qint64>(2 * max_line_bytes));
    Client* c = client.get();
    clients_.push_back(std::move(client));
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { serve(*c); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, c] {
      c->quiet.start();
      if (c->held && c->socket->bytesToWrite() <= max_pending_output) serve(*c);
      else schedule_idle_check();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, c] { drop(c); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, c] { drop(c); });
    serve(*c);
  }
}

void ScpiServer::drop(Client* client) {
  auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& p) { return p.get() == client; });
  if (it == clients_.end()) return;
  // A set of a client gone is not carried on: its presses stop here.
  set_queue_.erase(std::remove(set_queue_.begin(), set_queue_.end(), client), set_queue_.end());
  if (setting_ == client) {
    setting_ = nullptr;
    setter_.reset();
    unpressed_.clear();
  }
  QTcpSocket* socket = client->socket;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  clients_.erase(it);
}

bool ScpiServer::alive(const Client* client) const {
  return std::any_of(clients_.begin(), clients_.end(), [&](const auto& p) { return p.get() == client; });
}

void ScpiServer::serve(Client& client) {
  run_lines(client);
  schedule_idle_check();
}

void ScpiServer::run_lines(Client& client) {
  QTcpSocket* socket = client.socket;
  while (!client.paused()) {
    // A client that does not take its answers gets no more of them; the
    // memory it holds stays at this plus one line's answer.
    client.held = socket->bytesToWrite() > max_pending_output;
    if (client.held) return;
    if (socket->bytesAvailable() > 0 && client.input.size() <= max_line_bytes) {
      const QByteArray data = socket->read(static_cast<qint64>(max_line_bytes));
      if (!data.isEmpty()) client.quiet.start();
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
    run_line(client, line);
  }
}

void ScpiServer::run_line(Client& client, std::string_view text) {
  client.line = scpi::parse_line(text);
  client.response.clear();
  client.any_response = false;
  finish(client, scpi::execute(client.session, instrument_, client.line));
}

void ScpiServer::finish(Client& client, scpi::Outcome outcome) {
  if (outcome.any_response) {
    if (client.any_response) client.response += ';';
    client.response += outcome.response;
    client.any_response = true;
  }
  client.next = outcome.next;
  if (outcome.wait) {
    client.wait = outcome.wait;
    client.waited.start();
    if (!wait_timer_.isActive()) wait_timer_.start();
    return;
  }
  if (outcome.set) {
    client.set = std::move(outcome.set);
    set_queue_.push_back(&client);
    // Its first step comes from the event loop, never from inside a step,
    // and at once rather than a tick later: a set already held costs no wait.
    if (!set_timer_.isActive()) set_timer_.start();
    if (!set_posted_) {
      set_posted_ = true;
      QMetaObject::invokeMethod(
          this, [this] { set_posted_ = false; check_sets(); }, Qt::QueuedConnection);
    }
    return;
  }
  if (outcome.yielded) {
    // Goes on in a later pass of the event loop, after what is queued
    // there now: the other clients' input and the window's events.
    client.yielded = true;
    if (!resume_posted_) {
      resume_posted_ = true;
      QMetaObject::invokeMethod(this, &ScpiServer::resume_pictures, Qt::QueuedConnection);
    }
    return;
  }
  client.line = {};
  client.quiet.start();
  if (!client.any_response) return;
  std::string text = std::move(client.response);
  text += '\n';
  client.response.clear();
  client.any_response = false;
  client.socket->write(text.data(), static_cast<qint64>(text.size()));
}

void ScpiServer::resume_pictures() {
  resume_posted_ = false;
  // One step of each paused line: a picture at most, or its end and the
  // client's next lines up to their first picture.
  std::vector<Client*> paused;
  for (auto& c : clients_)
    if (c->yielded) paused.push_back(c.get());
  for (Client* c : paused) {
    if (!alive(c)) continue;
    c->yielded = false;
    finish(*c, scpi::execute(c->session, instrument_, c->line, c->next, c->response.size()));
    if (!c->paused()) serve(*c);
  }
}

void ScpiServer::check_waits() {
  Mirror mirror;
  instrument_.snapshot(mirror);
  bool still_waiting = false;
  std::vector<Client*> waiting;
  for (auto& c : clients_)
    if (c->wait) waiting.push_back(c.get());
  for (Client* c : waiting) {
    if (!alive(c)) continue;
    const bool arrived = scpi::record_count(mirror, c->wait->channel) != c->wait->count;
    if (!arrived && c->waited.elapsed() < static_cast<qint64>(c->wait->timeout_ms)) {
      still_waiting = true;
      continue;
    }
    if (c->any_response) c->response += ';';
    c->response += scpi::wait_answer(arrived);
    c->any_response = true;
    c->wait.reset();
    finish(*c, scpi::execute(c->session, instrument_, c->line, c->next, c->response.size()));
    if (c->wait) still_waiting = true;
    else if (!c->yielded) serve(*c);
  }
  for (auto& c : clients_)
    if (c->wait) still_waiting = true;
  if (!still_waiting) wait_timer_.stop();
}

void ScpiServer::check_sets() {
  // One step of the running set per tick; the next set starts at once
  // when one ends, so the queue moves as fast as the instrument follows.
  for (;;) {
    if (setting_ == nullptr) {
      if (set_queue_.empty()) {
        set_timer_.stop();
        return;
      }
      setting_ = set_queue_.front();
      set_queue_.pop_front();
      setter_.emplace(*setting_->set, clock_.now_ms());
    }
    SetStep step;
    const bool fresh = unpressed_.empty();
    if (fresh) {
      Mirror mirror;
      instrument_.snapshot(mirror);
      step = setter_->step(mirror.state, clock_.now_ms());
      if (step.kind == SetStep::press)
        unpressed_.assign(step.codes.begin(), step.codes.begin() + step.count);
    } else {
      step.kind = SetStep::press;
    }
    // The codes of a step go in order; with the key queue full the rest
    // waits for the next tick, so a pair (SHIFT, then DISPLAY) is never
    // split by a second SHIFT. A step none of whose codes went is judged
    // afresh.
    std::size_t sent = 0;
    while (sent < unpressed_.size()) {
      const KeyPress p = instrument_.press(unpressed_[sent]);
      if (p.cause == KeyPress::offline) {
        step.kind = SetStep::failed;
        step.failure = setter_->goal().what + " did not follow: no instrument linked";
        break;
      }
      if (p.cause == KeyPress::queue_full) break;
      ++sent;
    }
    if (fresh && sent == 0 && step.kind == SetStep::press) {
      setter_->press_refused();
      unpressed_.clear();
    } else if (step.kind == SetStep::failed) {
      unpressed_.clear();
    } else {
      unpressed_.erase(unpressed_.begin(), unpressed_.begin() + static_cast<std::ptrdiff_t>(sent));
    }
    if (step.kind == SetStep::press || step.kind == SetStep::wait) return;
    Client* done = setting_;
    setting_ = nullptr;
    setter_.reset();
    if (step.kind == SetStep::failed) scpi::report(done->session, scpi::Error::hardware, step.failure);
    resume_after_set(*done);
  }
}

void ScpiServer::resume_after_set(Client& client) {
  client.set.reset();
  finish(client, scpi::execute(client.session, instrument_, client.line, client.next, client.response.size()));
  if (!client.paused()) serve(client);
}

std::optional<ScpiServer::Limit> ScpiServer::limit_of(const Client& client) const {
  if (client.paused()) return std::nullopt;
  if (client.socket->bytesToWrite() > 0) return Limit{idle_timeout_, "it has taken none of its answers for "};
  if (client.mid_line())
    return Limit{std::min(idle_timeout_, partial_line_limit), "it sent part of a line and nothing more for "};
  return Limit{idle_timeout_, "silent for "};
}

void ScpiServer::check_idle() {
  std::vector<Client*> expired;
  std::vector<std::string> reasons;
  for (auto& c : clients_) {
    const auto limit = limit_of(*c);
    if (!limit || c->quiet.elapsed() < limit->after.count()) continue;
    expired.push_back(c.get());
    reasons.push_back(std::string(limit->why) + duration_text(limit->after));
  }
  for (std::size_t i = 0; i < expired.size(); ++i) {
    say("SCPI client " + expired[i]->name + " closed: " + reasons[i]);
    drop(expired[i]);
  }
  schedule_idle_check();
}

void ScpiServer::schedule_idle_check() {
  // One timer for every client, set for the soonest limit; activity only
  // puts limits off, so a timer that fires early just sets itself again.
  std::optional<qint64> soonest;
  for (auto& c : clients_) {
    const auto limit = limit_of(*c);
    if (!limit) continue;
    const qint64 left = std::max<qint64>(0, limit->after.count() - c->quiet.elapsed());
    soonest = std::min(soonest.value_or(left), left);
  }
  if (!soonest) {
    idle_timer_.stop();
    return;
  }
  if (!idle_timer_.isActive() || idle_timer_.remainingTime() > *soonest)
    idle_timer_.start(static_cast<int>(std::min<qint64>(*soonest, std::numeric_limits<int>::max())));
}

IpAddress ip_address_of(const QHostAddress& address) {
  IpAddress a;
  bool v4 = false;
  // Also the IPv4 address a dual-stack socket shows as ::ffff:a.b.c.d.
  const quint32 four = address.toIPv4Address(&v4);
  if (v4) {
    for (int i = 0; i < 4; ++i) a.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(four >> (24 - 8 * i));
    return a;
  }
  const Q_IPV6ADDR six = address.toIPv6Address();
  a.v6 = true;
  for (std::size_t i = 0; i < 16; ++i) a.bytes[i] = six[static_cast<int>(i)];
  return a;
}

std::vector<IpNetwork> default_allowed(const QHostAddress& bound) {
  if (bound.isLoopback()) return loopback_networks();
  const bool any = bound == QHostAddress::AnyIPv4 || bound == QHostAddress::AnyIPv6 || bound == QHostAddress::Any;
  std::vector<IpNetwork> out = any ? loopback_networks() : std::vector<IpNetwork>{};
  const IpAddress own = ip_address_of(bound);
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    if (any && !i.flags().testFlag(QNetworkInterface::IsUp)) continue;
    for (const QNetworkAddressEntry& e : i.addressEntries()) {
      const IpAddress a = ip_address_of(e.ip());
      if (!any && a != own) continue;
      const IpNetwork n = network_of(a, e.prefixLength() < 0 ? (a.v6 ? 128 : 32) : e.prefixLength());
      if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
  }
  if (!any && out.empty()) out.push_back(network_of(own, own.v6 ? 128 : 32));
  return out;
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
