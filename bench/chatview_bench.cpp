// The transcript benchmark natively: text measured by the recording canvas
// of the tests (fixed metrics), painting timed for its own work on a canvas
// that draws nothing. The figures and their goals: bench/chatview_bench.h.
#include "bench/chatview_bench.h"
#include "tests/support/recording_canvas.h"

int main() {
    vorlek::test::RecordingCanvas canvas;
    vorlek::bench::nullCanvas painter;
    vorlek::bench::runChatBench(canvas, painter, "the recording canvas");
    return 0;
}
