// What the window, the cursors, the recordings and the remote commands read
// of the running engine: copies taken under the engine's locks, so any
// thread may ask while the engine's threads run.
#pragma once

namespace vr {

struct Mirror;
struct SpectrumCopy;

class EngineView {
 public:
  virtual ~EngineView() = default;
  // Copies the mirrored instrument (settings and records) as the link last
  // decoded it, under the mirror's lock; false when there is none.
  virtual bool snapshot(Mirror&) = 0;
  // Copies the spectrum the render thread drew last; false when there is
  // none to give.
  virtual bool spectrum(SpectrumCopy&) { return false; }
};

}  // namespace vr
