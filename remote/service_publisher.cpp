/*
 * Keeps one DNS-SD service entry published through Avahi and republishes it when the daemon, the
 * name or the identity changes. The constructor fills in the state and starts a client; from then
 * on Avahi's callbacks drive the work on the caller's event loop. A running client leads to
 * add_service, which fills and commits the entry group, and on_group then hears whether the name
 * held. A collision renames and adds again; a lost daemon replaces the client. Whoever republishes
 * must first empty the group, because a filled one is left alone.
 */
#include "remote/service_publisher.h"

#include <QNetworkInterface>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <vector>

#include "base/diagnostics.h"
#include "remote/avahi_poll.h"

namespace vr {

// Avahi's callbacks get this object's address as userdata, so it must stay at one address while a
// client lives; the publisher holds it by pointer.
struct ServicePublisher::State {
  QtAvahiPoll poll;  // first made, last gone: the client's watches live in it
  AvahiIfIndex interface = AVAHI_IF_UNSPEC;
  AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
  quint16 port = 0;
  LxiIdentity identity;
  std::string name;  // as published: the identity's, or Avahi's renaming of it
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;  // freed with the client
  bool said_absent = false;

  // The body runs before any member is destroyed, so poll still exists while the client takes down
  // its watches.
  ~State() {
    // Freeing the client withdraws its entries and says goodbye on the network.
    if (client != nullptr) avahi_client_free(client);
  }

  // Avahi may call on_client before avahi_client_new returns, while the client field is still
  // null; the callbacks therefore work with the handle they are passed.
  void start_client() {
    int error = 0;
    // NO_FAIL: with no daemon the client waits for one (CONNECTING).
    client = avahi_client_new(poll.api(), AVAHI_CLIENT_NO_FAIL, &State::on_client, this, &error);
    if (client == nullptr)
      say("DNS-SD: cannot reach the Avahi daemon (" + std::string(avahi_strerror(error)) +
          "): the SCPI server is not published, and serves on");
  }

  void add_service(AvahiClient* c) {
    if (group == nullptr) {
      group = avahi_entry_group_new(c, &State::on_group, this);
      if (group == nullptr) return fail("cannot make an entry group", avahi_client_errno(c));
    }
    // A group that already holds the service is left as it is, so a repeated running state adds no
    // second entry.
    if (!avahi_entry_group_is_empty(group)) return;
    // Each add puts its string in front: added last to first, the record
    // goes out in LXI's order, txtvers first.
    const std::vector<std::string> txt = lxi_txt_record(identity);
    AvahiStringList* list = nullptr;
    for (auto it = txt.rbegin(); it != txt.rend(); ++it) list = avahi_string_list_add(list, it->c_str());
    const std::string type(scpi_service_type);
    // A name already taken in the local daemon is refused here at once, and the next one is tried
    // with the same list: "VR-520 SIM-42" becomes "VR-520 SIM-42 #2", then "#3". A clash with
    // another host shows up later, in on_group.
    while (true) {
      const int r = avahi_entry_group_add_service_strlst(group, interface, protocol, AvahiPublishFlags(0),
                                                         name.c_str(), type.c_str(), nullptr, nullptr, port, list);
      if (r == AVAHI_ERR_COLLISION) {
        rename();
        continue;
      }
      avahi_string_list_free(list);
      if (r < 0) return fail("cannot add the service", r);
      break;
    }
    // Nothing is announced until the commit, and its success only means that registration began;
    // the result arrives in on_group.
    if (const int r = avahi_entry_group_commit(group); r < 0) fail("cannot publish the service", r);
  }

  void rename() {
    char* next = avahi_alternative_service_name(name.c_str());
    say("DNS-SD: the name '" + name + "' is taken on the network; publishing as '" + next + "'");
    name = next;
    avahi_free(next);
  }

  void fail(std::string_view what, int error) {
    say("DNS-SD: " + std::string(what) + " (" + avahi_strerror(error) + "): the SCPI server serves on unpublished");
  }

  static void on_client(AvahiClient* c, AvahiClientState state, void* userdata) {
    auto* s = static_cast<State*>(userdata);
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        s->add_service(c);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The host's own name is being settled: published again once running.
        if (s->group != nullptr) avahi_entry_group_reset(s->group);
        break;
      case AVAHI_CLIENT_CONNECTING:
        if (!s->said_absent)
          say("DNS-SD: no Avahi daemon is running: the SCPI server serves on unpublished, and is published when "
              "one starts");
        s->said_absent = true;
        break;
      case AVAHI_CLIENT_FAILURE:
        if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
          // The daemon went away: wait for it to come back.
          say("DNS-SD: the Avahi daemon has gone: published again when it comes back");
          avahi_client_free(c);
          s->client = nullptr;
          // The group went with its client; a pointer left here would make add_service use freed
          // memory instead of making a new group.
          s->group = nullptr;
          // The loss has just been said, so the new client's CONNECTING state stays quiet.
          s->said_absent = true;
          s->start_client();
        } else {
          s->fail("the Avahi client failed", avahi_client_errno(c));
        }
        break;
    }
  }

  static void on_group(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
    auto* s = static_cast<State*>(userdata);
    s->group = g;  // called inside avahi_entry_group_new, before it returns
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        say("DNS-SD: published as '" + s->name + "' (" + std::string(scpi_service_type) + ", port " +
            std::to_string(s->port) + ")");
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        s->rename();
        // Without the reset add_service would find the group filled and return, leaving the new
        // name unpublished.
        avahi_entry_group_reset(g);
        s->add_service(avahi_entry_group_get_client(g));
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        s->fail("publishing failed", avahi_client_errno(avahi_entry_group_get_client(g)));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }
};

namespace {

// The interface that holds `address`; every interface for an any-address
// (or one no interface holds).
AvahiIfIndex interface_of(const QHostAddress& address) {
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
    for (const QNetworkAddressEntry& e : i.addressEntries())
      if (e.ip().isEqual(address, QHostAddress::ConvertV4MappedToIPv4)) return i.index();
  return AVAHI_IF_UNSPEC;
}

// The any-addresses are tested first, as the last line would narrow them to a single family.
AvahiProtocol protocol_of(const QHostAddress& address) {
  if (address == QHostAddress::Any || address == QHostAddress::AnyIPv6) return AVAHI_PROTO_UNSPEC;
  return address.protocol() == QAbstractSocket::IPv6Protocol ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
}

}  // namespace

ServicePublisher::ServicePublisher(const QHostAddress& bound, quint16 port, const LxiIdentity& identity)
    : state_(std::make_unique<State>()) {
  state_->interface = interface_of(bound);
  state_->protocol = protocol_of(bound);
  state_->port = port;
  state_->identity = identity;
  state_->name = lxi_service_name(identity);
  // Comes last because on_client may run inside this call and read the port, name and identity.
  state_->start_client();
}

// Defined here, where State is complete, as unique_ptr needs to delete it.
ServicePublisher::~ServicePublisher() = default;

void ServicePublisher::set_identity(const LxiIdentity& identity) {
  State& s = *state_;
  if (identity == s.identity) return;
  s.identity = identity;
  s.name = lxi_service_name(identity);
  // With no group yet, the stored identity and name are picked up when the client first runs.
  if (s.group == nullptr) return;
  avahi_entry_group_reset(s.group);
  // If the client is not running, the emptied group is filled by on_client once it is.
  if (s.client != nullptr && avahi_client_get_state(s.client) == AVAHI_CLIENT_S_RUNNING) s.add_service(s.client);
}

}  // namespace vr
