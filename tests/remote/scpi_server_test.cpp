// The server with real TCP clients on 127.0.0.1, all on this thread's
// event loop, over an instrument whose pictures are counted: what one line
// of many pictures costs the other clients and the server's memory, what
// idle and stalled clients cost a new one, and that a client that reads
// gets every answer however much one write asks for.
#include "remote/scpi_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpSocket>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vr {
namespace {

QCoreApplication& qt_app() {
  static int argc = 1;
  static char name[] = "scpi_server_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Every picture is `size` bytes of 'x' (no '\n', so answers count by lines).
struct Pictures final : scpi::Instrument {
  std::size_t size = 1000;
  std::size_t count = 0;
  std::size_t bytes = 0;  // built in all
  void snapshot(Mirror& out) override { out = Mirror{}; }
  std::int32_t connection() override { return 2; }
  KeyPress press(std::uint8_t) override { return {KeyPress::queued}; }
  std::optional<std::vector<std::uint8_t>> picture(scpi::Picture) override {
    ++count;
    bytes += size;
    return std::vector<std::uint8_t>(size, 'x');
  }
};

struct Peer {
  QTcpSocket socket;
  std::string received;
  bool closed = false;
  // With a source address, the caller connects: bound to `from` first.
  explicit Peer(quint16 port, const QHostAddress& from = {}) {
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
      const QByteArray d = socket.readAll();
      received.append(d.constData(), static_cast<std::size_t>(d.size()));
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
    if (!from.isNull()) {
      socket.bind(from);
      return;
    }
    socket.connectToHost(QHostAddress::LocalHost, port);
  }
  void send(const std::string& text) { socket.write(text.data(), static_cast<qint64>(text.size())); }
  std::size_t lines() const { return static_cast<std::size_t>(std::count(received.begin(), received.end(), '\n')); }
};

// Runs the event loop until `done`; false when the safety net of 20 s ran out.
bool spin_until(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 20000) return false;
    QCoreApplication::processEvents();
  }
  return true;
}

struct Bench {
  Pictures instrument;
  ScpiServer server{instrument};
  std::vector<std::unique_ptr<Peer>> peers;
  Bench() {
    qt_app();
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0).ok());
  }
  // A client the server has taken (or closed at once).
  Peer& connect() {
    const std::size_t before = server.client_count();
    peers.push_back(std::make_unique<Peer>(server.port()));
    Peer& p = *peers.back();
    EXPECT_TRUE(spin_until([&] {
      return p.closed || (p.socket.state() == QAbstractSocket::ConnectedState &&
                          (server.client_count() > before || before == ScpiServer::max_clients));
    }));
    return p;
  }
  // One line's answer, or "" when the client was closed first.
  std::string ask(Peer& p, const std::string& line) {
    const std::size_t before = p.lines();
    p.send(line + "\n");
    EXPECT_TRUE(spin_until([&] { return p.lines() > before || p.closed; })) << line;
    if (p.lines() == before) return {};
    const std::size_t end = p.received.rfind('\n');
    const std::size_t start = p.received.rfind('\n', end - 1);
    return p.received.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
  }
};

// The longest line of pictures there is: 64 KiB of "DISP:DATA?;DATA?;...".
std::string picture_line(std::size_t queries, std::string_view format = {}) {
  std::string line = "DISP:DATA?";
  if (!format.empty()) line += " " + std::string(format);
  const std::string more = ";DATA?" + (format.empty() ? std::string() : " " + std::string(format));
  for (std::size_t i = 1; i < queries; ++i) line += more;
  return line;
}

TEST(ScpiServer, APictureLineTakesTurnsWithTheOtherClients) {
  Bench b;
  Peer& pictures = b.connect();
  Peer& probe = b.connect();
  const std::string line = picture_line(10922);
  ASSERT_EQ(line.size(), ScpiServer::max_line_bytes);
  pictures.send(line + "\n");
  ASSERT_TRUE(spin_until([&] { return b.instrument.count > 0; }));
  probe.send("*IDN?\n");
  ASSERT_TRUE(spin_until([&] { return probe.lines() == 1; }));
  // Answered between pictures, not after the line's thousand.
  EXPECT_LT(b.instrument.count, 50u);
  EXPECT_TRUE(probe.received.starts_with("vistar,VR-520,"));

  // The line keeps its first max_units commands and drops the rest: their
  // answers, blocks of 1006 bytes ("#41000" and the picture) with a ';' or
  // the final '\n' after each, stay under 1 MiB.
  ASSERT_TRUE(spin_until([&] { return pictures.lines() == 1 || pictures.closed; }));
  static_assert(scpi::max_units * 1007 < scpi::max_answer_bytes);
  EXPECT_EQ(pictures.received.size(), scpi::max_units * 1007);
  EXPECT_EQ(b.instrument.count, scpi::max_units);
  EXPECT_TRUE(b.ask(pictures, "SYST:ERR?").starts_with("-223,\"Too much data;more than 1024"))
      << pictures.received.size();
  EXPECT_EQ(b.ask(pictures, "SYST:ERR?"), "0,\"No error\"");
}

TEST(ScpiServer, ALineOfLargePicturesStopsAtTheCapWithoutBuildingTheRest) {
  Bench b;
  b.instrument.size = 300'000;
  Peer& p = b.connect();
  const std::string answer = b.ask(p, picture_line(20, "BMP"));
  // Three blocks fit in 1 MiB; the fourth is built and refused, no more.
  EXPECT_EQ(answer.size(), 3 * (300'000 + 8) + 2);
  EXPECT_EQ(b.instrument.count, 4u);
  EXPECT_LE(b.instrument.bytes, scpi::max_answer_bytes + b.instrument.size);
  EXPECT_TRUE(b.ask(p, "SYST:ERR?").starts_with("-223,"));
  // The client goes on as before.
  EXPECT_EQ(b.ask(p, "DISP:DATA? BMP").size(), 300'008u);
}

TEST(ScpiServer, AClientThatReadsGetsEveryAnswerOfOneLargeWrite) {
  Bench b;
  b.instrument.size = 230'454;  // a 320 x 240 BMP
  Peer& p = b.connect();
  std::string five;
  for (int i = 0; i < 5; ++i) five += "DISP:DATA? BMP\n";
  p.send(five);
  ASSERT_TRUE(spin_until([&] { return p.lines() == 5 || p.closed; }));
  EXPECT_FALSE(p.closed);
  EXPECT_EQ(p.received.size(), 5 * (230'454 + 9));
}

TEST(ScpiServer, ANewClientTakesThePlaceOfTheIdlestAtTheCap) {
  Bench b;
  for (std::size_t i = 0; i < ScpiServer::max_clients; ++i) b.connect();
  // The first is busy with a line begun; the second is the idlest of the rest.
  b.peers[0]->send("*OPC?\n*IDN?;");
  ASSERT_TRUE(spin_until([&] { return b.peers[0]->lines() == 1; }));
  testing::internal::CaptureStderr();
  Peer& probe = b.connect();
  const std::string answer = b.ask(probe, "*IDN?");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answer.starts_with("vistar,")) << said;
  ASSERT_TRUE(spin_until([&] { return b.peers[1]->closed; }));
  EXPECT_NE(said.find("closed: idle for"), std::string::npos) << said;
  EXPECT_EQ(std::count_if(b.peers.begin(), b.peers.end(), [](const auto& p) { return p->closed; }), 1);
  EXPECT_EQ(b.server.client_count(), ScpiServer::max_clients);
}

TEST(ScpiServer, IdleAndStalledClientsAreClosedWithTheirReason) {
  Bench b;
  b.server.set_idle_timeout(std::chrono::milliseconds(200));
  testing::internal::CaptureStderr();
  Peer& silent = b.connect();
  Peer& partial = b.connect();
  Peer& waiting = b.connect();
  partial.send("*IDN");
  // A line paused in a wait longer than the time-out is not idle.
  waiting.send("WAV:WAIT? 0.5\n");
  ASSERT_TRUE(spin_until([&] { return silent.closed && partial.closed && waiting.lines() == 1; }));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(waiting.received, "0\n");
  EXPECT_FALSE(waiting.closed);
  EXPECT_NE(said.find("closed: silent for 200 ms"), std::string::npos) << said;
  EXPECT_NE(said.find("closed: it sent part of a line and nothing more for 200 ms"), std::string::npos) << said;
  // Each close is said once.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

TEST(ScpiServer, TheDefaultAllowListFollowsTheBoundAddress) {
  qt_app();
  const auto loopback = loopback_networks();
  EXPECT_EQ(default_allowed(QHostAddress("127.0.0.1")), loopback);
  EXPECT_EQ(default_allowed(QHostAddress("127.0.0.5")), loopback);
  EXPECT_EQ(default_allowed(QHostAddress("::1")), loopback);
  // Every address of every interface up is served when all are bound;
  // an address bound alone serves its own subnet and not loopback.
  const auto all = default_allowed(QHostAddress::AnyIPv4);
  for (const auto& n : loopback) EXPECT_NE(std::find(all.begin(), all.end(), n), all.end()) << to_string(n);
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    if (!i.flags().testFlag(QNetworkInterface::IsUp)) continue;
    for (const QNetworkAddressEntry& e : i.addressEntries()) {
      const IpAddress a = ip_address_of(e.ip());
      EXPECT_TRUE(allowed(all, a)) << to_string(a);
      if (e.ip().isLoopback() || e.prefixLength() < 0) continue;
      const auto own = default_allowed(e.ip());
      EXPECT_TRUE(allowed(own, a)) << to_string(a);
      EXPECT_EQ(own.front(), network_of(a, e.prefixLength())) << to_string(a);
      EXPECT_FALSE(allowed(own, *parse_ip_address(a.v6 ? "::1" : "127.0.0.1"))) << to_string(a);
    }
  }
  // An address no interface holds is served alone.
  EXPECT_EQ(default_allowed(QHostAddress("203.0.113.77")), std::vector<IpNetwork>{*parse_network("203.0.113.77")});
}

TEST(ScpiServer, AClientOutsideTheAllowedNetworksIsClosedAtConnectAndSaidOnce) {
  Bench b;
  b.server.set_allowed({*parse_network("127.0.0.2")});
  testing::internal::CaptureStderr();
  // From 127.0.0.1 (the socket's default source): refused, twice, said once.
  Peer& first = b.connect();
  Peer& again = b.connect();
  ASSERT_TRUE(spin_until([&] { return first.closed && again.closed; }));
  EXPECT_EQ(b.server.client_count(), 0u);
  // From 127.0.0.2: served.
  Peer inside(0, QHostAddress("127.0.0.2"));
  inside.socket.connectToHost(QHostAddress::LocalHost, b.server.port());
  ASSERT_TRUE(spin_until([&] { return inside.socket.state() == QAbstractSocket::ConnectedState && b.server.client_count() == 1; }));
  const std::size_t before = inside.lines();
  inside.send("*OPC?\n");
  ASSERT_TRUE(spin_until([&] { return inside.lines() > before || inside.closed; }));
  EXPECT_EQ(inside.received, "1\n");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("refused: 127.0.0.1 is not in the allowed networks (127.0.0.2/32"), std::string::npos) << said;
}

}  // namespace
}  // namespace vr
