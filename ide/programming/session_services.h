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

  int DetectEmulator() override { return startup_.DetectEmulator(); }
  bool PrepareSystemFiles() override { return startup_.PrepareSystemFiles(); }
  bool DownloadImage(const std::string& path, int kind, int clockKHz) override;
  bool DownloadEid(const std::string& version) override { return startup_.DownloadEid(version); }
  std::string LoadedFamily() override { return startup_.settings.family; }
  void PodFamilyChanged(const std::string& family) override;
  std::string EidVersion() override;
  bool ProgramDownloaded() override { return downloaded_; }
  void SetProgramDownloaded(bool on) override { downloaded_ = on; }

 private:
  Startup& startup_;
  EmulatorLink& link_;
  ProjectSettings* project_;
  bool& downloaded_;
};

}  // namespace tarvik
