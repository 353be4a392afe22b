// The workspace's settings header declares its own EmulatorModel enum, as does
// the link's identity header; the rename keeps both usable in one file.
#pragma once

#include "ide/link/identity.h"
#define EmulatorModel WorkspaceEmulatorModel
#include "ide/workspace/environment.h"
#undef EmulatorModel
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
