#pragma once
// Which hook slots of the program are still empty: the shell functions, the
// transcript window's and the main window's, the start-up hooks, the
// session's handlers and the remote-help and dialog seams.
#include <string>
#include <vector>

namespace vorlek {

// "table.slot" for every slot that is not set, in table order.
std::vector<std::string> unsetSlots();

// When VORLEK_TEST_SLOTS names a file: once the main window exists (the
// first drain of the UI work queue), writes unsetSlots() there, one a line.
void installSlotCensus();

}  // namespace vorlek
