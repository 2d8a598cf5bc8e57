#pragma once
// A progressive JPEG shown at 1/8 of its size needs one value per 8 × 8
// block, its DC coefficient, yet libjpeg keeps all 64 coefficients of every
// block until the last scan: six bytes a pixel at 4:4:4, a quarter of a
// gigabyte for a picture the home server accepts. dcStore takes the place of
// those arrays through libjpeg's memory manager (its methods are ours to
// replace) and keeps only the DC values: two bytes per block. Only DC scans
// may be decoded into it; the thumbnail decoder stops before any other.
// Internal to client/thumbdecode.cpp.
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include <memory>
#include <vector>

namespace vorlek {

class dcStore {
public:
    dcStore();
    ~dcStore();
    dcStore(const dcStore&) = delete;
    dcStore& operator=(const dcStore&) = delete;
    // Before jpeg_start_decompress: c's block arrays become this store's.
    // Uses c->client_data.
    void install(j_decompress_ptr c);

    struct array;  // one component's DC values and one access's blocks

private:
    static jvirt_barray_ptr request(j_common_ptr c, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                    JDIMENSION rows, JDIMENSION maxAccess);
    static void realize(j_common_ptr c);
    static JBLOCKARRAY access(j_common_ptr c, jvirt_barray_ptr p, JDIMENSION start, JDIMENSION n,
                              boolean writable);

    void (*realizeOthers_)(j_common_ptr) = nullptr;
    std::vector<std::unique_ptr<array>> arrays_;
};

}  // namespace vorlek
