// "Dorn FW update" as other windows open it, without the dialog's class: the
// dialog modally. The caller has ended any debug session and closed the link;
// the dialog opens it and closes it again.
#pragma once

#include <string>

class QWidget;

namespace tarvik {

class EmulatorLink;
class Prompts;

// caption: the window's title when given, else the dialog's own.
void ShowFirmwareUpdate(EmulatorLink& link, Prompts& prompts, const std::string& systemDir, QWidget* parent,
                        const std::string& caption = {});

}  // namespace tarvik
