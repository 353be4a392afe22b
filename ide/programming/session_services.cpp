#include "ide/programming/session_services.h"

#include "ide/workspace/sysversions.h"

namespace tarvik {

Status SessionProgrammingServices::stepStatus(bool worked) const {
  if (worked) return Status::Ok();
  if (link_.deviceRemoved()) return Status::Error(LinkError::DeviceRemoved);
  if (link_.portHungUp()) return Status::Error(LinkError::PortHungUp);
  if (!link_.portOpen()) return Status::Error(LinkError::PortClosed);
  return Status::Error(LinkError::NoAnswer);
}

Status SessionProgrammingServices::DetectEmulator() {
  const int found = startup_.DetectEmulator();
  if (found == kDetectOtherModel)
    return Status::Error(LinkError::Refused, std::string(EmulatorLink::kWrongAnswer));
  return stepStatus(found == kDetectOk);
}

Status SessionProgrammingServices::DownloadImage(const std::string& path, int kind, int clockKHz) {
  // The programmer's image loads with the clock asked for; the session's own
  // setting comes back afterwards.
  const int kept = startup_.settings.clockKHz;
  startup_.settings.clockKHz = clockKHz;
  const bool ok = startup_.DownloadImage(path, kind);
  startup_.settings.clockKHz = kept;
  return stepStatus(ok);
}

void SessionProgrammingServices::PodFamilyChanged(const std::string& family) {
  startup_.settings.family = family;
  if (!project_) return;
  project_->family = family;
  // The prefixes the start-up knows (device description or the emulator's
  // answer) name the pod's files before the family-based names do.
  SystemFilePrefixes prefixes{startup_.eosPrefix(), startup_.eidPrefix()};
  DetermineSystemVersions(link_.model(), startup_.settings.systemDir, *project_, prefixes);
  startup_.settings.eosVer = project_->eosVer;
  startup_.settings.eidVer = project_->eidVer;
}

std::string SessionProgrammingServices::EidVersion() {
  if (project_ && !project_->eidVer.empty()) return project_->eidVer;
  return startup_.settings.eidVer;
}

}  // namespace tarvik
