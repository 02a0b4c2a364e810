// SPDX-License-Identifier: MIT
#pragma once
// An in-memory backend with the main dialog's controls in their template states.

#include "MemoryBackend.h"

void DefineMainDialogControls(CMemoryBackend& backend);
