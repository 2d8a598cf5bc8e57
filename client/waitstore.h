#pragma once
// What is waiting to go out, on the disk so that it outlives the program:
// in appDir, "waiting/<key>.json" per item (a picture's body beside it as
// "waiting/<key>.pic") and "drafts.json" with every room's composer text.
// Each file is written as config.json is (replaceFile): a power cut leaves
// the old file or the new one.
#include <map>
#include <string>
#include <vector>

#include "client/outbox.h"
#include "stream/stream.h"

namespace vorlek {

// The item's file is whole in place when this answers true (a picture's
// body must have been kept before): it outlives the program from then on,
// and a power cut once a worker thread has flushed it, a moment later
// (flushKept waits for that). Any thread; the UI thread calls it.
bool keepItem(const waitingItem& it);
// Removes an item's files (what is left of a cut write goes at the next load).
void forgetItem(const std::string& key);
// A picture's encoded body, flushed; any thread (the picture task).
bool keepPicture(const std::string& key, const Bytes& body);
// The body kept for key; empty when there is none.
Bytes keptPicture(const std::string& key);
// Start-up, before any item is kept: the items on the disk in their order.
// A picture item without its body, a file that does not decode, and the
// left-overs of writes cut short are removed.
std::vector<waitingItem> loadItems();

// Composer texts by room ("" the common room), blank ones left out. Written
// on the worker thread (the UI thread calls this at each change): the
// newest texts asked are the ones written.
void keepDrafts(const std::map<std::string, std::string>& texts);
// Waits until the items and drafts kept before are flushed to the disk.
void flushKept();
std::map<std::string, std::string> loadDrafts();

// An item's file text and back (tests).
std::string encodeItem(const waitingItem& it);
bool decodeItem(const std::string& text, waitingItem& it);

}  // namespace vorlek
