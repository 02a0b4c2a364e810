// SPDX-License-Identifier: MIT
#include "MemoryFace.h"
#include "res/DialogTemplate.h"

void DefineMainDialogControls(CMemoryBackend& backend)
{
    for (const ControlTemplate& c : kMainControls)
        backend.DefineControl(c.id, c.enabled, c.visible, c.text);
}
