// The command tree of the remote-control server and one client's session:
// its error queue, status registers and waveform source. Executing a line
// reads and presses through an Instrument, so this code has no socket, no
// thread and no toolkit in it; docs/remote.md lists the commands.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/instrument_setter.h"
#include "engine/measurements.h"
#include "link/link_control.h"
#include "link/link_identity.h"
#include "link/mirror.h"
#include "remote/scpi_parser.h"

namespace vr::scpi {

// The picture formats of DISPlay:DATA?.
enum class Picture { png, bmp, gif, jpeg };

// What the commands read and press: the running program implements it
// over its engine, tests over a plain record.
class Instrument {
 public:
  virtual ~Instrument() = default;
  // A consistent copy of the mirror, taken under its lock.
  virtual void snapshot(Mirror& out) = 0;
  virtual std::int32_t connection() = 0;
  // Why no instrument is linked, one line; empty when there is nothing to say.
  virtual std::string link_cause() { return {}; }
  // The window's path for a key code: queued, or refused offline or with
  // the key queue full.
  virtual KeyPress press(std::uint8_t code) = 0;
  // The screen picture as Save writes it; nothing when encoding fails.
  virtual std::optional<std::vector<std::uint8_t>> picture(Picture format) = 0;
  // The statistics of every reading of both channels, the measurement
  // window's; nothing where the program keeps none.
  virtual std::optional<MeasurementsCopy> measurements() { return std::nullopt; }
  // Restarts those statistics, as the window's Reset does.
  virtual void reset_measurements() {}
  // How the panel reaches its instrument, for *IDN? and SYSTem:COMMunicate?.
  virtual LinkIdentity identity() { return {}; }
};

// The error queue of IEEE 488.2 / SCPI: oldest first, at most `capacity`
// entries, the last of which becomes -350 when more arrive.
class ErrorQueue {
 public:
  static constexpr std::size_t capacity = 20;
  void push(Error e, std::string_view detail = {});
  // The oldest entry as SYSTem:ERRor? answers it: -113,"Undefined header;FOO".
  std::string pop();
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  std::deque<std::string> entries_;
};

// A query that answers when the next waveform record of `channel` arrives
// (its count passes `count`) or, with 0, after `timeout_ms`.
struct Wait {
  int channel = 0;
  std::uint32_t count = 0;
  std::uint32_t timeout_ms = 0;
};

struct Session {
  ErrorQueue errors;
  std::uint8_t esr = 0;  // standard event status register
  std::uint8_t ese = 0;  // its enable mask
  int waveform_source = 0;  // 0 CH1, 1 CH2
  int measure_source = 0;
};

// The most one line may answer, without its terminator: the answer is
// checked as it grows, so a line of many pictures or records stops at this
// size (-223) instead of building gigabytes first.
inline constexpr std::size_t max_answer_bytes = 1024 * 1024;

// The result of executing a line, or part of one.
struct Outcome {
  std::string response;  // responses so far, joined by ';', no terminator
  bool any_response = false;
  std::optional<Wait> wait;  // execution paused here: resume at `next`
  // A setting to carry out: execution pauses until it holds (or fails),
  // then resumes at `next`, so *OPC? and the client's next command follow it.
  std::optional<SetGoal> set;
  // Paused after encoding a picture, so that one line cannot hold the
  // caller's loop for many of them: resume at `next` (the line's end when
  // the picture was its last unit).
  bool yielded = false;
  std::size_t next = 0;
};

// Executes the units of `line` from `from` on, until the end, a wait or a
// picture. `answered` is the size of the line's answer before `from`,
// separators included, so the -223 check covers the whole line. Errors go
// to the session's queue; a line in error still answers the queries before
// the unit in error.
Outcome execute(Session& session, Instrument& instrument, const ParsedLine& line, std::size_t from = 0,
                std::size_t answered = 0);

// Queues error `e` with `detail` in the session and sets its status bit,
// for what fails after the command's unit has returned (a set that did
// not follow).
void report(Session& session, Error e, std::string_view detail);

// The answer of a finished wait: "1" when the record arrived, "0" on time-out.
inline std::string_view wait_answer(bool arrived) { return arrived ? "1" : "0"; }

// The record count WAVeform:COUNt? reports for channel 0 or 1.
std::uint32_t record_count(const Mirror& mirror, int channel);

// An IEEE 488.2 definite-length block: "#<n><length><bytes>".
std::string definite_block(std::string_view bytes);

// A number with an optional SI prefix and `unit` (upper case), as the set
// commands take it: "500mV", "1 ms", "2.5E-3S", "1MA" for mega (M alone is
// milli); nothing when the text is no number or carries another unit. The
// window's own entry of values reads the same forms.
std::optional<double> quantity(std::string_view text, std::string_view unit);

// The program's identity for *IDN?.
inline constexpr std::string_view maker = "vistar";  // as the About box names the program
inline constexpr std::string_view model = "VR-520";

}  // namespace vr::scpi
