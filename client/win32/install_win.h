#pragma once
// Installation, autostart, self-update and uninstall on Windows.
namespace vorlek {

// Installs the platform under the portable install unit and its start-up and
// session hooks (uninstall, repairSwap, ensureInstalled, maybeUpdate,
// applyUpdate).
// Start-up, before vorlekMain.
void installLifecycle();

}  // namespace vorlek
