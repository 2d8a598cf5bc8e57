#pragma once
namespace vorlek {
// Installs the frame timing hooks when VORLEK_RC_TRACE names a file.
void installFrameTrace();
}  // namespace vorlek
