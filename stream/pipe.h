#pragma once
// In-memory byte pipe for tests: two connected Stream ends. Writes never
// block (the buffer is unbounded); reads block until data, close or deadline.
#include <memory>
#include <utility>

#include "stream/stream.h"

namespace vorlek {

std::pair<std::unique_ptr<Stream>, std::unique_ptr<Stream>> makePipe();

}  // namespace vorlek
