#pragma once
// The dialogs' windows: classes, the dialog procedure, and the three
// non-modal dialogs built from the portable geometry. UI thread only.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "client/shell.h"
#include "proto/records.h"

namespace vorlek {

// Procedures of the banner (remote help) and the snip overlay; their units
// set them before the main window is created.
extern WNDPROC bannerProc;
extern WNDPROC snipProc;

// "VorlekDlg", "VorlekBanner", "VorlekSnip".
void registerDialogs();

// Drops the request (bringing the open one to the front) while an input or
// pick dialog is open.
void inputDialog(const std::string& title, const std::string& label, const std::string& initial,
                 const std::string& yes, std::function<void(bool ok, const std::string& text)> done);
// Shown without activation in the bottom-right corner, above the cards
// already open; an urgent card is not flashed.
dialogID threeWayCard(const std::string& title, const std::string& body, const std::string& yes,
                      const std::string& other, const std::string& no, bool urgent,
                      std::function<void(cardAnswer)> done);
dialogID choiceCard(const std::string& title, const std::string& body, const std::string& yes,
                    const std::string& no, bool urgent, std::function<void(bool ok)> done);
// Called back only on confirmation, with the trimmed name and the ticked ids.
void pickDialog(const std::string& title, const std::string& label, bool withName, const std::vector<User>& people,
                const std::string& yes,
                std::function<void(const std::string& name, const std::vector<std::string>& ids)> done);
// Withdraws a dialog without calling back.
void closeDialog(dialogID id);

// The open input or pick dialog, for the message loop's dialog keys.
HWND activeDialog();

}  // namespace vorlek
