/*
 * Builds each debug view's model over one shared context and hands them out by kind. model() gives
 * the generic pointer, registers() picks one of the three register models, and RegisterAll() gives
 * every model to a view set.
 */
#include "ide/views/view_models.h"

namespace tarvik {

ViewModels::ViewModels(ViewContext& ctx)
    : watch(ctx),
      working(ctx, ViewKind::Working),
      system(ctx, ViewKind::System),
      control(ctx, ViewKind::Control),
      stack(ctx),
      memory(ctx),
      disasm(ctx),
      history(ctx) {}

DebugViewModel* ViewModels::model(ViewKind kind) {
  switch (kind) {
    case ViewKind::Watch: return &watch;
    case ViewKind::Working: return &working;
    case ViewKind::System: return &system;
    case ViewKind::Control: return &control;
    case ViewKind::Stack: return &stack;
    case ViewKind::Memory: return &memory;
    case ViewKind::Disasm: return &disasm;
    case ViewKind::History: return &history;
  }
  // Reached only for a value outside the enumerators. ViewSet::Register ignores the null it
  // receives.
  return nullptr;
}

RegisterViewModel& ViewModels::registers(ViewKind kind) {
  return kind == ViewKind::Working ? working : kind == ViewKind::System ? system : control;
}

void ViewModels::RegisterAll(ViewSet& set) {
  for (int k = 0; k < kViewKinds; ++k) set.Register(model(static_cast<ViewKind>(k)));
}

}  // namespace tarvik
