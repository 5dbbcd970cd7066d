// The engine every reader holds (the window, the cursors, the recording,
// the measurements, the server): it forwards to the engine of the moment,
// so that "Open..." can replace the engine by one over a replay while the
// readers go on. The swap and each copy take one short lock; the copy
// takes the engine's mirror lock inside it, never the other way round.
#pragma once

#include <mutex>

#include "engine/engine_view.h"

namespace vr {

class CurrentEngine final : public EngineView {
 public:
  // `engine` may be null: the readers then get no copy until the next is set.
  void set(EngineView* engine) {
    std::lock_guard<std::mutex> guard(lock_);
    engine_ = engine;
  }
  bool snapshot(Mirror& out) override {
    std::lock_guard<std::mutex> guard(lock_);
    return engine_ != nullptr && engine_->snapshot(out);
  }
  bool spectrum(SpectrumCopy& out) override {
    std::lock_guard<std::mutex> guard(lock_);
    return engine_ != nullptr && engine_->spectrum(out);
  }

 private:
  std::mutex lock_;
  EngineView* engine_ = nullptr;
};

}  // namespace vr
