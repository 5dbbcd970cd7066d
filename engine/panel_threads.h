// The worker threads the front panel starts when it opens and ends before
// what they use goes away: the render thread (it draws the screen into the
// layer slots) and the link thread (it polls the instrument).
#pragma once

namespace vr {

struct Mirror;
struct SpectrumCopy;

class PanelThreads {
 public:
  virtual ~PanelThreads() = default;
  // The render thread first, so the screen is drawn even with no
  // instrument, then the link thread.
  virtual void start() = 0;
  // Asks both to end after their current step; returns at once.
  virtual void request_stop() = 0;
  // Waits until both have ended.
  virtual void join() = 0;
  // Copies the mirrored instrument (settings and records) as the link last
  // decoded it, under the mirror's lock; false when there is none.
  virtual bool snapshot(Mirror&) { return false; }
  // Copies the spectrum the render thread drew last; false when there is
  // none to give.
  virtual bool spectrum(SpectrumCopy&) { return false; }
};

}  // namespace vr
