// The Wireshark dissector (packaging/wireshark/vr520.lua) in the real
// tshark: on a session captured from the emulated instrument through the
// panel's own link, and on hand-made frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/panel_keys.h"
#include "link/frames.h"
#include "link/mirror.h"
#include "link/session/capture.h"
#include "sim/emulator.h"
#include "tests/link/link_fakes.h"
#include "engine/offline_session.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::FrameSpec;
using testing::numbered;
using testing::response_frame;

// Runs a shell command and returns its standard output. The exit status is dropped and a pipe that
// cannot be opened gives an empty string, so callers judge by the text alone.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Cuts the text at each separator. An empty last piece is lost, as getline finds nothing after a
// final separator: "a," gives one part and "a,," gives two. Empty text gives none.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) parts.push_back(part);
  return parts;
}

// Empty when tshark can run the dissector, else why not.
std::string tshark_problem() {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) return "tshark is not installed";
  // Lua support is a build option of Wireshark, so an installed tshark can still be unable to load
  // the script.
  if (run("tshark -v 2>/dev/null").find("with Lua") == std::string::npos) return "this tshark has no Lua";
  // An installed copy would load first and be the one tested.
  const std::string plugins = run("HOME=/nonexistent tshark -G plugins 2>/dev/null");
  // The reason quotes the plugin's line from its name to the end, which shows where the installed
  // copy lies.
  if (const auto at = plugins.find("vr520.lua"); at != std::string::npos)
    return "a dissector is installed for Wireshark already: " + plugins.substr(at, plugins.find('\n', at) - at);
  return {};
}

// Tests write a capture through the program's own PcapWriter, let tshark read it with the Lua
// script loaded, and compare the fields it prints, as text, with the bytes that were sent. The
// fixture skips where tshark cannot do this and owns the folder for the capture, tshark's settings
// and its error output.
class Dissector : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = tshark_problem(); !why.empty()) GTEST_SKIP() << why;
    // Process number and test name keep tests that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("vr520-dissector-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "config");
  }
  void TearDown() override {
    // The path is still empty when SetUp skipped, and then there is nothing to remove. With
    // VR_KEEP_TEST_FILES set the captures stay for a look by hand.
    if (!dir_.empty() && !std::getenv("VR_KEEP_TEST_FILES")) fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // One line per packet that `filter` selects, the fields tab-separated,
  // repeated fields comma-separated. A private home and configuration
  // folder keep the user's preferences and plugins out.
  std::vector<std::vector<std::string>> tshark(const std::string& file, const std::string& filter,
                                               const std::vector<std::string>& fields,
                                               const std::string& options = "") {
    // The file and the filter stand in single quotes for the shell, so neither may contain one.
    // VR520_LUA has to be a string literal from the build, as it is joined to its neighbours at
    // compile time.
    std::string cmd = "HOME='" + path("config") + "' WIRESHARK_CONFIG_DIR='" + path("config") + "' tshark " + options +
                      " -X lua_script:" VR520_LUA " -r '" + file + "' -Y '" + filter +
                      "' -T fields -E occurrence=a -E aggregator=,";
    for (const std::string& f : fields) cmd += " -e " + f;
    // Errors go to a file, since run() returns standard output only and the rows must not be mixed
    // with messages.
    cmd += " 2>'" + path("tshark.err") + "'";
    std::vector<std::vector<std::string>> rows;
    // The added tab keeps an empty last field, which split() would drop: "5" and an empty field
    // arrive as "5" and a tab, and only with a second tab give two parts. Without it, reading the
    // last column would run past the row.
    for (const std::string& line : split(run(cmd), '\n')) rows.push_back(split(line + "\t", '\t'));
    std::ifstream err(path("tshark.err"));
    const std::string errors(std::istreambuf_iterator<char>(err), {});
    // A script error does not stop tshark from printing rows, so it is looked for in every run,
    // whatever the caller checks.
    EXPECT_EQ(errors.find("Lua: Error"), std::string::npos) << errors;
    return rows;
  }

  fs::path dir_;
};

// Writes bytes as decimal numbers with commas, the form tshark gives repeated fields: for 7, 8, 9
// from index 1, two bytes give "8,9". It stops quietly at the end of the bytes, so a short
// response yields a shorter text.
std::string join(const Bytes& bytes, std::size_t from, std::size_t count) {
  std::string s;
  for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
    if (!s.empty()) s += ',';
    s += std::to_string(bytes[i]);
  }
  return s;
}

// The panel's name of a key code: its button label, or the knob's label
// and the step.
std::string panel_name(std::uint8_t code) {
  // Buttons are looked up first, then the two codes of a held + or -, then the knobs.
  for (const KeyButton& k : key_buttons)
    if (k.code == code) return std::string(k.label);
  if (code == plus_repeat_code) return "+ (held)";
  if (code == minus_repeat_code) return "- (held)";
  for (const Knob& k : knobs) {
    // A knob code is 32 times the knob's number, plus 16, plus the step. Code 45 for knob 1 gives
    // 45 - 48 = -3, and code 241 for knob 7 gives 241 - 240 = 1. A difference of -16 is no step,
    // so code 32 names nothing.
    const int d = static_cast<int>(code) - (32 * k.number + 16);
    if (d >= -15 && d <= 15) {
      char step[8];
      // The sign is printed for turns both ways, as in "+1" and "-3".
      std::snprintf(step, sizeof step, " %+d", d);
      return std::string(k.label) + step;
    }
  }
  // A code without a name gives the same empty text as a field that tshark leaves out.
  return "";
}

// Passes calls through and keeps what went by, as the instrument saw it.
class Spy final : public Transport {
 public:
  explicit Spy(Transport& inner) : inner_(inner) {}
  // Keeps a request only if it was written whole, but opens a place for responses at each write.
  // The two lists therefore run in step only while no write fails.
  int write(int pipe, const std::uint8_t* buffer, int length, int timeout_ms) override {
    const int n = inner_.write(pipe, buffer, length, timeout_ms);
    if (n == length) requests.emplace_back(buffer, buffer + length);
    responses.emplace_back();
    return n;
  }
  // Appends to the latest write's entry, so a response that arrives in several reads ends up in
  // one piece. What is read before the first write is passed on but not kept.
  int read(int pipe, std::uint8_t* buffer, int length, int timeout_ms) override {
    const int n = inner_.read(pipe, buffer, length, timeout_ms);
    if (n > 0 && !responses.empty()) responses.back().insert(responses.back().end(), buffer, buffer + n);
    return n;
  }
  std::vector<Bytes> requests;
  std::vector<Bytes> responses;  // all bytes read after each write

 private:
  Transport& inner_;
};

// Reads two bytes with the low one first: 0x0A, 0x01 gives 266. The caller makes sure that both
// bytes exist.
std::uint16_t u16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// Every state-block field by the name the program gives it, as the
// program's own decoder reads it.
template <typename T>
std::string text_of(const T& v) {
  // Anything with a size becomes a list with commas, matching tshark's output for repeated fields.
  // to_string prints a byte as a number, where a stream would print a character.
  if constexpr (requires { v.size(); }) {
    std::string s;
    for (auto x : v) {
      if (!s.empty()) s += ',';  // appended: GCC 12 warns falsely of an overlap in "," + ...
      s += std::to_string(x);
    }
    return s;
  } else {
    return std::to_string(v);
  }
}
// Pairs a member's name, as text, with a function that reads it. The text also completes the name
// "vr520.state." plus member for tshark, so a member renamed here needs the same name in the Lua
// script.
#define FIELD(name) {#name, [](const InstrumentState& s) { return text_of(s.name); }}
// The order counts within a run: the fields are requested in this order and matched to the columns
// by index.
const std::vector<std::pair<std::string, std::function<std::string(const InstrumentState&)>>> state_fields = {
    FIELD(menu_page), FIELD(trig_type), FIELD(edge_source), FIELD(edge_slope), FIELD(trig_mode),
    FIELD(edge_coupling), FIELD(pulse_source), FIELD(pulse_polarity), FIELD(pulse_when),
    FIELD(video_source), FIELD(video_sync), FIELD(ch1_display_on), FIELD(ch2_display_on),
    FIELD(ch1_coupling), FIELD(ch1_bw_limit), FIELD(ch1_vdiv_fine), FIELD(ch1_probe), FIELD(ch1_invert),
    FIELD(ch2_coupling), FIELD(ch2_bw_limit), FIELD(ch2_vdiv_fine), FIELD(ch2_probe), FIELD(ch2_invert),
    FIELD(menu_language), FIELD(ch1_bw_level), FIELD(ch2_bw_level), FIELD(ref_shown), FIELD(ref_page),
    FIELD(ref_save_mode), FIELD(setups_page), FIELD(setups_save), FIELD(xy_mode), FIELD(contrast),
    FIELD(measure_box_kind), FIELD(measure_box_source), FIELD(acquire_mode), FIELD(pulse_width_unit),
    FIELD(pulse_width_value), FIELD(math_setting), FIELD(ch1_position), FIELD(ch2_position),
    FIELD(ch1_vdiv_index), FIELD(ch2_vdiv_index), FIELD(ch1_vdiv_mantissa), FIELD(ch2_vdiv_mantissa),
    FIELD(ch1_vdiv_decade_down), FIELD(ch2_vdiv_decade_down), FIELD(tp_inverse), FIELD(hpos_coarse_sign),
    FIELD(hpos_fine_sign), FIELD(hpos_coarse), FIELD(hpos_fine), FIELD(timebase_index),
    FIELD(trigger_source), FIELD(ch1_trigger_level), FIELD(ch2_trigger_level), FIELD(acquisition_status),
    FIELD(fft_rate), FIELD(fft_db_scale_index), FIELD(full_bandwidth), FIELD(fft_window_index),
    FIELD(fft_vertical_position), FIELD(fft_hpos), FIELD(fft_zoom), FIELD(menu_busy_item),
};
#undef FIELD

// A session with the emulated instrument, captured by the panel's link,
// with keys pressed and knobs turned along the way.
struct CapturedSession {
  // What passed at the instrument's side, kept apart from the capture file so that the two can be
  // compared.
  std::vector<Bytes> requests;
  std::vector<Bytes> responses;
  std::vector<std::uint8_t> keys;
};

// Runs the panel's link against the emulator and records it twice: the link talks to the capture,
// which writes the file and passes on to the spy, which passes on to the instrument. The spy sits
// inside, so its lists hold what the instrument really exchanged. All of them share one clock.
CapturedSession capture_session(const std::string& file) {
  CooperativeClock clock;
  sim::EmulatedInstrument instrument(clock);
  Spy spy(instrument);
  PcapWriter writer;
  EXPECT_TRUE(writer.open(file)) << writer.error();
  CaptureTransport capture(spy, clock, writer, 1'700'000'000'000'000);
  LinkControl link;
  OfflineSession session{capture, clock, link};
  CapturedSession result;
  // Knob codes come from the knob's number and step: TIME/DIV by one is 241, and knob 1 by -3 is
  // 45.
  result.keys = {7, 7, knob_code(7, 1), knob_code(1, -3), 16, 18, 25};  // CH2 MENU twice, TIME/DIV, ...
  auto screen = std::make_unique<ScreenStore>();
  run_offline_session(
      session,
      [&] {
        // The pauses leave the link time to come up, and to send one press before the next is
        // made.
        clock.sleep_ms(600);
        for (std::uint8_t key : result.keys) {
          EXPECT_TRUE(press_key(link, key));
          clock.sleep_ms(300);
        }
      },
      *screen);
  // Closed before the result is asked for, so that an error in the last writing counts too.
  writer.close();
  EXPECT_FALSE(writer.failed()) << writer.error();
  // Copied out, as the spy ends with this function.
  result.requests = spy.requests;
  result.responses = spy.responses;
  return result;
}

TEST_F(Dissector, DecodesEveryRequestOfAnEmulatedSessionWithItsKeys) {
  const std::string file = path("session.pcap");
  const CapturedSession s = capture_session(file);
  // Selects the packets with a request code, one row for each request, in the order of the file.
  const auto rows = tshark(file, "vr520.req.code",
                           {"vr520.seq", "vr520.req.command", "vr520.req.new_key", "vr520.req.key_name",
                            "vr520.marker", "vr520.trailer", "_ws.expert.message"});
  // Stops the test on a difference, since the loop uses one index for both lists.
  ASSERT_EQ(rows.size(), s.requests.size());
  std::vector<std::string> pressed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Bytes& r = s.requests[i];
    // A new key press is marked by XOR on the command byte, so either command may carry it.
    // Applying the same XOR again below gives back the plain command.
    const bool new_key = r[0] == (command_sync ^ new_key_xor) || r[0] == (command_poll ^ new_key_xor);
    const std::uint8_t command = new_key ? r[0] ^ new_key_xor : r[0];
    // The sequence number is the 16-bit value at byte 6 of the request, and the key code is byte
    // 1.
    EXPECT_EQ(rows[i][0], std::to_string(u16(r, 6))) << "request " << i;
    EXPECT_EQ(rows[i][1], command == command_sync ? "0xe1" : "0xd2") << "request " << i;
    EXPECT_EQ(rows[i][2], new_key ? "1" : "0") << "request " << i;
    EXPECT_EQ(rows[i][3], panel_name(r[1])) << "request " << i;
    EXPECT_EQ(rows[i][4], "266");
    EXPECT_EQ(rows[i][5], "0x55aa5aa5");
    EXPECT_EQ(rows[i][6], "") << "request " << i << " flagged";
    // Only requests marked as new count as presses; the key byte is present in the others as well.
    if (new_key) pressed.push_back(rows[i][3]);
  }
  // Every press went out once, in order, where it was made.
  std::vector<std::string> expected;
  for (std::uint8_t key : s.keys) expected.push_back(panel_name(key));
  EXPECT_EQ(pressed, expected);
}

TEST_F(Dissector, ResponsesCarryWhatTheEmulatedInstrumentSent) {
  const std::string file = path("session.pcap");
  const CapturedSession s = capture_session(file);

  // Expected, from the bytes the instrument sent, by the request they answer.
  std::map<std::string, Bytes> by_sequence;
  // Keyed by the text of the sequence number at byte 6, as tshark prints it. Anything shorter than
  // the 8-byte header has no full number and is left out.
  for (const Bytes& r : s.responses)
    if (r.size() >= 8) by_sequence[std::to_string(u16(r, 6))] = r;

  // Four fixed columns come first, so state field f is found in column 4 + f.
  std::vector<std::string> fields = {"vr520.seq", "vr520.rsp.type", "vr520.rsp.blocks", "_ws.expert.message"};
  for (const auto& [name, value] : state_fields) fields.push_back("vr520.state." + name);
  // Any response that carries a state block has the menu page, so this filter finds them all.
  const auto states = tshark(file, "vr520.state.menu_page", fields);
  int state_blocks = 0;
  for (const auto& row : states) {
    // Checked first, because the map's index operator would otherwise add an empty response and
    // the reads after it would run past its end.
    ASSERT_TRUE(by_sequence.count(row[0])) << "response to " << row[0];
    const Bytes& sent = by_sequence[row[0]];
    EXPECT_EQ(row[3], "") << "response " << row[0] << " flagged";
    EXPECT_EQ(row[2], std::to_string(response_blocks(u16(sent, 2))));
    // A new mirror for each response, so that no value of an earlier one can hide a field that was
    // not decoded.
    Mirror decoded;
    // The program's own decoder gives the expected values, from the block straight after the
    // 8-byte header.
    decode_state_block(decoded, std::span<const std::uint8_t, state_block_bytes>(sent.data() + 8, state_block_bytes));
    for (std::size_t f = 0; f < state_fields.size(); ++f)
      EXPECT_EQ(row[4 + f], state_fields[f].second(decoded.state))
          << "response " << row[0] << " type " << row[1] << ": " << state_fields[f].first;
    ++state_blocks;
  }
  // Keeps the loop from passing because it had nothing to compare.
  EXPECT_GE(state_blocks, 3) << "the dump and the state after key presses";

  // Channel records cross a read boundary: the first block and the
  // continuation are put together.
  const auto records = tshark(file, "vr520.ch1.sample || vr520.ch2.sample",
                              {"vr520.seq", "vr520.rsp.type", "vr520.ch1.sample", "vr520.ch2.sample"});
  int with_ch2 = 0;
  for (const auto& row : records) {
    const Bytes& sent = by_sequence[row[0]];
    // In type 31 the records begin 98 bytes into the payload, so at byte 106 of the response; in
    // the other types they follow the header at byte 8.
    const std::size_t at = row[1] == "31" ? 8 + 98 : 8;
    // Type 5 holds CH2 alone; 6, 7 and 31 hold both channels; the remaining types selected here
    // hold CH1 alone.
    const bool ch1 = row[1] != "5", ch2 = row[1] == "5" || row[1] == "6" || row[1] == "7" || row[1] == "31";
    EXPECT_EQ(row[2], ch1 ? join(sent, at, 512) : "") << "response " << row[0];
    // CH2 follows the 512 bytes of CH1 where both are present: at byte 520 in type 6, at 618 in
    // type 31, and at 8 in type 5.
    EXPECT_EQ(row[3], ch2 ? join(sent, at + (ch1 ? 512 : 0), 512) : "") << "response " << row[0];
    // Type 31 carries CH2 in any case, so only the other types show that the channel was switched
    // on.
    with_ch2 += !row[3].empty() && row[1] != "31";
  }
  EXPECT_GE(records.size(), 10u);
  EXPECT_GT(with_ch2, 0) << "CH2 was switched on";
}

// A capture of hand-made transfers, each answered from a script.
class Script final : public Transport {
 public:
  struct Read {
    Bytes data;
    std::uint32_t ms = 0;  // ≥ 666: the read timed out
  };
  explicit Script(VirtualClock& clock) : clock_(clock) {}
  // Takes any request whole, unless write_fails is set. That failure happens once: the flag is
  // cleared, a second passes on the clock and nothing counts as written.
  int write(int, const std::uint8_t*, int length, int) override {
    if (!write_fails) return length;
    write_fails = false;
    clock_.advance(1000);  // timed out
    return 0;
  }
  bool write_fails = false;  // the next write
  // Hands out the next scripted read. One has to be queued before each call, as the queue is not
  // checked for being empty. The clock moves before the return, so the caller sees the time the
  // read took; data beyond the buffer's length is dropped.
  int read(int, std::uint8_t* buffer, int length, int) override {
    Read r = reads.front();
    reads.pop_front();
    clock_.advance(r.ms);
    const int n = std::min(length, static_cast<int>(r.data.size()));
    std::copy_n(r.data.begin(), n, buffer);
    return n;
  }
  std::deque<Read> reads;

 private:
  // The same clock as the capture's, which is how a scripted delay shows up in the recorded times.
  VirtualClock& clock_;
};

// Builds a valid 128-byte request; tests that need a damaged one change single bytes afterwards.
Bytes request(std::uint8_t code, std::uint8_t key, std::uint16_t sequence) {
  Bytes r(128, 0);
  build_request(std::span<std::uint8_t, 128>(r.data(), 128), code, key, sequence);
  return r;
}

// Bytes from `from` up to but not including `to`. An end past the data is cut back, so a large
// number means the rest; the start has to lie within the data.
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(std::min(to, b.size())));
}

TEST_F(Dissector, KeyAndKnobNamesAreThePanels) {
  std::vector<std::uint8_t> codes;
  // Codes 0 to 26 are the ones below the knobs' range; those without a name are included, to show
  // that both sides leave them empty.
  for (int c = 0; c <= 26; ++c) codes.push_back(static_cast<std::uint8_t>(c));
  // Both ends and the smallest step each way for every knob. The largest, knob 7 by 15, is 255 and
  // still fits in a byte.
  for (const Knob& k : knobs)
    for (int d : {-15, -1, 1, 15}) codes.push_back(knob_code(k.number, d));

  VirtualClock clock;
  Script script(clock);
  PcapWriter writer;
  ASSERT_TRUE(writer.open(path("keys.pcap")));
  CaptureTransport capture(script, clock, writer, 0);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // Only writes are made here, so the script needs no reads. The key is marked as new and the
    // sequence numbers start at 1.
    const Bytes r = request(command_poll ^ new_key_xor, codes[i], static_cast<std::uint16_t>(i + 1));
    capture.write(pipe_out, r.data(), 128, 1000);
  }
  writer.close();

  const auto rows = tshark(path("keys.pcap"), "vr520.req.code",
                           {"vr520.req.key", "vr520.req.key_name", "vr520.req.knob", "vr520.req.knob_step"});
  ASSERT_EQ(rows.size(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::uint8_t c = codes[i];
    EXPECT_EQ(rows[i][0], std::to_string(c));
    EXPECT_EQ(rows[i][1], panel_name(c)) << "code " << int(c);
    // Number and step come straight from the code, without the panel's table: 241 / 32 is 7, and
    // 241 % 32 - 16 is 1.
    EXPECT_EQ(rows[i][2], c > 26 ? std::to_string(c / 32) : "") << "code " << int(c);
    EXPECT_EQ(rows[i][3], c > 26 ? std::to_string(static_cast<int>(c % 32) - 16) : "") << "code " << int(c);
  }
}

TEST_F(Dissector, MalformedAndStaleFramesAreFlagged) {
  const Bytes state = response_frame(FrameSpec().code('K').type(9).sequence(1).payload(numbered(96)));
  const Bytes records = response_frame(FrameSpec().type(6).sequence(5).payload(numbered(1024, 7)));
  struct Exchange {
    Bytes request;
    std::vector<Script::Read> reads;
    // An empty text demands a frame without any message. Otherwise the text is cut at its commas,
    // and each part has to occur somewhere in the frame's message.
    std::vector<std::string> flags;  // one per frame the dissector shows: request, then each read
    // Last and with a default, so that only the exchange that needs it has to name it.
    bool write_times_out = false;
  };
  Bytes bad_request_marker = request(command_sync, 0, 2);
  // The marker's low byte, 0x0A in 266, becomes 0x0B and makes it 267.
  bad_request_marker[4] = 0x0B;
  Bytes bad_request_trailer = request(command_poll, 0, 3);
  // The trailer is stored low byte first from byte 8, so byte 11 is its highest: 0x55AA5AA5
  // becomes 0x56AA5AA5.
  bad_request_trailer[11] = 0x56;
  // The order of the exchanges matters, because a response is judged against the request before
  // it. Response 3 to request 4 is stale; request 9 times out, so the response numbered 9 is held
  // against 8; request 10 then shows that the count has recovered.
  const std::vector<Exchange> exchanges = {
      {request(command_sync, 0, 1), {{state}}, {"", ""}},
      {bad_request_marker, {{response_frame(FrameSpec().marker(0x0B0A).sequence(2))}, {Bytes(300, 0x33)}},
       {"Frame marker is not 266", "Frame marker is not 266", "drains"}},
      {bad_request_trailer, {{response_frame(FrameSpec().sequence(3).trailer(0x55AA5AA4))}},
       {"Trailer is not 0x55AA5AA5", "Trailer is not 0x55AA5AA5"}},
      {request(0x11, 27, 4), {{response_frame(FrameSpec().sequence(3).type(30).payload({}))}},
       {"Unknown request command,Not a key or knob code", "does not echo the last request's 4"}},
      // Records split over three reads, put together.
      {request(command_poll, 5, 5), {{slice(records, 0, 128)}, {slice(records, 128, 600)}, {slice(records, 600, 2000)}},
       {"", "", "", ""}},
      {request(command_poll, 5, 6), {{response_frame(FrameSpec().sequence(6).declared_length(8181))}, {Bytes(128, 0)}},
       {"", "longer than 8192", "drains"}},
      // The continuation stops halfway and times out.
      {request(command_poll, 5, 7),
       {{slice(response_frame(FrameSpec().type(4).sequence(7).payload(numbered(512))), 0, 128)},
        {Bytes(200, 0x44), 1000}},
       {"", "", "ended before its trailer"}},
      {request(command_poll, 5, 8), {{response_frame(FrameSpec().type(9).sequence(8).payload(numbered(40)))}},
       {"", "Type 9 uses 96 bytes, the frame declares 40"}},
      // A request whose write timed out is not the one a response answers.
      {request(command_poll, 5, 9), {{response_frame(FrameSpec().type(30).sequence(9).payload({}))}},
       {"", "does not echo the last request's 8"}, true},
      {request(command_poll, 5, 10), {{response_frame(FrameSpec().type(30).sequence(10).payload({}))}}, {"", ""}},
  };

  VirtualClock clock;
  Script script(clock);
  PcapWriter writer;
  ASSERT_TRUE(writer.open(path("malformed.pcap")));
  CaptureTransport capture(script, clock, writer, 0);
  Bytes in(8192);
  std::vector<std::string> expected;
  for (const Exchange& e : exchanges) {
    // Set for every exchange, so a failure never carries over into the next one.
    script.write_fails = e.write_times_out;
    capture.write(pipe_out, e.request.data(), 128, 1000);
    for (const Script::Read& r : e.reads) {
      // Queued and read in turn, so the script holds exactly one read at each call.
      script.reads.push_back(r);
      capture.read(pipe_in, in.data(), 8192, 1000);
    }
    // Request first and then its reads, the order in which the capture wrote the frames.
    expected.insert(expected.end(), e.flags.begin(), e.flags.end());
  }
  // Another vendor device on the bus with the same endpoint numbers.
  for (std::uint8_t endpoint : {endpoint_bulk_out, endpoint_bulk_in}) {
    UsbmonHeader foreign;
    // usbmon carries the data of an outgoing transfer in its submission ('S') and that of an
    // incoming one in its completion ('C').
    foreign.type = endpoint == endpoint_bulk_out ? 'S' : 'C';
    foreign.endpoint = endpoint;
    foreign.device = 5;
    foreign.length = 128;
    writer.write_packet(foreign, numbered(128, 3));
  }
  writer.close();
  // Both foreign packets are in the file and neither is claimed, although their endpoints match
  // the instrument's.
  EXPECT_EQ(tshark(path("malformed.pcap"), "usb.device_address==5 && !vr520", {"frame.number"}).size(), 2u);

  const auto rows = tshark(path("malformed.pcap"), "vr520", {"frame.number", "_ws.expert.message", "vr520.ch2.sample"});
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Without this branch an unexpected message would go unnoticed, since an empty text splits
    // into no parts to look for.
    if (expected[i].empty()) {
      EXPECT_EQ(rows[i][1], "") << "frame " << rows[i][0];
      continue;
    }
    for (const std::string& flag : split(expected[i], ','))
      EXPECT_NE(rows[i][1].find(flag), std::string::npos) << "frame " << rows[i][0] << ": " << rows[i][1];
  }
  // Wireshark dissects frames again in any order once the file is read
  // (two passes, or clicking around): the same result.
  EXPECT_EQ(tshark(path("malformed.pcap"), "vr520", {"frame.number", "_ws.expert.message", "vr520.ch2.sample"}, "-2"),
            rows);

  // The three-piece response, whole: CH2 is payload bytes 512 to 1023.
  const Bytes payload = numbered(1024, 7);
  std::size_t whole = 0;
  for (const auto& row : rows)
    if (!row[2].empty()) {
      EXPECT_EQ(row[2], join(payload, 512, 512));
      ++whole;
    }
  // Exactly one frame shows the joined samples; they are not repeated for each of the three reads.
  EXPECT_EQ(whole, 1u);
}

// Whatever arrives, the dissector shows it without a Lua error: random
// headers, lengths, types and cuts, most of them with a valid marker so
// that they reach the payload decoding.
TEST_F(Dissector, RandomResponsesNeverBreakTheDissector) {
  // A fixed seed gives the same frames in every run, so a failure can be repeated.
  std::mt19937 random(520);
  // A number from 0 to n - 1; n has to be positive.
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  VirtualClock clock;
  Script script(clock);
  PcapWriter writer;
  ASSERT_TRUE(writer.open(path("random.pcap")));
  CaptureTransport capture(script, clock, writer, 0);
  Bytes in(8192);
  int reads = 0;
  for (int i = 1; i <= 300; ++i) {
    const Bytes r = request(command_poll, static_cast<std::uint8_t>(below(256)), static_cast<std::uint16_t>(i));
    capture.write(pipe_out, r.data(), 128, 1000);
    // The fields are drawn independently: about half the sequence numbers are one behind, about
    // one marker in eight is random, and the declared length seldom agrees with the payload. The
    // payload stays below 6400 bytes, so a whole frame fits in the 8192-byte buffer.
    const Bytes frame = response_frame(FrameSpec()
                                           .code(below(2) ? 'K' : '<')
                                           .type(static_cast<std::uint8_t>(below(40)))
                                           .sequence(static_cast<std::uint16_t>(i - below(2)))
                                           .marker(below(8) ? 266 : static_cast<std::uint16_t>(below(65536)))
                                           .payload(numbered(static_cast<std::size_t>(below(6400)), i))
                                           .declared_length(static_cast<std::uint16_t>(below(4) ? below(6400) : below(65536))));
    std::size_t at = 0;
    for (int piece = 0, pieces = 1 + below(3); piece < pieces && at < frame.size(); ++piece) {
      // The last piece takes all that is left, the earlier ones 1 to 700 bytes. A short frame can
      // be used up early, and the loop then ends with fewer pieces.
      const std::size_t n = piece + 1 == pieces ? frame.size() - at : 1 + static_cast<std::size_t>(below(700));
      // About one read in ten is given the delay of a timeout while it still carries data.
      script.reads.push_back({slice(frame, at, at + n), below(10) == 0 ? 1000u : 0u});
      capture.read(pipe_in, in.data(), 8192, 1000);
      at += n;
      // Counted as they happen, since the number of pieces drawn can be larger than the number
      // read.
      ++reads;
    }
  }
  writer.close();
  // Wireshark marks a packet whose Lua dissector failed with this field, so an error is found even
  // if the row is printed.
  EXPECT_EQ(tshark(path("random.pcap"), "_ws.lua.error", {"frame.number"}).size(), 0u);
  // Every request and every read must still be recognised as the instrument's, however damaged its
  // content.
  EXPECT_EQ(tshark(path("random.pcap"), "vr520", {"frame.number"}).size(), 300u + static_cast<std::size_t>(reads));
}

}  // namespace
}  // namespace vr
