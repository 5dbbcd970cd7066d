// sigrok session files read by the real reader: sigrok-cli (libsigrok)
// opens what export_sigrok_session wrote and prints, for each channel on
// screen, the volts the CSV export writes, at the time base's sample rate;
// and the archive's raw samples are the CSV's numbers rounded to float32.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/image_file.h"
#include "formats/sigrok_session.h"
#include "formats/waveform_export.h"
#include "sim/acquisition.h"
#include "sim/panel.h"
#include "sim/state_block.h"
#include "tests/command_output.h"

namespace vr {
namespace {

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (std::size_t at; (at = line.find(sep, start)) != std::string::npos; start = at + 1)
    cells.push_back(line.substr(start, at - start));
  cells.push_back(line.substr(start));
  return cells;
}

// The CSV export's columns, by header name, with comment lines skipped;
// an empty cell is NaN.
std::vector<std::pair<std::string, std::vector<double>>> csv_columns(const std::string& csv) {
  std::vector<std::pair<std::string, std::vector<double>>> columns;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  for (const std::string& name : split(line, ',')) columns.push_back({name, {}});
  while (std::getline(lines, line)) {
    if (line.starts_with('#')) continue;
    const auto cells = split(line, ',');
    for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i)
      columns[i].second.push_back(cells[i].empty() ? NAN : std::strtod(cells[i].c_str(), nullptr));
  }
  return columns;
}

// sigrok-cli's CSV output: the row of channel names, then one row of values
// per sample. (This sigrok-cli also prints analog lines before the table
// and may fail as it exits; only the table is read.)
std::vector<std::pair<std::string, std::vector<double>>> sigrok_columns(const std::string& path, const std::string& home) {
  const std::string out = test::command_output(test::clean_tool_env(home) + "sigrok-cli -i '" + path +
                                               "' -O csv:label=channel:dedup=false:header=false 2>/dev/null");
  std::vector<std::pair<std::string, std::vector<double>>> columns;
  std::istringstream lines(out);
  bool table = false;
  for (std::string line; std::getline(lines, line);) {
    if (!table) {
      if (line.starts_with("CH") && line.find(':') == std::string::npos) {
        table = true;
        for (const std::string& name : split(line, ',')) columns.push_back({name, {}});
      }
      continue;
    }
    const auto cells = split(line, ',');
    if (cells.size() != columns.size()) break;
    for (std::size_t i = 0; i < cells.size(); ++i) columns[i].second.push_back(std::strtod(cells[i].c_str(), nullptr));
  }
  return columns;
}

struct Case {
  std::uint8_t timebase;
  int ch1_step, ch2_step;  // volts/div ladder 1..11: 2 mV .. 5 V
  std::uint8_t ch1_probe, ch2_probe;
  bool ch2_on;
  std::uint64_t rate;  // samples per second: 50 per division
};

// A real pair of records of the emulated instrument (CH1 its square wave,
// CH2 its sine) with the given settings, decoded by the link's decoder.
Mirror records_of(const Case& c) {
  const sim::Sources sources = {sim::probe_compensation, sim::noisy_sine};
  sim::Panel p = sim::power_on_panel(40);
  p.state.ch2_display_on = c.ch2_on ? 1 : 0;
  sim::auto_set(p, sources);
  p.state.timebase_index = c.timebase;
  p.vdiv[0] = sim::vdiv_ladder(c.ch1_step);
  p.vdiv[1] = sim::vdiv_ladder(c.ch2_step);
  p.state.ch1_probe = c.ch1_probe;
  p.state.ch2_probe = c.ch2_probe;
  sim::refresh_state(p);
  Mirror m;
  decode_state_block(m, sim::encode_state_block(p.state));
  sim::Acquisition a(3);
  for (std::uint64_t now = 0; now < 20'000; now += 10) {
    if (auto fresh = sim::acquire(a, p, sources, now)) {
      decode_payload(m, fresh->type, fresh->payload);
      if (m.flags.ch1_trace_status == 0 && (!c.ch2_on || m.flags.ch2_trace_status == 0)) return m;
    }
  }
  ADD_FAILURE() << "no records in twenty seconds";
  return m;
}

class SigrokSession : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/sigrok_session_test.XXXXXX";
    dir = ::mkdtemp(name);
    home = dir + "/home";
    std::filesystem::create_directory(home);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
  std::string home;  // sigrok-cli's, empty
};

TEST_F(SigrokSession, SigrokCliReadsTheVoltsOfTheCsvExport) {
  const Case cases[] = {
      {16, 9, 8, 0, 0, true, 50'000},        // 1 ms/div: 20 us a sample
      {12, 8, 7, 1, 0, true, 1'000'000},     // 50 us/div, CH1 at 10X
      {15, 6, 9, 0, 1, true, 100'000},       // 500 us/div, CH2 at 10X
      {17, 10, 8, 1, 1, false, 20'000},      // 2.5 ms/div, CH1 alone, 10X
      {7, 9, 8, 0, 0, true, 50'000'000},     // 1 us/div
  };
  for (const Case& c : cases) {
    const std::string what = "timebase " + std::to_string(c.timebase) + " probes " + std::to_string(c.ch1_probe) +
                             std::to_string(c.ch2_probe);
    const Mirror m = records_of(c);
    EXPECT_EQ(sample_rate_hz(m.state), c.rate) << what;
    const std::string sr = dir + "/wave.sr";
    ASSERT_TRUE(export_sigrok_session(m, sr).ok()) << what;

    const auto expected = csv_columns(waveform_csv(m.state, m.ch1_trace, m.ch2_trace));
    const auto read = sigrok_columns(sr, home);
    ASSERT_EQ(read.size() + 1, expected.size()) << what << ": one column per channel on screen";
    const std::string show = test::command_output(test::clean_tool_env(home) + "sigrok-cli -i '" + sr + "' --show 2>/dev/null");
    EXPECT_NE(show.find("Samplerate: " + std::to_string(c.rate) + "\n"), std::string::npos) << what << "\n" << show;

    for (std::size_t ch = 0; ch < read.size(); ++ch) {
      const auto& [name, volts] = read[ch];
      const auto& want = expected[ch + 1].second;
      EXPECT_EQ(name + " (V)", expected[ch + 1].first) << what;
      ASSERT_EQ(volts.size(), want.size()) << what << " " << name;
      int differ = 0;
      for (std::size_t i = 0; i < want.size(); ++i) {
        // float32 keeps 24 bits; sigrok-cli prints six significant digits.
        const double tolerance = std::abs(want[i]) * (std::ldexp(1.0, -24) + 5e-6) + 1e-12;
        if (std::isnan(want[i]) ? !std::isnan(volts[i]) : !(std::abs(volts[i] - want[i]) <= tolerance)) {
          if (++differ <= 3) ADD_FAILURE() << what << " " << name << " sample " << i << ": " << volts[i] << " vs " << want[i];
        }
      }
      EXPECT_EQ(differ, 0) << what << " " << name;
    }
  }
}

TEST_F(SigrokSession, TheArchiveHoldsTheCsvNumbersAsFloat32) {
  const Case c{16, 9, 8, 1, 0, true, 50'000};
  const Mirror m = records_of(c);
  const std::string sr = dir + "/wave.sr";
  ASSERT_TRUE(export_sigrok_session(m, sr).ok());
  const std::string csv = dir + "/wave.csv";
  ASSERT_TRUE(export_waveform(m, csv).ok());
  // An independent reader of both files: Python's zipfile and csv modules.
  const std::string script =
      "import zipfile,struct,csv,math,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.read('version')==b'2'\n"
      "rows=[r for r in csv.reader(open(sys.argv[2])) if not r[0].startswith('#')][1:]\n"
      "for i in (1,2):\n"
      "  data=z.read('analog-1-%d-1'%i); got=struct.unpack('<%df'%(len(data)//4),data)\n"
      "  want=[struct.unpack('<f',struct.pack('<f',float(r[i])))[0] for r in rows]\n"
      "  assert len(got)==512 and all(a==b for a,b in zip(got,want)), i\n"
      "print('same')\n";
  const std::string py = dir + "/check.py";
  std::FILE* f = std::fopen(py.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(script.c_str(), f);
  std::fclose(f);
  EXPECT_EQ(test::command_output("/usr/bin/python3 " + py + " " + sr + " " + csv + " 2>&1"), "same\n");
}

TEST_F(SigrokSession, NothingToWriteAndFailedWritesLeaveTheOldFile) {
  Mirror m;
  m.state.ch1_display_on = 0;
  m.state.ch2_display_on = 0;
  const std::string sr = dir + "/old.sr";
  std::FILE* f = std::fopen(sr.c_str(), "w");
  std::fputs("old", f);
  std::fclose(f);
  // The Export box's texts: the causes, not a picture type's complaint.
  EXPECT_EQ(export_failure_text(export_sigrok_session(m, sr)), "Export data failed:\nno channel is on screen");
  m.state.ch1_display_on = 1;
  m.state.timebase_index = 31;
  EXPECT_EQ(export_failure_text(export_sigrok_session(m, sr)),
            "Export data failed:\n80004005 - Cannot write " + sr + ": the time base gives no sample rate");
  m.state.timebase_index = 16;
  EXPECT_EQ(export_sigrok_session(m, sr + "/x.sr").code(), code_for_errno(ENOTDIR));
  EXPECT_EQ(test::command_output("cat " + sr), "old");
}

}  // namespace
}  // namespace vr
