// The programming dialogs' services over the debug session's start-up code.
#pragma once

#include <string>

#include "ide/programming/prog_common.h"
#include "ide/session/startup.h"
#include "ide/workspace/project.h"

namespace tarvik {

class SessionProgrammingServices : public ProgrammingServices {
 public:
  // project may be null (no open project); downloaded is the IDE's
  // "program downloaded" flag.
  SessionProgrammingServices(Startup& startup, EmulatorLink& link, ProjectSettings* project,
                             bool& downloaded)
      : startup_(startup), link_(link), project_(project), downloaded_(downloaded) {}

  Status DetectEmulator() override;
  Status PrepareSystemFiles() override { return stepStatus(startup_.PrepareSystemFiles()); }
  Status DownloadImage(const std::string& path, int kind, int clockKHz) override;
  Status DownloadEid(const std::string& version) override { return stepStatus(startup_.DownloadEid(version)); }
  std::string LoadedFamily() override { return startup_.settings.family; }
  void PodFamilyChanged(const std::string& family) override;
  std::string EidVersion() override;
  bool ProgramDownloaded() override { return downloaded_; }
  void SetProgramDownloaded(bool on) override { downloaded_ = on; }

 private:
  // The start-up tells only whether a step worked (its messages said why):
  // a failure is the link's loss when the emulator is gone, else no answer.
  Status stepStatus(bool worked) const;

  Startup& startup_;
  EmulatorLink& link_;
  ProjectSettings* project_;
  bool& downloaded_;
};

}  // namespace tarvik
