#pragma once
// Every seam of the program filled in one place, so that Vorlek.exe and its
// test builds cannot drift apart: a slot left unset is a feature that silently
// does nothing.
namespace vorlek {

// Start-up, before vorlekMain: the session's handlers, remote help, the
// system roots for the relay, installation, autostart, update and uninstall.
void installAll();

}  // namespace vorlek
