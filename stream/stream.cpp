/*
 * Fills a buffer of exactly n bytes by repeated reads, each asking only for the bytes still
 * missing.
 */
#include "stream/stream.h"

namespace vorlek {

Error readFull(Stream& s, uint8_t* buf, size_t n) {
    size_t have = 0;
    while (have < n) {
        size_t got = 0;
        Error e = s.read(buf + have, n - have, got);
        if (e) {
            // With n = 8, if 3 bytes arrive and then eof, the result is unexpectedEof; eof before
            // any byte stays eof.
            if (e.kind == ErrKind::eof && have > 0)
                return Error(ErrKind::unexpectedEof, "fin de flux inattendue");
            return e;
        }
        have += got;
    }
    return {};
}

}  // namespace vorlek
