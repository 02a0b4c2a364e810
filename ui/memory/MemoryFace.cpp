// SPDX-License-Identifier: MIT
#include "MemoryFace.h"
#include "DialogTemplate.h"

// Replays the kMainControls template table into the backend, one DefineControl call per entry.
void DefineMainDialogControls(CMemoryBackend& backend)
{
    for (const ControlTemplate& c : kMainControls)
        backend.DefineControl(c.id, c.enabled, c.visible, c.text);
}
