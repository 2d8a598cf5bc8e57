#pragma once
// The sidebar, the room header and the group menu in the main window.

namespace vorlek {

// Gives the main window the sidebar's and header's painting, hit rows,
// clicks and the group menu.
void installSidebar();

}  // namespace vorlek
