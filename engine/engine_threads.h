// The engine's worker threads: the render thread (it draws the screen into
// the layer slots) and the link thread (it polls the instrument). Only the
// application object starts and ends them, whatever the mode; they end
// before what they use goes away.
#pragma once

namespace vr {

class EngineThreads {
 public:
  virtual ~EngineThreads() = default;
  // The render thread first, so the screen is drawn even with no
  // instrument, then the link thread.
  virtual void start() = 0;
  // Asks both to end after their current step; returns at once.
  virtual void request_stop() = 0;
  // Waits until both have ended.
  virtual void join() = 0;
};

}  // namespace vr
