#include "client/shell.h"

namespace vorlek {

shellFns shell;

}  // namespace vorlek
