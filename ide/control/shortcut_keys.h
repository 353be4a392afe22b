// Stored shortcut values (virtual-key codes with modifier bits) as Qt keys.
#pragma once

#include <QKeySequence>
#include <QString>
#include <cstdint>

namespace tarvik {

QKeySequence ToKeySequence(std::int32_t encoded);
// 0 for an empty sequence or a key the stored encoding cannot express.
std::int32_t FromKeySequence(const QKeySequence& seq);
// The platform's display text ("Ctrl+F2"); "None" for 0.
QString ShortcutDisplayText(std::int32_t encoded);

}  // namespace tarvik
