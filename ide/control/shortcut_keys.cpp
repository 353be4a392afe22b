/*
 * Converts the stored shortcut encoding (a virtual-key code in the low 16 bits plus Shift, Ctrl
 * and Alt bits) to and from Qt key sequences, and makes display text from it. The two local
 * helpers map key codes in each direction: letters and digits have the same value on both sides, F
 * keys are an offset from F1, and the other keys are looked up in kKeys. Either helper returns 0
 * for a key with no counterpart, and the public functions treat 0 as no shortcut.
 */
#include "ide/control/shortcut_keys.h"

#include <array>
#include <utility>

#include "ide/control/shortcuts.h"

namespace tarvik {

namespace {
// Virtual-key codes whose Qt key differs from the code itself.
const std::array<std::pair<int, int>, 15> kKeys = {{
    {vk::Back, Qt::Key_Backspace},
    {vk::Tab, Qt::Key_Tab},
    {vk::Return, Qt::Key_Return},
    {vk::Escape, Qt::Key_Escape},
    {vk::Space, Qt::Key_Space},
    {vk::Prior, Qt::Key_PageUp},
    {vk::Next, Qt::Key_PageDown},
    {vk::End, Qt::Key_End},
    {vk::Home, Qt::Key_Home},
    {vk::Left, Qt::Key_Left},
    {vk::Up, Qt::Key_Up},
    {vk::Right, Qt::Key_Right},
    {vk::Down, Qt::Key_Down},
    {vk::Insert, Qt::Key_Insert},
    {vk::Delete, Qt::Key_Delete},
}};

int qtKeyOf(int code) {
  if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return code;
  // Covers F1 to F24: for example F1 + 4 becomes Qt::Key_F1 + 4, which is F5.
  if (code >= vk::F1 && code < vk::F1 + 24) return Qt::Key_F1 + (code - vk::F1);
  for (auto [v, q] : kKeys)
    if (v == code) return q;
  return 0;
}

int codeOfQtKey(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return vk::F1 + (key - Qt::Key_F1);
  // The keypad Enter has no code of its own in the encoding, so it is stored as the main Return
  // key.
  if (key == Qt::Key_Enter) return vk::Return;
  for (auto [v, q] : kKeys)
    if (q == key) return v;
  return 0;
}
}  // namespace

QKeySequence ToKeySequence(std::int32_t encoded) {
  int key = qtKeyOf(encoded & 0xFFFF);
  // A stored key outside the mapped ranges gives an empty sequence, just as 0 does.
  if (encoded == 0 || key == 0) return {};
  Qt::KeyboardModifiers m;
  if (encoded & kShortcutShift) m |= Qt::ShiftModifier;
  if (encoded & kShortcutCtrl) m |= Qt::ControlModifier;
  if (encoded & kShortcutAlt) m |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(m, static_cast<Qt::Key>(key)));
}

std::int32_t FromKeySequence(const QKeySequence& seq) {
  // Only one-chord sequences fit the encoding, and modifiers other than Shift, Ctrl and Alt are
  // dropped.
  if (seq.isEmpty() || seq.count() != 1) return 0;
  QKeyCombination c = seq[0];
  int code = codeOfQtKey(c.key());
  if (code == 0) return 0;
  std::int32_t v = code;
  if (c.keyboardModifiers() & Qt::ShiftModifier) v |= kShortcutShift;
  if (c.keyboardModifiers() & Qt::ControlModifier) v |= kShortcutCtrl;
  if (c.keyboardModifiers() & Qt::AltModifier) v |= kShortcutAlt;
  return v;
}

QString ShortcutDisplayText(std::int32_t encoded) {
  if (encoded == 0) return QStringLiteral("None");
  QKeySequence s = ToKeySequence(encoded);
  // Handles a key Qt cannot express, which ShortcutText then writes in its own form.
  if (s.isEmpty()) return QString::fromStdString(ShortcutText(encoded));
  return s.toString(QKeySequence::NativeText);
}

}  // namespace tarvik
