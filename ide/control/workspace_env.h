// The settings, project and installation records the control layer works on.
#pragma once

#include "ide/link/identity.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"
