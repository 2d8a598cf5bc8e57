#pragma once
// The one installer of every unit's platform seams and session handlers,
// shared by Vorlek.exe and its test build so that the two cannot drift.
namespace vorlek {

// Before vorlekMain: fills the shell functions, the start-up hooks and the
// session's handlers that do not need a window (the windows' own functions
// are installed as they are created).
void installSeams();

}  // namespace vorlek
