#include "client/relay.h"

// Placeholder until the WebSocket client lands: the relay cannot be reached.
namespace vorlek {

std::pair<std::unique_ptr<Stream>, Error> dialRelay(const std::string&) {
    return {nullptr,
            netErr("block",
                   "Impossible de joindre le relais internet. Pare-feu ou antivirus qui bloque Vorlek, ou pas d'internet.")};
}

void lanProbe(Stream*, std::shared_ptr<stopSignal>) {}

}  // namespace vorlek
