#include "app/vistar_app.h"

#include <QApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

#include "base/diagnostics.h"
#include "base/version.h"
#include "engine/measurement_log.h"
#include "engine/history.h"
#include "engine/measurements.h"
#include "engine/panel_engine.h"
#include "engine/recorder.h"
#include "app/file_dialogs.h"
#include "app/panel_settings.h"
#include "app/qt_text.h"
#include "formats/held_readers.h"
#include "formats/screen_capture.h"
#include "app/stop_signals.h"
#include "app/vistar_dlg.h"
#include "link/session/replay.h"
#include "link/usb_transport.h"
#include "remote/remote_control.h"
#include "sim/emulator.h"

namespace vr {
namespace {

// The command line's bound, else the setting's, else the defaults; a
// setting that does not read as one is left for the defaults.
HistoryBound history_bound(const Options& options, const PanelSettings& settings) {
  if (options.history) return *options.history;
  const QString stored = settings.history();
  if (stored.isEmpty()) return {};
  const Result<HistoryBound> bound = parse_history_bound(stored.toStdString());
  return bound ? *bound : HistoryBound{};
}

// The run's other files, which no recording of it may write over.
std::vector<ProtectedFile> record_keep(const Options& o) {
  std::vector<ProtectedFile> keep;
  if (!o.replay.empty()) keep.push_back({o.replay, "the capture being replayed"});
  if (!o.capture.empty()) keep.push_back({o.capture, "the capture file"});
  if (!o.log_measurements.empty()) keep.push_back({o.log_measurements, "the measurement log"});
  return keep;
}

// The files the measurement log must not be: the captures and the recording.
std::vector<ProtectedFile> log_keep(const Options& o) {
  std::vector<ProtectedFile> keep;
  if (!o.replay.empty()) keep.push_back({o.replay, "the capture being replayed"});
  if (!o.capture.empty()) keep.push_back({o.capture, "the capture file"});
  if (!o.record.empty()) keep.push_back({o.record, "the recording"});
  return keep;
}

// How often headless looks whether the replay has ended, and how long it
// then runs on: a render cycle and a recording's poll are 20 ms each.
constexpr int replay_check_ms = 20;
constexpr int replay_settle_ms = 60;

void say_log_end(const MeasurementLog& log) {
  say("measurement log ended: " + log.status().end() + "; " + log.summary());
}

}  // namespace

CvistarApp::CvistarApp(int& argc, char** argv, Options options)
    : options_(std::move(options)),
      qt_(options_.headless ? std::make_unique<QCoreApplication>(argc, argv)
                            : std::make_unique<QApplication>(argc, argv)) {
  QCoreApplication::setApplicationName(QStringLiteral("vistar"));
  QCoreApplication::setApplicationVersion(text_of(version_text()));
}

CvistarApp::~CvistarApp() = default;

bool CvistarApp::open_transport() {
  LinkIdentity identity;
  identity.process = static_cast<std::int64_t>(::getpid());
  if (options_.simulate) {
    identity.kind = LinkIdentity::Kind::emulated;
    auto instrument = std::make_unique<sim::EmulatedInstrument>(clock_);
    if (!options_.faults.empty()) instrument->schedule(sim::FaultPlan(options_.faults));
    device_ = std::move(instrument);
  } else if (!options_.replay.empty()) {
    CaptureReader reader;
    const auto warn = [](const std::string& w) { say("warning: " + w); };
    if (const Status opened = reader.open(options_.replay, warn); !opened.ok()) {
      say(opened.cause());
      return false;
    }
    replay_control_.speed.store(options_.replay_speed);
    auto replay = std::make_unique<ReplayTransport>(std::move(reader), clock_, &replay_control_, &link_);
    link_clock_ = &replay->link_clock();
    device_ = std::move(replay);
    identity.kind = LinkIdentity::Kind::replay;
    identity.file = options_.replay;
  } else {
    identity.kind = LinkIdentity::Kind::usb;
    // Each new reason for no link is said once on standard error; the
    // window shows the same text.
    auto usb = std::make_unique<UsbTransport>(
        options_.usb.value_or(UsbSelector{}), &link_.status,
        [](const std::string& message) { say(message); }, &link_.identity);
    if (usb->start_hotplug(waking_clock_)) usb_clock_ = &waking_clock_;
    device_ = std::move(usb);
  }
  // Before the link starts; the USB transport adds the device it opens.
  link_.identity.set(std::move(identity));
  transport_ = device_.get();

  if (!options_.capture.empty()) {
    // A capture that stops part way is said once, in the window and on
    // standard error, and never stops the link.
    capture_writer_.on_error([this](const std::string& message) {
      say("capture stopped: " + message);
      link_.status.set(LinkCause::capture_failed, "capture stopped: " + message);
    });
    if (capture_writer_.open(options_.capture, options_.replay)) {
      // A capture of a replay keeps the replayed session's timeline, at any speed.
      Clock& stamps = link_clock_ != nullptr ? *link_clock_ : clock_;
      capture_ = std::make_unique<CaptureTransport>(*device_, stamps, capture_writer_, wall_clock_us());
      transport_ = capture_.get();
    } else if (capture_writer_.refused()) {
      // Another session's file: starting would leave the user believing
      // this one is recorded.
      say(capture_writer_.error());
      return false;
    } else {
      // Asked for and not made: as with --record, running on would leave
      // the user believing the session is captured.
      say("no capture: " + capture_writer_.error());
      return false;
    }
  }
  return true;
}

int CvistarApp::run(CvistarDlg* panel, Recording* recording, MeasurementLog* log) {
  engine_->start();
  measurements_->start();
  // The server answers for as long as the panel, or the event loop, runs.
  RemoteControl remote(current_, link_, screen_, measurements_.get());
  const bool ok = options_.scpi.empty() || remote.start(options_.scpi, std::chrono::seconds(options_.scpi_idle_timeout_s),
                                                         options_.scpi_allow);
  if (ok && !options_.scpi.empty() && options_.scpi_publish) remote.publish();
  if (ok) {
    // A signal and --exit-after end the run as "Exit" does.
    QObject* context = panel != nullptr ? static_cast<QObject*>(panel) : qt_.get();
    const auto close = [panel] {
      if (panel != nullptr) panel->close_from_outside();
      else QCoreApplication::quit();
    };
    StopSignals stop(this);
    connect(&stop, &StopSignals::stop_requested, context, close);
    if (options_.exit_after_ms)
      QTimer::singleShot(static_cast<int>(*options_.exit_after_ms), Qt::PreciseTimer, context, close);
    // Headless, a replay that has ended has nothing more to show, so a
    // script can wait for the program; the server, when one serves, goes
    // on answering. The last record first gets a render cycle and a
    // recording poll.
    QTimer replay_end;
    if (panel == nullptr && replaying() && options_.scpi.empty()) {
      connect(&replay_end, &QTimer::timeout, context, [this, &replay_end, context, close] {
        if (!replay_control_.ended.load()) return;
        replay_end.stop();
        say("replay ended: " + options_.replay);
        QTimer::singleShot(replay_settle_ms, Qt::PreciseTimer, context, close);
      });
      replay_end.start(replay_check_ms);
    }
    if (panel != nullptr) {
      panel->exec();
      // The window is gone at once; the process ends when the threads have:
      // the link may be inside a transfer of up to a second.
      QCoreApplication::processEvents();
    } else {
      QCoreApplication::exec();
    }
  }
  if (recording != nullptr) {
    recording->request_stop();
    recording->join();
    const RecordingStatus& st = recording->status();
    say("recording ended: " + st.end() + "; " + recording->summary());
  }
  if (log != nullptr && log->status().running.load()) {
    log->stop();
    say_log_end(*log);
  }
  measurements_->request_stop();
  measurements_->join();
  engine_->request_stop();
  engine_->join();
  capture_writer_.close();
  if (!ok) return 1;
  return save_on_exit();
}

int CvistarApp::init_instance() {
  if (!options_.open_file.empty())
    if (const int status = open_given_file(); status >= 0) return status;
  if (!options_.save_on_exit.empty()) {
    const std::string problem = save_folder_problem(options_.save_on_exit);
    if (!problem.empty()) {
      say("--save-on-exit " + options_.save_on_exit + ": " + problem);
      return 1;
    }
  }
  // The capture empties its file when it opens: a recording that is that
  // file is refused first, while both are intact.
  if (!options_.record.empty())
    if (const Status kept = refuse_protected(options_.record, record_keep(options_), record_words); !kept.ok()) {
      say("cannot record: " + kept.cause());
      return 1;
    }
  if (!options_.log_measurements.empty())
    if (const Status kept = refuse_protected(options_.log_measurements, log_keep(options_), log_words); !kept.ok()) {
      say("cannot log measurements: " + kept.cause());
      return 1;
    }
  if (!open_transport()) return 1;
  if (!options_.headless) {
    settings_ = std::make_unique<PanelSettings>();
    if (const HistoryBound bound = history_bound(options_, *settings_); bound.seconds != 0 && bound.bytes != 0)
      history_ = std::make_unique<SessionHistory>(HistoryLimits{bound.seconds, bound.bytes});
  }
  make_engine();
  measurements_ = std::make_unique<LiveMeasurements>(current_, link_.records, clock_);

  // Started before the threads: a file it cannot make or must not touch
  // ends the program before anything runs. After the capture has opened,
  // so that a new capture file is known by its inode too.
  std::unique_ptr<Recording> recording;
  if (!options_.record.empty()) {
    RecordTarget target{options_.record, options_.record_replace, record_keep(options_),
                        "--record-replace replaces it"};
    recording = std::make_unique<Recording>(current_, link_.records, clock_, std::move(target),
                                            RecordLimits{options_.record_max_bytes, options_.record_max_seconds});
    if (const Status started = recording->start(); !started.ok()) {
      say("cannot record: " + started.cause());
      return 1;
    }
  }
  // After the recording, so that a new recording file is known by its inode too.
  std::shared_ptr<MeasurementLog> log;
  if (!options_.log_measurements.empty()) {
    RecordTarget target{options_.log_measurements, options_.log_replace, log_keep(options_),
                        "--log-replace replaces it"};
    Result<std::shared_ptr<MeasurementLog>> started =
        MeasurementLog::start(target, RecordLimits{options_.log_max_bytes, options_.log_max_seconds}, clock_.now_ms());
    if (!started) {
      say("cannot log measurements: " + started.cause());
      return 1;
    }
    log = std::move(*started);
    measurements_->attach(log);
  }
  if (options_.headless) {
    // A limit or a full disk is said when it ends the log; the window tells it instead.
    if (log) log->on_end([weak = std::weak_ptr<MeasurementLog>(log)](const std::string&) {
      if (const auto l = weak.lock()) say_log_end(*l);
    });
    return run(nullptr, recording.get(), log.get());
  }

  CvistarDlg panel(screen_, link_, &current_);
  // The window shows the recording and ends it when it closes.
  if (recording) panel.adopt_recording(std::move(recording));
  panel.set_measurement_log_source(measurements_.get());
  panel.set_log_keep(log_keep(options_));
  if (log) panel.adopt_measurement_log(std::move(log));
  panel.set_settings(settings_.get());  // outlives the window, which writes it when it closes
  panel.set_history(history_.get());
  panel.set_measurements(measurements_.get());
  panel.set_record_keep(record_keep(options_));
  if (replaying()) panel.set_replay_control(&replay_control_, QString::fromStdString(options_.replay));
  if (!reviewed_.records.empty()) review(panel, std::move(reviewed_), QString::fromStdString(options_.open_file));
  connect(&panel, &CvistarDlg::open_requested, this, [this, &panel](const QString& path) { open_from_window(panel, path); });
  // However the window closes, the threads are asked to stop at once;
  // run() joins them once it has gone.
  connect(&panel, &CvistarDlg::closing, this, [this] { engine_->request_stop(); });
  return run(&panel, nullptr, nullptr);
}

int CvistarApp::open_given_file() {
  const std::string& path = options_.open_file;
  const Result<FileKind> kind = what_file(path);
  if (!kind) {
    say(kind.cause());
    return 1;
  }
  if (*kind == FileKind::capture) {
    if (options_.usb || options_.simulate || !options_.replay.empty()) {
      say(path + ": a capture, which chooses the instrument as --replay does: give it, --usb, --simulate or "
                 "--replay, one of them");
      return 2;
    }
    options_.replay = path;
    return -1;
  }
  if (options_.replay_speed_given) {
    say(path + ": --replay-speed sets the pace of a capture's replay, and this file is not a capture");
    return 2;
  }
  Result<HeldFile> held = read_held_file(path);
  if (!held) {
    say(held.cause());
    return 1;
  }
  if (options_.headless) {
    // For a script that checks a file: one line, and nothing runs.
    for (const std::string& w : held->warnings) say("warning: " + w);
    std::fputs((held_file_summary(*held) + '\n').c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  reviewed_ = std::move(*held);
  return -1;
}

void CvistarApp::review(CvistarDlg& panel, HeldFile file, const QString& name) {
  for (const std::string& w : file.warnings) say("warning: " + w);
  // The history holds the file's records from here on; no second copy.
  if (history_) history_->load(file);
  reviewed_ = {};
  panel.show_review(name);
}

Status CvistarApp::replay_instead(const std::string& path) {
  CaptureReader reader;
  const auto warn = [](const std::string& w) { say("warning: " + w); };
  if (Status opened = reader.open(path, warn); !opened.ok()) return opened;
  // As closing does: both threads end before what they use is replaced.
  engine_->request_stop();
  engine_->join();
  current_.set(nullptr);
  engine_.reset();
  if (capture_) {
    // The capture was of the instrument; a replay is not what it records.
    capture_.reset();
    capture_writer_.close();
    say("capture ended: the instrument is replaced by the replay of " + path);
  }
  replay_control_.paused.store(false);
  replay_control_.seek_to_ms.store(-1);
  replay_control_.position_ms.store(0);
  replay_control_.length_ms.store(0);
  replay_control_.ended.store(false);
  auto replay = std::make_unique<ReplayTransport>(std::move(reader), clock_, &replay_control_, &link_);
  link_clock_ = &replay->link_clock();
  device_ = std::move(replay);
  LinkIdentity identity;
  identity.kind = LinkIdentity::Kind::replay;
  identity.file = path;
  identity.process = static_cast<std::int64_t>(::getpid());
  link_.identity.set(std::move(identity));
  transport_ = device_.get();
  usb_clock_ = &clock_;
  link_.stop_requested.store(false);
  // The history starts again with the replay: what it held was another session's.
  if (history_) history_->clear();
  make_engine();
  engine_->start();
  options_.replay = path;
  return {};
}

void CvistarApp::make_engine() {
  // The render thread on the plain clock; the link on the replay's, or on
  // the one a USB arrival wakes.
  engine_ = std::make_unique<PanelEngine>(screen_, link_, *transport_, clock_, history_.get(),
                                         link_clock_ != nullptr ? link_clock_ : usb_clock_);
  current_.set(engine_.get());
}

void CvistarApp::open_from_window(CvistarDlg& panel, const QString& name) {
  const std::string path = name.toStdString();
  const Result<FileKind> kind = what_file(path);
  Status failed = kind.status();
  if (kind && *kind == FileKind::capture) {
    failed = replay_instead(path);
    if (failed.ok()) {
      panel.set_replay_control(&replay_control_, name);
      panel.set_record_keep(record_keep(options_));
      panel.set_log_keep(log_keep(options_));
      return;
    }
  } else if (kind) {
    Result<HeldFile> held = read_held_file(path);
    if (held) {
      review(panel, std::move(*held), name);
      return;
    }
    failed = held.status();
  }
  say(failed.cause());
  show_failure(&panel, "Open failed:\n" + failed.cause());
}

int CvistarApp::save_on_exit() {
  if (!options_.save_on_exit.empty()) {
    const Status saved = save_screen(screen_, options_.save_on_exit);
    if (!saved.ok()) {
      say(saved.cause());
      return 1;
    }
  }
  return 0;
}

}  // namespace vr
