// libFuzzer target for the index engine: the input is an index file image
// followed by a few control bytes.
//
// Layout of an input: the last byte c gives n = c % 16 control bytes, which
// stand right before it; everything in front of them is the file image (an
// input too short for its control bytes is all image). Each run writes the
// image to a file in a private directory, opens it, walks it from the first
// key (with a cap on the steps), searches for keys taken from the image,
// asks for the current key after each search, adds keys derived from the
// control bytes, walks again, closes it, and opens the result once more for
// a last walk: whatever the engine wrote must open and walk without harm.
//
// Set VANTREL_FUZZ_SEEDS to a directory to write the seed indexes there and
// exit instead of fuzzing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "tests/fuzz/fuzz_support.h"
#include "common/seam.h"
#include "index/ndx.h"

using namespace vantrel;
using namespace vantrel_fuzz;

namespace {

constexpr int WALK_CAP = 5000;  // ndx_next calls of one walk
constexpr int FINDS = 6;        // searches of one run

std::string index_path;  // the file each run writes and works on

void walk(NdxHandle* h) {
    uint8_t key[NDX_ITEM_MAX];
    uint32_t recno = 0;
    ndx_first(h);
    for (int i = 0; i < WALK_CAP; ++i) {
        int16_t s = ndx_next(h, key, &recno);
        if (s != DBC_OK && s != DBC_EMPTY_PAGE) break;
    }
    ndx_key(h, key, &recno);
}

// key_length bytes of the image from offset at (wrapping), or the byte b
// repeated when the image is empty.
void key_from(const uint8_t* image, size_t n, size_t at, uint8_t b, uint8_t* key, int key_length) {
    for (int k = 0; k < key_length; ++k) key[k] = n ? image[(at + static_cast<size_t>(k)) % n] : b;
}

void search(NdxHandle* h, const uint8_t* image, size_t n) {
    uint8_t key[NDX_ITEM_MAX];
    uint32_t recno = 0;
    int key_length = h->key_length;
    for (int i = 0; i < FINDS; ++i) {
        // Keys that lie in the pages' items (offsets 4 + item * item_size
        // of some page) are found exactly; the others test the in-between.
        size_t at = 512u * static_cast<size_t>(1 + i % 3) + 4u + static_cast<size_t>(i) * h->item_size + 8u;
        if (i == FINDS - 1) {
            std::memset(key, 0xFF, sizeof key);
        } else if (i == FINDS - 2) {
            std::memset(key, 0, sizeof key);
        } else {
            key_from(image, n, at, static_cast<uint8_t>(i), key, key_length);
        }
        int16_t s = ndx_find(h, key, &recno);
        ndx_key(h, key, &recno);
        if (s == DBC_OK || s == DBC_INEXACT) {
            for (int k = 0; k < 3; ++k) ndx_next(h, key, &recno);
            ndx_key(h, key, &recno);
        }
    }
}

void add_keys(NdxHandle* h, const uint8_t* ctl, size_t n, const uint8_t* image, size_t image_n) {
    uint8_t key[NDX_ITEM_MAX];
    int key_length = h->key_length;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = ctl[i];
        if ((c & 7) == 7) {
            // One failing or short call of a file or memory kind.
            static const SeamKind kinds[] = {SEAM_READ, SEAM_WRITE, SEAM_SEEK, SEAM_ALLOC};
            SeamKind kind = kinds[(c >> 3) & 3];
            long limit = (kind == SEAM_READ || kind == SEAM_WRITE) ? static_cast<long>((c >> 5) & 3) * 200 - 1 : -1;
            seam_fail(kind, 1 + (c >> 6), limit, 1);
            continue;
        }
        // A batch of keys, enough to split pages and grow the tree.
        int batch = (c & 7) == 6 ? 60 : 1 + (c & 3);
        for (int k = 0; k < batch; ++k) {
            if ((c & 8) && image_n) {
                key_from(image, image_n, static_cast<size_t>(c) * 37u + static_cast<size_t>(k) * 13u, c, key, key_length);
            } else {
                std::memset(key, 'A' + (c + k) % 26, sizeof key);
                key[0] = static_cast<uint8_t>(c + k * 7);
            }
            int32_t recno = static_cast<int32_t>((c >> 4) + k);  // 0 is refused, also tried
            ndx_add(h, key, recno);
        }
    }
}

void write_seeds(const char* dir) {
    struct Seed {
        const char* name;
        uint8_t key_length;
        char type;
        int keys;
    };
    const Seed seeds[] = {
        {"empty9.ndx", 9, 'C', 0},    {"five9.ndx", 9, 'C', 5},    {"forty9.ndx", 9, 'C', 40},
        {"twohundred9.ndx", 9, 'C', 200}, {"five100.ndx", 100, 'C', 5}, {"forty100.ndx", 100, 'C', 40},
        {"numeric.ndx", 8, 'N', 60},
    };
    for (const Seed& s : seeds) {
        std::string path = std::string(dir) + "/" + s.name;
        if (ndx_create(path.c_str(), "UPPER(NAME)", s.key_length, s.type) != DBC_OK) continue;
        NdxHandle* h = nullptr;
        if (ndx_open(path.c_str(), &h) != DBC_OK) continue;
        for (int i = 0; i < s.keys; ++i) {
            uint8_t key[NDX_ITEM_MAX];
            int v = (i * 7919) % 1000;  // not in order, so splits happen at every place
            if (s.type == 'N') {
                double d = v - 500.25;
                std::memcpy(key, &d, 8);
            } else {
                std::memset(key, ' ', sizeof key);
                std::snprintf(reinterpret_cast<char*>(key), 8, "K%04d", v);
                key[5] = ' ';
            }
            ndx_add(h, key, i + 1);
        }
        ndx_close(h);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    index_path = fuzz_start("index_fuzz", "X.NDX", write_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzInput in = fuzz_begin(index_path, bytes, size);
    size_t image_n = in.image_n;
    const uint8_t* ctl = in.ctl;
    size_t ctl_n = in.ctl_n;

    NdxHandle* h = nullptr;
    if (ndx_open(index_path.c_str(), &h) == DBC_OK) {
        walk(h);
        search(h, bytes, image_n);
        add_keys(h, ctl, ctl_n, bytes, image_n);
        seam_reset();
        walk(h);
        search(h, bytes, image_n);
        ndx_close(h);
        // What the engine left behind must open and walk without harm.
        if (ndx_open(index_path.c_str(), &h) == DBC_OK) {
            walk(h);
            ndx_close(h);
        }
    }
    seam_reset();
    fuzz_expect_slots_free(ndx_indexes, "index");
    return 0;
}
