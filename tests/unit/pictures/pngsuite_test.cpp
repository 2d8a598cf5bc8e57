// Peer data: every PngSuite image through the whole decoder and the
// thumbnail decoder. The corrupt x*.png files must be refused without a
// crash; every other one decodes to the size its header gives and scales.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "client/imagedecode.h"
#include "client/thumbdecode.h"
#include "tests/support/testdata.h"

namespace vorlek::testing {
namespace {

TEST(PngSuite, CorruptRefusedValidDecoded) {
    namespace fs = std::filesystem;
    VORLEK_TESTDATA(dir, "pngsuite");
    int valid = 0, corrupt = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".png") continue;
        const std::string name = e.path().filename().string();
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto img = decodeImage(data.data(), data.size());
        const thumbDecode t = decodeThumb(data.data(), data.size(), 17, 9);
        if (name[0] == 'x') {
            EXPECT_FALSE(img) << name;
            EXPECT_NE(t.r, thumbDecode::ok) << name;
            ++corrupt;
            continue;
        }
        ASSERT_TRUE(img) << name;
        EXPECT_EQ(t.r, thumbDecode::ok) << name;
        EXPECT_EQ(t.pix.size(), 17u * 9 * 4) << name;
        ASSERT_GE(data.size(), 24u);
        const int w = data[16] << 24 | data[17] << 16 | data[18] << 8 | data[19];
        const int h = data[20] << 24 | data[21] << 16 | data[22] << 8 | data[23];
        EXPECT_EQ(img->w, w) << name;
        EXPECT_EQ(img->h, h) << name;
        EXPECT_EQ(scaleBGRA(*img, 17, 9).size(), 17u * 9 * 4) << name;
        ++valid;
    }
    EXPECT_EQ(corrupt, 14);
    EXPECT_GE(valid, 150);
}

}  // namespace
}  // namespace vorlek::testing
