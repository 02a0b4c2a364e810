#pragma once
// The UPS's in-application programmer, as the tool expects it to behave.
// (Placeholder; the simulator work fills it in.)
