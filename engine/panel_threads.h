// The window's engine while it still starts and stops the threads itself.
#pragma once

#include "engine/engine_threads.h"
#include "engine/engine_view.h"

namespace vr {

class PanelThreads : public EngineThreads, public EngineView {
 public:
  bool snapshot(Mirror&) override { return false; }
};

}  // namespace vr
