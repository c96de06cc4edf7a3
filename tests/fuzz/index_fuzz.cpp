// libFuzzer target for the index engine: the input is an index file image
// followed by a few control bytes.
//
// Layout of an input: the last byte c gives n = c % 16 control bytes, which
// stand right before it; everything in front of them is the file image (an
// input too short for its control bytes is all image). Each run writes the
// image to a file in a private directory, opens it, walks it from the first
// key (with a cap on the steps), searches for keys taken from the image,
// asks for the current key after each search, checks its tree, adds keys
// derived from the control bytes, walks, searches and checks again, closes
// it, and opens the result once more for a last walk and check: whatever
// the engine wrote must open, walk and check without harm, and a check of
// any file reads no page twice. Then the engine builds an index of its own
// from a batch of keys taken from the image and the control bytes'
// batches, without faults, and checks it after every batch: a broken rule
// of the tree there is a finding, and the run aborts. Before that, the same
// keys go into two copies of the image, once placed by the item-by-item
// scan and written at once, once as the pack builds: any difference in
// what the two answer or leave is a finding.
//
// Set VANTREL_FUZZ_SEEDS to a directory to write the seed indexes there and
// exit instead of fuzzing.
#include <sys/stat.h>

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
#include "index/ndx_int.h"

using namespace vantrel;
using namespace vantrel_fuzz;

namespace {

constexpr int WALK_CAP = 5000;  // ndx_next calls of one walk
constexpr int FINDS = 6;        // searches of one run
constexpr uint32_t COMPARE_PAGES_MOST = 4096;  // next_page of the images compared with the scan

std::string index_path;  // the file each run writes and works on
std::string built_path;  // the index the engine builds itself in each run

// The node pages of a file, whole pages past the header.
long file_pages(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size < 512) return 0;
    return static_cast<long>(st.st_size / 512) - 1;
}

// Checks a tree that may be damaged: the check ends with a status and reads
// no page twice, whatever it reports.
void check_any(NdxHandle* h) {
    NdxCheckCalls calls{nullptr, nullptr, nullptr};
    NdxCheckSummary summary;
    int16_t status = ndx_check(h, &calls, &summary);
    if (status == DBC_OK && summary.pages > file_pages(index_path)) {
        std::fprintf(stderr, "index_fuzz: the check read %ld pages of a file of %ld\n", summary.pages,
                     file_pages(index_path));
        std::abort();
    }
}

void fail_on_report(void*, const NdxCheckReport* r) {
    std::fprintf(stderr, "index_fuzz: an index the engine built breaks rule %d at page %lu item %d (fault %d)\n",
                 r->rule, static_cast<unsigned long>(r->page), r->item, r->fault);
    std::abort();
}

// Checks an index the engine built itself: every rule holds, every page of
// the file is in the tree.
void check_built(NdxHandle* h) {
    NdxCheckCalls calls{fail_on_report, nullptr, nullptr};
    NdxCheckSummary summary;
    if (ndx_check(h, &calls, &summary) != DBC_OK) {
        std::fprintf(stderr, "index_fuzz: an index the engine built cannot be checked (%d)\n", _dbcerr);
        std::abort();
    }
    if (summary.pages + 1 != static_cast<long>(h->next_page)) {
        std::fprintf(stderr, "index_fuzz: the tree of an index the engine built holds %ld of its %lu pages\n",
                     summary.pages, static_cast<unsigned long>(h->next_page - 1));
        std::abort();
    }
}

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

// Adds batches of keys derived from the control bytes. With faults, a
// control byte whose low three bits are all set makes one file or memory
// call fail instead; without, such bytes are passed over and after_batch,
// when given, runs after every batch.
void add_keys(NdxHandle* h, const uint8_t* ctl, size_t n, const uint8_t* image, size_t image_n, bool faults,
              void (*after_batch)(NdxHandle*), std::vector<int32_t>* answers = nullptr) {
    uint8_t key[NDX_ITEM_MAX];
    int key_length = h->key_length;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = ctl[i];
        if ((c & 7) == 7) {
            if (!faults) continue;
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
            int16_t status = ndx_add(h, key, recno);
            if (answers != nullptr) answers->push_back(status == DBC_OK ? 0 : status * 100000 + _dbcerr);
        }
        if (after_batch != nullptr) after_batch(h);
    }
}

// A batch of 60 keys from the image, which every index the engine builds
// itself starts with, so that even an input without control bytes grows a
// tree of several levels.
const uint8_t FIRST_BATCHES[] = {0x1E};

// The engine's own index of the run's batches of keys, of the key length and
// type of the image's index (or the menu's when it did not open), checked
// after every batch and once more when reopened.
void build_and_check(const uint8_t* ctl, size_t ctl_n, const uint8_t* image, size_t image_n, uint8_t key_length,
                     char key_type) {
    NdxHandle* h = nullptr;
    if (ndx_create(built_path.c_str(), "K", key_length, key_type) != DBC_OK ||
        ndx_open(built_path.c_str(), &h) != DBC_OK) {
        std::fprintf(stderr, "index_fuzz: the engine cannot make an index of its own (%d)\n", _dbcerr);
        std::abort();
    }
    check_built(h);
    add_keys(h, FIRST_BATCHES, sizeof FIRST_BATCHES, image, image_n, false, check_built);
    add_keys(h, ctl, ctl_n, image, image_n, false, check_built);
    if (ndx_close(h) != DBC_OK || ndx_open_read(built_path.c_str(), &h) != DBC_OK) {
        std::fprintf(stderr, "index_fuzz: the engine's own index does not close and open (%d)\n", _dbcerr);
        std::abort();
    }
    check_built(h);
    ndx_close(h);
    std::remove(built_path.c_str());
}

// The bytes of a file, empty when it cannot be read.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    std::fclose(f);
    return bytes;
}

// The run's keys added to a copy of the image, once with every page
// searched item by item and written at once, once as the pack builds (a
// page store, binary search where the order is checked): the answers of
// every addition and of the close, and the file left, must be the same.
void compare_with_scan(const uint8_t* ctl, size_t ctl_n, const uint8_t* image, size_t image_n) {
    // New pages go at next_page and on: a header naming a far one would
    // leave a file too large to compare.
    if (image_n >= 8 && long_get(image + 4) > COMPARE_PAGES_MOST) return;
    std::vector<int32_t> answers[2];
    std::vector<uint8_t> left[2];
    for (int fast = 0; fast < 2; ++fast) {
        std::FILE* f = std::fopen(built_path.c_str(), "wb");
        if (f == nullptr) return;
        std::fwrite(image, 1, image_n, f);
        std::fclose(f);
        ndx_scan_only = fast == 0;
        NdxHandle* h = nullptr;
        if (ndx_open(built_path.c_str(), &h) == DBC_OK) {
            if (fast) ndx_bulk(h);
            add_keys(h, FIRST_BATCHES, sizeof FIRST_BATCHES, image, image_n, false, nullptr, &answers[fast]);
            add_keys(h, ctl, ctl_n, image, image_n, false, nullptr, &answers[fast]);
            int16_t status = ndx_close(h);
            answers[fast].push_back(status == DBC_OK ? 0 : status * 100000 + _dbcerr);
        }
        ndx_scan_only = false;
        left[fast] = file_bytes(built_path);
        std::remove(built_path.c_str());
    }
    if (answers[0] != answers[1] || left[0] != left[1]) {
        std::fprintf(stderr, "index_fuzz: the page store and the binary search leave another index than the scan\n");
        std::abort();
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
    built_path = fuzz_dir + "/B.NDX";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzInput in = fuzz_begin(index_path, bytes, size);
    size_t image_n = in.image_n;
    const uint8_t* ctl = in.ctl;
    size_t ctl_n = in.ctl_n;

    NdxHandle* h = nullptr;
    uint8_t key_length = 9;
    char key_type = 'C';
    if (ndx_open(index_path.c_str(), &h) == DBC_OK) {
        key_length = h->key_length;
        key_type = h->numeric ? 'N' : 'C';
        walk(h);
        search(h, bytes, image_n);
        check_any(h);
        add_keys(h, ctl, ctl_n, bytes, image_n, true, nullptr);
        seam_reset();
        walk(h);
        search(h, bytes, image_n);
        check_any(h);
        ndx_close(h);
        // What the engine left behind must open, walk and check without harm.
        if (ndx_open(index_path.c_str(), &h) == DBC_OK) {
            walk(h);
            check_any(h);
            ndx_close(h);
        }
    }
    seam_reset();
    compare_with_scan(ctl, ctl_n, bytes, image_n);
    build_and_check(ctl, ctl_n, bytes, image_n, key_length, key_type);
    seam_reset();
    fuzz_expect_slots_free(ndx_indexes, "index");
    return 0;
}
