// Damaged captures through the whole read-back path (reader, replay, link
// and render loops in virtual time): each ends, and draws what its whole
// records give.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "link/frames.h"
#include "link/session/cooperative_clock.h"
#include "sim/emulator.h"
#include "tests/session/capture_fixture.h"
#include "engine/offline_session.h"

namespace vr {
namespace {

using test::Bytes;

// `ms` of the emulated instrument as the link sees it, captured.
Bytes emulator_capture(std::uint32_t ms) {
  // The emulated session goes through a real file, which is read back whole and then removed, so
  // callers get only the bytes.
  const std::string path = test::temp_file("emulator.pcap");
  {
    // One clock drives the instrument, the capture and the session, so the recorded times come
    // from virtual time. The block destroys the writer and everything using it before the file is
    // read below.
    CooperativeClock clock;
    sim::EmulatedInstrument instrument(clock);
    PcapWriter writer;
    writer.open(path);
    CaptureTransport capture(instrument, clock, writer, 1'700'000'000'000'000);
    LinkControl link;
    OfflineSession session{capture, clock, link};
    auto slots = std::make_unique<ScreenStore>();
    // The callback sets the length of the session: it sleeps `ms` on the shared clock.
    run_offline_session(session, [&] { clock.sleep_ms(ms); }, *slots);
  }
  Bytes bytes = test::read_bytes(path);
  std::filesystem::remove(path);
  return bytes;
}


// The screen is allocated up front, so it can be compared even when the capture did not open;
// end_ms then stays 0.
struct Rendered {
  std::unique_ptr<ScreenStore> screen = std::make_unique<ScreenStore>();
  std::uint32_t end_ms = 0;
  std::vector<std::string> warnings;
  bool opened = false;
};

Rendered render(const Bytes& bytes) {
  Rendered r;
  CaptureReader reader;
  // Warnings are collected in order, so a test can check both their number and their text.
  r.opened = reader.open_memory(bytes, "damaged.pcap", [&](const std::string& w) { r.warnings.push_back(w); }).ok();
  if (r.opened) r.end_ms = render_capture(std::move(reader), std::nullopt, *r.screen);
  return r;
}

// Compares layer contents and visibility only; end time and warnings may differ.
bool same_screen(const Rendered& a, const Rendered& b) {
  return a.screen->layer_slots == b.screen->layer_slots && a.screen->layer_visible == b.screen->layer_visible;
}

// Guards against a vacuous match, since two blank screens would also compare equal.
bool lit(const Rendered& r) {
  for (const auto& slot : r.screen->layer_slots)
    for (std::uint8_t byte : slot)
      if (byte != 0) return true;
  return false;
}

// Keeps the first n bytes; n must not exceed the size.
Bytes cut(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// Removes the half-open range [from, to), so two record offsets drop whole records.
Bytes without(const Bytes& b, std::size_t from, std::size_t to) {
  Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(from));
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(to), b.end());
  return out;
}

// Recorded on first use and then shared by the tests, which copy it before damaging it.
const Bytes& session() {
  static const Bytes bytes = emulator_capture(1500);
  return bytes;
}

// A kill or a full disk leaves a record cut short: the capture is what
// the whole records before it give, with one warning for the rest.
TEST(DamagedCapture, CutAnywhereDrawsWhatTheWholeRecordsGive) {
  const Bytes& full = session();
  const std::vector<std::size_t> at = test::record_offsets(full);
  // The last offset is the end of the file, so at[k] and at[k + 1] bound record k, and there is
  // one record fewer than offsets.
  ASSERT_EQ(at.back(), full.size());
  ASSERT_GT(at.size(), 40u);
  for (std::size_t k = 0; k + 1 < at.size(); ++k) {
    // Holds records 0 to k - 1 whole; for k = 0 no record is left, and the capture must still
    // open.
    const Rendered boundary = render(cut(full, at[k]));
    ASSERT_TRUE(boundary.opened);
    // The message is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(boundary.warnings.empty()) << "record " << k << ": " << boundary.warnings.front();
    // Inside the record header and inside the packet.
    for (std::size_t inside : {at[k] + 7, (at[k] + 16 + at[k + 1]) / 2}) {
      const Rendered r = render(cut(full, inside));
      ASSERT_EQ(r.warnings.size(), 1u) << "cut at " << inside;
      // The warning must give the size of the leftover. With a record from 1000 to 1080 the cuts
      // fall at 1007 and 1048, leaving 7 and 48 bytes.
      EXPECT_NE(r.warnings[0].find(std::to_string(inside - at[k]) + " bytes"), std::string::npos) << r.warnings[0];
      EXPECT_TRUE(same_screen(r, boundary)) << "cut at " << inside << " in record " << k;
    }
  }
  EXPECT_TRUE(lit(render(full)));
}

TEST(DamagedCapture, EachDamageEndsWithAPicture) {
  const Bytes& full = session();
  const std::vector<std::size_t> at = test::record_offsets(full);
  const std::size_t mid = at.size() / 2;
  const Rendered clean = render(full);

  // Records of one transfer kind: 0 write S, 1 write C, 2 read S, 3 read C, ...
  auto endpoint = [&](std::size_t k) { return full[at[k] + 16 + 10]; };
  // Both searches go forward from the middle to a submission; the cases below drop it with the
  // record after it, its completion.
  std::size_t write_at = mid, read_at = mid;
  while (endpoint(write_at) != endpoint_bulk_out || full[at[write_at] + 16 + 8] != 'S') ++write_at;
  while (endpoint(read_at) != endpoint_bulk_in || full[at[read_at] + 16 + 8] != 'S') ++read_at;

  // Works on a fresh copy, so each case changes the time of one record only.
  auto with_time = [&](std::size_t k, std::int64_t seconds, std::int32_t micros) {
    Bytes b = full;
    std::uint8_t* h = test::usbmon_at(b, at[k]);
    std::memcpy(h + 16, &seconds, 8);  // little-endian, as on this machine
    std::memcpy(h + 24, &micros, 4);
    return b;
  };
  // Taken from the record after mid, the same one the three-day case moves, so the shift is
  // relative to its own time.
  std::int64_t mid_seconds = 0;
  std::memcpy(&mid_seconds, full.data() + at[mid + 1] + 16 + 16, 8);

  Bytes swapped = full;
  {
    // Two whole records exchanged: completion before submission.
    const Bytes first(full.begin() + static_cast<std::ptrdiff_t>(at[mid]), full.begin() + static_cast<std::ptrdiff_t>(at[mid + 1]));
    const Bytes second(full.begin() + static_cast<std::ptrdiff_t>(at[mid + 1]), full.begin() + static_cast<std::ptrdiff_t>(at[mid + 2]));
    Bytes both = second;
    both.insert(both.end(), first.begin(), first.end());
    // The exchanged pair fills exactly the bytes it came from, so later records keep their
    // offsets.
    std::copy(both.begin(), both.end(), swapped.begin() + static_cast<std::ptrdiff_t>(at[mid]));
  }
  Bytes garbage = full;
  garbage.insert(garbage.end(), 100, 0xEE);
  Bytes huge_record = full;
  // The length field sits 8 bytes into the record header. No following record can be located from
  // it, so everything from mid on is lost.
  std::memset(huge_record.data() + at[mid] + 8, 0xFF, 4);  // caplen 4 GB

  // Converting seconds this large to milliseconds by plain multiplication would overflow 64 bits.
  constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
  constexpr std::int32_t max32 = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t min32 = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    Bytes bytes;
    // An upper limit, not an exact count.
    std::size_t warnings;
  };
  const Case cases[] = {
      {"one write dropped", without(full, at[write_at], at[write_at + 2]), 0},
      {"one read dropped", without(full, at[read_at], at[read_at + 2]), 0},
      {"seconds at the largest", with_time(mid, max64, max32), 0},
      {"seconds at the smallest", with_time(mid, min64, min32), 0},
      {"first record at the smallest", with_time(0, min64, min32), 0},
      {"last record at the largest", with_time(at.size() - 2, max64, max32), 0},
      {"a transfer lasting three days", with_time(mid + 1, mid_seconds + 3 * 86400, 0), 1},
      {"records out of order", swapped, 0},
      {"trailing garbage", garbage, 1},
      {"a record claiming 4 GB", huge_record, 1},
  };
  for (const Case& c : cases) {
    const Rendered r = render(c.bytes);
    ASSERT_TRUE(r.opened) << c.name;
    EXPECT_TRUE(lit(r)) << c.name;
    EXPECT_LE(r.warnings.size(), std::max<std::size_t>(c.warnings, 1)) << c.name;
    // Virtual time: at most one time-out longer than the recorded session.
    EXPECT_LE(r.end_ms, clean.end_ms + transfer_timeout_ms + 100) << c.name;
  }
  EXPECT_TRUE(same_screen(render(garbage), clean));
  // Equivalent to a file that ends just before the oversized record.
  EXPECT_TRUE(same_screen(render(huge_record), render(cut(full, at[mid]))));
  // Index 6 is the three-day transfer, so keep the order of the cases. Its 259,200,000 ms must be
  // shortened to 1000 ms, with one warning saying so.
  const Rendered days = render(cases[6].bytes);
  ASSERT_EQ(days.warnings.size(), 1u);
  EXPECT_NE(days.warnings[0].find("replayed as 1000 ms"), std::string::npos) << days.warnings[0];
}

}  // namespace
}  // namespace vr
