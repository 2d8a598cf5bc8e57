#include "client/jpegdc.h"

// clang-format off
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cstring>

namespace vorlek {

struct dcStore::array {
    JDIMENSION perRow = 0, rows = 0, maxAccess = 0;
    std::vector<JCOEF> dc;          // rows × perRow
    std::vector<JCOEF> blocks;      // maxAccess rows of blocks handed out at a time, their AC left zero
    std::vector<JBLOCKROW> rowPtr;  // into blocks
    // The rows last handed out for writing: their DC values are taken back
    // at the next access.
    JDIMENSION pendingStart = 0, pendingRows = 0;

    void takeBack() {
        for (JDIMENSION r = 0; r < pendingRows; r++)
            for (JDIMENSION b = 0; b < perRow; b++) dc[size_t(pendingStart + r) * perRow + b] = rowPtr[r][b][0];
        pendingRows = 0;
    }
};

dcStore::dcStore() = default;
dcStore::~dcStore() = default;

namespace {
dcStore& storeOf(j_common_ptr c) {
    return *static_cast<dcStore*>(reinterpret_cast<j_decompress_ptr>(c)->client_data);
}
}  // namespace

void dcStore::install(j_decompress_ptr c) {
    c->client_data = this;
    realizeOthers_ = c->mem->realize_virt_arrays;
    c->mem->request_virt_barray = request;
    c->mem->realize_virt_arrays = realize;
    c->mem->access_virt_barray = access;
}

// These run inside libjpeg: nothing may be thrown through it, so a failed
// allocation becomes libjpeg's own out-of-memory error.
jvirt_barray_ptr dcStore::request(j_common_ptr c, int, boolean, JDIMENSION blocksPerRow, JDIMENSION rows,
                                  JDIMENSION maxAccess) {
    array* a = nullptr;
    try {
        auto made = std::make_unique<array>();
        made->perRow = blocksPerRow;
        made->rows = rows;
        made->maxAccess = maxAccess;
        a = made.get();
        storeOf(c).arrays_.push_back(std::move(made));
    } catch (...) {
        a = nullptr;
    }
    if (!a) ERREXIT1(c, JERR_OUT_OF_MEMORY, 10);
    return reinterpret_cast<jvirt_barray_ptr>(a);
}

void dcStore::realize(j_common_ptr c) {
    dcStore& s = storeOf(c);
    bool ok = true;
    try {
        for (auto& a : s.arrays_) {
            a->dc.assign(size_t(a->rows) * a->perRow, 0);
            a->blocks.assign(size_t(a->maxAccess) * a->perRow * DCTSIZE2, 0);
            a->rowPtr.resize(a->maxAccess);
            for (JDIMENSION r = 0; r < a->maxAccess; r++)
                a->rowPtr[r] = reinterpret_cast<JBLOCKROW>(a->blocks.data() + size_t(r) * a->perRow * DCTSIZE2);
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) ERREXIT1(c, JERR_OUT_OF_MEMORY, 11);
    if (s.realizeOthers_) s.realizeOthers_(c);
}

JBLOCKARRAY dcStore::access(j_common_ptr c, jvirt_barray_ptr p, JDIMENSION start, JDIMENSION n, boolean writable) {
    auto* a = reinterpret_cast<array*>(p);
    if (n > a->maxAccess || start > a->rows || n > a->rows - start) ERREXIT(c, JERR_BAD_VIRTUAL_ACCESS);
    a->takeBack();
    // Only DC scans are decoded here, so AC coefficients stay zero: the
    // blocks need only their DC values put back.
    for (JDIMENSION r = 0; r < n; r++)
        for (JDIMENSION b = 0; b < a->perRow; b++) a->rowPtr[r][b][0] = a->dc[size_t(start + r) * a->perRow + b];
    if (writable) {
        a->pendingStart = start;
        a->pendingRows = n;
    }
    return a->rowPtr.data();
}

}  // namespace vorlek
