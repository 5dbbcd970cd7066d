/*
 * Answers SCPI instrument calls from the engine, link, screen and measurement objects it was
 * given. It holds only references and a pointer to them, so they must outlive it. Pictures are
 * composed from the screen store and then encoded, while the other calls each go to a single
 * object.
 */
#include "remote/engine_instrument.h"

#include "formats/screen_capture.h"

namespace vr {

void EngineInstrument::snapshot(Mirror& out) {
  // A failed snapshot yields a default Mirror, so the caller does not go on with what out held
  // before.
  if (!engine_.snapshot(out)) out = Mirror{};
}

std::int32_t EngineInstrument::connection() { return link_.connection_state.load(std::memory_order_relaxed); }

std::string EngineInstrument::link_cause() { return link_.status.snapshot().text; }

KeyPress EngineInstrument::press(std::uint8_t code) { return press_key(link_, code); }

std::optional<std::vector<std::uint8_t>> EngineInstrument::picture(scpi::Picture format) {
  ImageFormat f = ImageFormat::png;
  switch (format) {
    case scpi::Picture::png: f = ImageFormat::png; break;
    case scpi::Picture::bmp: f = ImageFormat::bmp; break;
    case scpi::Picture::gif: f = ImageFormat::gif; break;
    case scpi::Picture::jpeg: f = ImageFormat::jpeg; break;
  }
  return encode_picture(compose_picture(screen_, ColourColumn::screen), f);
}

std::optional<MeasurementsCopy> EngineInstrument::measurements() {
  if (measurements_ == nullptr) return std::nullopt;
  return measurements_->copy();
}

void EngineInstrument::reset_measurements() {
  if (measurements_ != nullptr) measurements_->reset();
}

}  // namespace vr
