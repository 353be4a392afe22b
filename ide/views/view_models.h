// The eight debug views' models over one context, as one set: the IDE's
// windows and korrun's console views are both drawn from it.
#pragma once

#include "ide/views/disasm_view.h"
#include "ide/views/history_view.h"
#include "ide/views/memory_view.h"
#include "ide/views/register_views.h"
#include "ide/views/view_set.h"
#include "ide/views/watch_view.h"

namespace tarvik {

struct ViewModels {
  explicit ViewModels(ViewContext& ctx);
  ViewModels(const ViewModels&) = delete;
  ViewModels& operator=(const ViewModels&) = delete;

  WatchViewModel watch;
  RegisterViewModel working, system, control;
  StackViewModel stack;
  MemoryView memory;
  DisasmViewModel disasm;
  HistoryViewModel history;

  DebugViewModel* model(ViewKind kind);
  // The working, system or control registers' model (another kind: control).
  RegisterViewModel& registers(ViewKind kind);
  // Registers every model with the set.
  void RegisterAll(ViewSet& set);
};

}  // namespace tarvik
