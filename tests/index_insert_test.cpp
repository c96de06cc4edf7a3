// Key insertion: placement, the split points, the separators, what is
// written when, every failure code, and randomized runs checked against a
// sorted model and against the rules of the tree (ndx_check on the file
// written).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/ndx_image.h"
#include "common/dbc.h"
#include "common/seam.h"
#include "index/ndx.h"
#include "index/ndx_int.h"

namespace vantrel {
namespace {

using vtest::Bytes;
using vtest::le_get;
using vtest::le_put;

// A character key padded with blanks to the key length.
Bytes char_key(const std::string& text, int length) {
    Bytes k(length, ' ');
    std::memcpy(k.data(), text.data(), std::min<size_t>(text.size(), k.size()));
    return k;
}
// A numeric key: the double's bytes, least significant first.
Bytes num_key(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    Bytes k(8);
    for (int i = 0; i < 8; ++i) k[i] = uint8_t(bits >> (8 * i));
    return k;
}
double num_value(const uint8_t* k) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(k[i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Index order: key (bytewise or numeric), then record number.
struct Entry {
    Bytes key;
    uint32_t recno;
};
int key_order(const Bytes& a, const Bytes& b, bool numeric) {
    if (numeric) {
        double x = num_value(a.data()), y = num_value(b.data());
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return a < b ? -1 : a > b ? 1 : 0;
}
bool entry_less(const Entry& a, const Entry& b, bool numeric) {
    int o = key_order(a.key, b.key, numeric);
    return o != 0 ? o < 0 : a.recno < b.recno;
}

// ---- hand-made index files ------------------------------------------------

using FixtureItem = vtest::IndexItem;
using FixturePage = vtest::IndexNode;  // an interior page lists its rightmost item too

// Writes an index file: header values as given, pages as listed, keys
// padded with blanks.
void write_index(const std::string& name, int key_length, int keys_per_page, int item_size,
                 uint32_t root, uint32_t next, const std::vector<FixturePage>& pages) {
    vtest::NdxImage img;
    img.key_length = key_length;
    img.keys_per_page = keys_per_page;
    img.item_size = item_size;
    img.expression = "K";
    img.root = root;
    img.next = next;
    img.pad = ' ';
    for (const FixturePage& p : pages) img.node(p);
    vtest::write_bytes(name, img.bytes());
}

// ---- the tree read back from the file --------------------------------------

// Checks the closed index with ndx_check, every broken rule of the tree
// (index/ndx_format.h) a test failure: leaf items in order, each keyed
// interior item the largest item of its subtree, all leaves at one depth,
// in-memory counts within keys_per_page (so an interior page's on-disk count
// is its keyed items, at most keys_per_page - 1), every page below next_page
// and reached once. Collects the leaf items in order, and keeps the file's
// bytes for the tests that look at a page; the file is whole pages up to
// next_page.
struct TreeCheck {
    std::string name;
    Bytes file;
    uint32_t next = 0;
    int leaf_depth = -1;        // depth of the leaves
    long pages = 0;             // pages the walk read
    std::vector<Entry> leaves;  // every leaf item, in order
    NdxHandle* h = nullptr;     // the index while it is checked

    explicit TreeCheck(const std::string& file_name) : name(file_name), file(vtest::read_bytes(file_name)) {
        next = le_get(&file[4], 4);
        EXPECT_EQ(file.size(), size_t(next) * 512);
    }
    const uint8_t* page(uint32_t n) const { return &file[size_t(n) * 512]; }

    static void report(void*, const NdxCheckReport* r) {
        ADD_FAILURE() << "rule " << int(r->rule) << " broken at page " << r->page << " item " << r->item
                      << " (fault " << int(r->fault) << ", child " << r->child << ")";
    }
    static void visit(void* context, const NdxPage* p, int) {
        TreeCheck& t = *static_cast<TreeCheck*>(context);
        if (p->interior) return;
        NdxItem item;
        for (int k = 1; ndx_page_item(t.h, p, k, &item); ++k)
            t.leaves.push_back(Entry{Bytes(item.key, item.key + t.h->key_length), item.recno});
    }
    void run() {
        ASSERT_EQ(ndx_open_read(name.c_str(), &h), DBC_OK);
        NdxCheckCalls calls{report, visit, this};
        NdxCheckSummary summary;
        EXPECT_EQ(ndx_check(h, &calls, &summary), DBC_OK) << _dbcerr;
        EXPECT_EQ(summary.reports, 0);
        EXPECT_EQ(summary.keys, long(leaves.size()));
        pages = summary.pages;
        leaf_depth = summary.depth - 1;
        EXPECT_EQ(ndx_close(h), DBC_OK);
        h = nullptr;
    }
};

// ---- fixture ----------------------------------------------------------------

class IndexInsert : public vtest::EngineTest {
protected:
    void close_left_open() override {
        if (h_ != nullptr && h_->state != 0) ndx_close(h_);
    }

    void create_open(uint8_t key_length, char type = 'C') {
        ASSERT_EQ(ndx_create(name_.c_str(), "ID", key_length, type), DBC_OK);
        open();
    }
    void open() { ASSERT_EQ(ndx_open(name_.c_str(), &h_), DBC_OK); }
    void close() {
        ASSERT_EQ(ndx_close(h_), DBC_OK);
        h_ = nullptr;
    }
    int16_t add(const std::string& text, int32_t recno) {
        Bytes k = char_key(text, h_->key_length);
        return ndx_add(h_, k.data(), recno);
    }
    Bytes file() const { return vtest::read_bytes(name_); }
    // Key text of item k (1-based) of a page buffer, blanks kept.
    std::string key_at(const uint8_t* page, int k) const {
        const uint8_t* item = page + 4 + (k - 1) * h_->item_size;
        return std::string(item + 8, item + 8 + h_->key_length);
    }
    uint32_t recno_at(const uint8_t* page, int k) const {
        return le_get(page + 4 + (k - 1) * h_->item_size + 4, 4);
    }
    std::vector<Entry> walk() {
        std::vector<Entry> out;
        EXPECT_EQ(ndx_first(h_), DBC_OK);
        Bytes key(h_->key_length);
        uint32_t recno = 0;
        int16_t status;
        while ((status = ndx_next(h_, key.data(), &recno)) == DBC_OK) out.push_back({key, recno});
        EXPECT_EQ(status, DBC_NO_KEY);
        return out;
    }
    // Keys "K002", "K004", ... padded: 29 of them fill a menu index leaf.
    static std::string even_key(int i) {
        char b[16];
        std::snprintf(b, sizeof b, "K%03d", 2 * i);
        return b;
    }

    std::string name_ = path("MENU.NDX");
    NdxHandle* h_ = nullptr;
};

// ---- placement ----------------------------------------------------------------

TEST_F(IndexInsert, FirstKeyLandsInTheRootPageHeldChanged) {
    create_open(9);
    ASSERT_EQ(add("SUPPORT1", 1), DBC_OK);
    EXPECT_EQ(h_->root_page, 1u);
    EXPECT_EQ(h_->next_page, 2u);
    EXPECT_EQ(h_->state, 1);
    EXPECT_EQ(h_->path[0].page, 1u);
    EXPECT_NE(h_->path[0].entry_flags & NDX_CHANGED, 0);
    EXPECT_EQ(h_->path[0].entry_flags & (NDX_BEFORE_FIRST | NDX_PAST_END), 0);
    EXPECT_EQ(h_->path[0].item, 1);
    EXPECT_EQ(h_->pos, 0);
    EXPECT_EQ(h_->cur, 0);
    const uint8_t* root = h_->path[0].buf;
    EXPECT_EQ(le_get(root, 4), 1u);
    EXPECT_EQ(key_at(root, 1), "SUPPORT1 ");
    EXPECT_EQ(recno_at(root, 1), 1u);
    // Nothing reaches the file before the page leaves the path.
    Bytes before = file();
    EXPECT_EQ(before[512], 0);
    close();
    Bytes after = file();
    ASSERT_EQ(after.size(), 1024u);
    EXPECT_EQ(after[512], 1);
    EXPECT_EQ(std::string(after.begin() + 512 + 12, after.begin() + 512 + 21), "SUPPORT1 ");
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 8),
              std::vector<uint8_t>(before.begin(), before.begin() + 8));
}

TEST_F(IndexInsert, ExistingPairChangesNothing) {
    create_open(9);
    ASSERT_EQ(add("MAIN", 5), DBC_OK);
    ASSERT_EQ(ndx_flush(h_), DBC_OK);
    seam_reset();
    EXPECT_EQ(add("MAIN", 5), DBC_OK);
    EXPECT_EQ(le_get(h_->path[0].buf, 4), 1u);
    EXPECT_EQ(h_->path[0].entry_flags & NDX_CHANGED, 0);
    close();
    EXPECT_EQ(seam_calls(SEAM_WRITE), 0);
}

TEST_F(IndexInsert, EqualKeysAscendByRecordNumber) {
    create_open(9);
    ASSERT_EQ(add("MAIN", 7), DBC_OK);
    ASSERT_EQ(add("MAIN", 3), DBC_OK);
    ASSERT_EQ(add("MAIN", 5), DBC_OK);
    ASSERT_EQ(add("AAA", 9), DBC_OK);
    const uint8_t* root = h_->path[0].buf;
    ASSERT_EQ(le_get(root, 4), 4u);
    EXPECT_EQ(recno_at(root, 1), 9u);
    EXPECT_EQ(recno_at(root, 2), 3u);
    EXPECT_EQ(recno_at(root, 3), 5u);
    EXPECT_EQ(recno_at(root, 4), 7u);
    EXPECT_EQ(h_->path[0].item, 1);
}

TEST_F(IndexInsert, RecordNumberNotPositiveTouchesNothing) {
    create_open(9);
    ASSERT_EQ(add("MAIN", 1), DBC_OK);
    NdxPathEntry before = h_->path[0];
    for (int32_t bad : {0, -1, INT32_MIN}) {
        _dbcerr = 0;
        EXPECT_EQ(add("OTHER", bad), DBC_RANGE);
        EXPECT_EQ(_dbcerr, 1601);
        EXPECT_EQ(h_->path[0].page, before.page);
        EXPECT_EQ(h_->path[0].buf, before.buf);
        EXPECT_EQ(h_->path[0].entry_flags, before.entry_flags);
        EXPECT_EQ(le_get(h_->path[0].buf, 4), 1u);
    }
}

// Placement against a page of items: a stored record number 0 counts
// greater than every record number of its key, and one of 2^31 or more,
// negative, less than every number ndx_add takes.
TEST_F(IndexInsert, LocateItem) {
    create_open(9);
    vtest::NdxImage img;
    img.pad = ' ';
    img.leaf({{0, 0x80000005u, "B"}, {0, 4, "B"}, {0, 9, "B"}, {0, 0, "B"}, {0, 2, "D"}});
    uint8_t* page = img.pages[1].data();
    struct Case {
        const char* key;
        int32_t recno;
        uint16_t position;
        uint8_t result;
    } cases[] = {
        {"A", 1, 1, NDX_LOCATE_BEFORE}, {"B", 1, 2, NDX_LOCATE_BEFORE},         {"B", 4, 2, NDX_LOCATE_FOUND},
        {"B", 5, 3, NDX_LOCATE_BEFORE}, {"B", 9, 3, NDX_LOCATE_FOUND},          {"B", 10, 4, NDX_LOCATE_BEFORE},
        {"B", INT32_MAX, 4, NDX_LOCATE_BEFORE}, {"C", 1, 5, NDX_LOCATE_BEFORE}, {"D", 2, 5, NDX_LOCATE_FOUND},
        {"D", 3, 6, NDX_LOCATE_AFTER},  {"E", 1, 6, NDX_LOCATE_AFTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.recno));
        Bytes k = char_key(c.key, 9);
        uint8_t* cursor = page + 4;
        uint8_t result = 99;
        EXPECT_EQ(ndx_locate_item(h_, &cursor, c.recno, k.data(), 5, &result), c.position);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(cursor, page + 4 + (c.position - 1) * 17);
    }
}

// ---- splits -------------------------------------------------------------------

// Ascending keys: the 30th splits the root leaf 15 / 15 into the right half
// (page 2) and a new root (page 3), written together; the left half, which
// did not keep the new key, is written too.
TEST_F(IndexInsert, RootSplitOfAscendingKeys) {
    create_open(9);
    for (int i = 1; i <= 29; ++i) ASSERT_EQ(add(even_key(i), i), DBC_OK);
    EXPECT_EQ(h_->next_page, 2u);
    seam_reset();
    ASSERT_EQ(add(even_key(30), 30), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 2);  // right half and new root, then the left half
    EXPECT_EQ(h_->root_page, 3u);
    EXPECT_EQ(h_->next_page, 4u);
    EXPECT_EQ(h_->top, 1);
    EXPECT_EQ(h_->pos, 1);
    EXPECT_EQ(h_->cur, 0);
    EXPECT_EQ(h_->path[0].page, 3u);
    EXPECT_EQ(h_->path[0].item, 2);
    EXPECT_EQ(le_get(h_->path[0].buf, 4), 2u);  // in memory, the rightmost item counts
    EXPECT_EQ(h_->path[0].entry_flags, NDX_LOADED);
    EXPECT_EQ(h_->path[1].page, 2u);
    EXPECT_EQ(h_->path[1].item, 15);
    EXPECT_EQ(h_->path[1].entry_flags, NDX_LOADED);

    // On disk before close: pages 1 to 3 whole, the header untouched.
    Bytes f = file();
    ASSERT_EQ(f.size(), 2048u);
    EXPECT_EQ(le_get(&f[0], 4), 1u);
    EXPECT_EQ(le_get(&f[4], 4), 2u);
    EXPECT_EQ(le_get(&f[512], 4), 15u);
    EXPECT_EQ(le_get(&f[1024], 4), 15u);
    const uint8_t* root = &f[1536];
    EXPECT_EQ(le_get(root, 4), 1u);  // one keyed item on disk
    EXPECT_EQ(le_get(root + 4, 4), 1u);
    EXPECT_EQ(key_at(root, 1).substr(0, 4), even_key(15));
    EXPECT_EQ(recno_at(root, 1), 15u);
    EXPECT_EQ(le_get(root + 4 + 17, 4), 2u);
    EXPECT_EQ(recno_at(root, 2), 30u);
    close();
    Bytes g = file();
    EXPECT_EQ(le_get(&g[0], 4), 3u);
    EXPECT_EQ(le_get(&g[4], 4), 4u);
}

// A root split that keeps the new key on the left writes only the one
// 1024-byte block of right half and new root; the left half stays changed.
TEST_F(IndexInsert, RootSplitKeepingTheKeyLeftWritesOnce) {
    create_open(9);
    for (int i = 1; i <= 29; ++i) ASSERT_EQ(add(even_key(i), i), DBC_OK);
    ASSERT_EQ(ndx_flush(h_), DBC_OK);
    seam_reset();
    ASSERT_EQ(add("K001", 100), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 1);
    EXPECT_EQ(seam_calls(SEAM_SEEK), 1);
    EXPECT_EQ(file().size(), 2048u);
    EXPECT_EQ(h_->path[0].item, 1);
    EXPECT_EQ(h_->path[1].page, 1u);
    EXPECT_EQ(h_->path[1].item, 1);
    EXPECT_NE(h_->path[1].entry_flags & NDX_CHANGED, 0);
    EXPECT_EQ(le_get(h_->path[1].buf, 4), 15u);
    close();
    TreeCheck t(name_);
    t.run();
    EXPECT_EQ(t.leaves.size(), 30u);
}

struct SplitCase {
    uint8_t key_length;
    int position;  // 1-based place of the new key among the full page's keys
    int left, right;
};

// Split points: 29 items split 15 / 15 except 14 / 16 for a new item at
// position 15; 4 items split 3 / 2 for positions 1 and 2, else 2 / 3.
TEST_F(IndexInsert, SplitPoints) {
    const SplitCase cases[] = {
        {9, 1, 15, 15},  {9, 14, 15, 15}, {9, 15, 14, 16}, {9, 16, 15, 15}, {9, 30, 15, 15},
        {100, 1, 3, 2},  {100, 2, 3, 2},  {100, 3, 2, 3},  {100, 4, 2, 3},  {100, 5, 2, 3},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.key_length) + " at " + std::to_string(c.position));
        create_open(c.key_length);
        int full = h_->keys_per_page;
        for (int i = 1; i <= full; ++i) ASSERT_EQ(add(even_key(i), i), DBC_OK);
        // Between the (position - 1)th and the position-th key.
        char b[16];
        std::snprintf(b, sizeof b, "K%03d", 2 * c.position - 1);
        ASSERT_EQ(add(b, 1000), DBC_OK);
        close();
        TreeCheck t(name_);
        t.run();
        EXPECT_EQ(le_get(t.page(1), 4), uint32_t(c.left));
        EXPECT_EQ(le_get(t.page(2), 4), uint32_t(c.right));
        ASSERT_EQ(t.leaves.size(), size_t(full + 1));
        EXPECT_EQ(t.leaves[c.position - 1].recno, 1000u);
        std::filesystem::remove(name_);
    }
}

// Keys in ascending order go after the last item of the rightmost leaf, and
// each rewrites the parent's last item; the full leaf splits 15 / 15.
TEST_F(IndexInsert, AscendingKeysRewriteTheParentsLastItem) {
    create_open(9);
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(add(even_key(i), i), DBC_OK);
    for (int i = 31; i <= 44; ++i) {
        ASSERT_EQ(add(even_key(i), i), DBC_OK);
        const uint8_t* root = h_->path[0].buf;
        EXPECT_EQ(key_at(root, 2).substr(0, 4), even_key(i));
        EXPECT_EQ(recno_at(root, 2), uint32_t(i));
        EXPECT_NE(h_->path[0].entry_flags & NDX_CHANGED, 0);
        EXPECT_EQ(h_->path[0].item, 2);
        EXPECT_EQ(h_->path[1].item, i - 15);
    }
    EXPECT_EQ(le_get(h_->path[1].buf, 4), 29u);
    ASSERT_EQ(add(even_key(45), 45), DBC_OK);
    EXPECT_EQ(h_->next_page, 5u);
    EXPECT_EQ(le_get(h_->path[0].buf, 4), 3u);
    EXPECT_EQ(h_->path[1].page, 4u);
    EXPECT_EQ(le_get(h_->path[1].buf, 4), 15u);
    close();
    TreeCheck t(name_);
    t.run();
    EXPECT_EQ(le_get(t.page(2), 4), 15u);
    EXPECT_EQ(le_get(t.page(4), 4), 15u);
    EXPECT_EQ(le_get(t.page(3), 4), 2u);
}

// Widest items and numeric keys: ascending and descending runs.
TEST_F(IndexInsert, WideAndNumericKeys) {
    create_open(100);
    for (int i = 60; i >= 1; --i) {
        std::string text = std::string(99, char('a' + i % 26)) + char('0' + i % 10);
        ASSERT_EQ(add(text, i), DBC_OK);
    }
    close();
    {
        TreeCheck t(name_);
        t.run();
        EXPECT_EQ(t.leaves.size(), 60u);
    }
    std::filesystem::remove(name_);
    create_open(20, 'N');
    ASSERT_EQ(h_->key_length, 8);
    for (int i = 0; i < 200; ++i) {
        Bytes k = num_key(i % 2 ? -0.5 * i : 0.25 * i);
        ASSERT_EQ(ndx_add(h_, k.data(), i + 1), DBC_OK);
    }
    std::vector<Entry> w = walk();
    ASSERT_EQ(w.size(), 200u);
    for (size_t i = 1; i < w.size(); ++i)
        EXPECT_LT(num_value(w[i - 1].key.data()), num_value(w[i].key.data()));
}

// ---- whole page images --------------------------------------------------------

struct ImageCase {
    const char* what;
    uint8_t key_length;
    std::vector<std::pair<std::string, int32_t>> adds;
    uint32_t root, next;
    std::vector<FixturePage> pages;  // every node page of the file, in page order
};

std::vector<std::pair<std::string, int32_t>> run_of(int from, int to) {
    std::vector<std::pair<std::string, int32_t>> adds;
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) {
        char b[16];
        std::snprintf(b, sizeof b, "K%03d", 2 * i);
        adds.push_back({b, i});
    }
    return adds;
}
std::vector<FixtureItem> leaf_run(int from, int to) {
    std::vector<FixtureItem> items;
    for (const auto& a : run_of(from, to)) items.push_back({0, uint32_t(a.second), a.first});
    return items;
}

// The file a sequence of additions leaves is determined: after close, every
// node page holds exactly these items (the rightmost item of an interior
// page included) under exactly this count; bytes after the last item aside.
TEST_F(IndexInsert, AdditionsLeaveDeterminedPages) {
    const std::vector<ImageCase> cases = {
        {"30 ascending menu keys", 9, run_of(1, 30), 3, 4,
         {{1, leaf_run(1, 15)}, {2, leaf_run(16, 30)}, {3, {{1, 15, "K030"}, {2, 30, "K060"}}}}},
        {"30 descending menu keys", 9, run_of(30, 1), 3, 4,
         {{1, leaf_run(1, 15)}, {2, leaf_run(16, 30)}, {3, {{1, 15, "K030"}, {2, 30, "K060"}}}}},
        {"one wide key, record numbers out of order", 100,
         {{"X", 5}, {"X", 1}, {"X", 4}, {"X", 2}, {"X", 3}, {"X", 4}}, 3, 4,
         {{1, {{0, 1, "X"}, {0, 2, "X"}}},
          {2, {{0, 3, "X"}, {0, 4, "X"}, {0, 5, "X"}}},
          {3, {{1, 2, "X"}, {2, 5, "X"}}}}},
        {"16 ascending wide keys, three levels", 100,
         {{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {"E", 5}, {"F", 6}, {"G", 7}, {"H", 8},
          {"I", 9}, {"J", 10}, {"K", 11}, {"L", 12}, {"M", 13}, {"N", 14}, {"O", 15}, {"P", 16}},
         8, 12,
         {{1, {{0, 1, "A"}, {0, 2, "B"}}},
          {2, {{0, 3, "C"}, {0, 4, "D"}}},
          {3, {{1, 2, "B"}, {2, 4, "D"}}},
          {4, {{0, 5, "E"}, {0, 6, "F"}}},
          {5, {{0, 7, "G"}, {0, 8, "H"}}},
          {6, {{0, 9, "I"}, {0, 10, "J"}}},
          {7, {{4, 6, "F"}, {5, 8, "H"}}},
          {8, {{3, 4, "D"}, {7, 8, "H"}, {11, 15, "O"}}},
          {9, {{0, 11, "K"}, {0, 12, "L"}}},
          {10, {{0, 13, "M"}, {0, 14, "N"}, {0, 15, "O"}, {0, 16, "P"}}},
          {11, {{6, 10, "J"}, {9, 12, "L"}, {10, 16, "P"}}}}},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.what);
        create_open(c.key_length);
        for (const auto& a : c.adds) ASSERT_EQ(add(a.first, a.second), DBC_OK);
        close();
        Bytes f = file();
        ASSERT_EQ(f.size(), size_t(c.next) * 512);
        EXPECT_EQ(le_get(&f[0], 4), c.root);
        EXPECT_EQ(le_get(&f[4], 4), c.next);
        ASSERT_EQ(c.pages.size(), size_t(c.next) - 1);
        const int s = c.key_length + 8;
        vtest::NdxImage want;
        want.key_length = c.key_length;
        want.item_size = s;
        want.pad = ' ';
        for (const FixturePage& page : c.pages) {
            SCOPED_TRACE(page.number);
            const Bytes& w = want.pages[want.node(page)];
            const size_t length = 4 + page.items.size() * s;
            const uint8_t* at = &f[size_t(page.number) * 512];
            EXPECT_EQ(Bytes(at, at + length), Bytes(w.begin(), w.begin() + length));
        }
        std::filesystem::remove(name_);
    }
}

// ---- failures -----------------------------------------------------------------

struct FailCase {
    const char* what;
    SeamKind kind;
    long nth, limit;
    bool ascending;  // the new key goes right (the left half is written at once)
    int16_t status, code;
    long writes;  // writes made before the failure returned
    bool intact;  // the file still holds the 29 keys flushed before
};

// Each failure of a root split returns through ndx_add, which resets the
// path; the pages flushed before stay as they were.
TEST_F(IndexInsert, SplitFailures) {
    const FailCase cases[] = {
        {"split buffer", SEAM_ALLOC, 1, -1, false, DBC_FAILED, 1602, 0, true},
        {"root buffer", SEAM_ALLOC, 2, -1, false, DBC_FAILED, 1609, 0, true},
        {"right seek", SEAM_SEEK, 1, -1, false, DBC_FAILED, 1605, 0, true},
        {"right write", SEAM_WRITE, 1, 700, false, DBC_SHORT_WRITE, 1606, 1, true},
        {"left seek", SEAM_SEEK, 2, -1, true, DBC_FAILED, 1607, 1, true},
        {"left write", SEAM_WRITE, 2, 10, true, DBC_SHORT_WRITE, 1608, 2, false},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        create_open(9);
        for (int i = 1; i <= 29; ++i) ASSERT_EQ(add(even_key(i), i), DBC_OK);
        ASSERT_EQ(ndx_flush(h_), DBC_OK);
        seam_reset();
        seam_fail(c.kind, c.nth, c.limit);
        _dbcerr = 0;
        EXPECT_EQ(add(c.ascending ? "K999" : "K000", 500), c.status);
        EXPECT_EQ(_dbcerr, c.code);
        EXPECT_EQ(seam_calls(SEAM_WRITE), c.writes);
        EXPECT_EQ(h_->top, NDX_NONE);
        EXPECT_EQ(h_->path[0].page, 0u);
        EXPECT_EQ(h_->path[0].entry_flags, NDX_BEFORE_FIRST);
        EXPECT_EQ(h_->root_page, 1u);
        seam_reset();
        close();
        if (!c.intact) {  // a left half cut short on disk: its tail keys are lost
            std::filesystem::remove(name_);
            continue;
        }
        // The index stays usable: the same insertion now succeeds.
        open();
        ASSERT_EQ(add(c.ascending ? "K999" : "K000", 500), DBC_OK);
        close();
        TreeCheck t(name_);
        t.run();
        EXPECT_EQ(t.leaves.size(), 30u);
        std::filesystem::remove(name_);
    }
}

// A three-level tree whose middle page is full: the key goes into its
// leftmost leaf, so the largest item of the middle page's new right half
// comes from a leaf that the path does not hold and is read from the file.
//   page 1 root:   [D4 -> 2] [Z -> 3]
//   page 2 middle: [A4 -> 4] [B4 -> 5] [C4 -> 6] [D4 -> 7]
//   page 3:        [Y -> 8] [Z -> 9]
//   pages 4..7 leaves A1..A4, B1..B4, C1..C4, D1..D4; leaves 8 Y and 9 Z
void write_three_levels(const std::string& name) {
    std::vector<FixturePage> pages;
    pages.push_back({1, {{2, 74, "D4"}, {3, 99, "Z"}}});
    pages.push_back({2, {{4, 14, "A4"}, {5, 34, "B4"}, {6, 54, "C4"}, {7, 74, "D4"}}});
    pages.push_back({3, {{8, 98, "Y"}, {9, 99, "Z"}}});
    pages.push_back({8, {{0, 98, "Y"}}});
    pages.push_back({9, {{0, 99, "Z"}}});
    const char letters[] = "ABCD";
    for (int l = 0; l < 4; ++l) {
        FixturePage leaf{uint32_t(4 + l), {}};
        for (int i = 1; i <= 4; ++i)
            leaf.items.push_back(
                {0, uint32_t(l * 20 + 10 + i), std::string(1, letters[l]) + char('0' + i)});
        pages.push_back(leaf);
    }
    write_index(name, 100, 4, 108, 1, 10, pages);
}

TEST_F(IndexInsert, SubtreeMaximumFromTheFile) {
    write_three_levels(name_);
    open();
    ASSERT_EQ(add("A0", 1), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_READ), 1 + 4);  // header, three loads, one leaf for the maximum
    EXPECT_EQ(h_->next_page, 12u);
    close();
    TreeCheck t(name_);
    t.run();
    ASSERT_EQ(t.leaves.size(), 19u);
    EXPECT_EQ(t.leaf_depth, 2);
    // The middle page's right half (page 11) ends with D4 from leaf 7.
    const uint8_t* root = t.page(1);
    EXPECT_EQ(le_get(root, 4), 2u);
    EXPECT_EQ(le_get(root + 4 + 108, 4), 11u);
    EXPECT_EQ(le_get(root + 4 + 108 + 4, 4), 74u);
}

TEST_F(IndexInsert, SubtreeMaximumReadFailures) {
    struct Case {
        SeamKind kind;
        long nth, limit;
        int16_t code;
    } cases[] = {{SEAM_SEEK, 5, -1, 1631}, {SEAM_READ, 4, 100, 1632}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        write_three_levels(name_);
        open();
        seam_reset();
        seam_fail(c.kind, c.nth, c.limit);
        _dbcerr = 0;
        EXPECT_EQ(add("A0", 1), DBC_FAILED);
        EXPECT_EQ(_dbcerr, c.code);
        EXPECT_EQ(h_->top, NDX_NONE);
        EXPECT_EQ(h_->cur, 0);
        close();
    }
}

// A chain of full pages, one per level, every item of a level leading to the
// page of the next level; the leaf at the bottom is full as well.
void write_chain(const std::string& name, int levels) {
    std::vector<FixturePage> pages;
    for (int d = 1; d < levels; ++d) {
        uint32_t child = uint32_t(d + 1);
        FixtureItem sep{child, 4, "D"};
        pages.push_back({uint32_t(d), {sep, sep, sep, sep}});
    }
    pages.push_back({uint32_t(levels), {{0, 1, "A"}, {0, 2, "B"}, {0, 3, "C"}, {0, 4, "D"}}});
    write_index(name, 100, 4, 108, 1, uint32_t(levels + 1), pages);
}

// Depth: 31 full levels grow to 32; at 32 the root split has nowhere to
// shift the path (1610); a 33rd level is refused on the way down (2706).
TEST_F(IndexInsert, PathDepthLimits) {
    struct Case {
        int levels;
        int16_t status, code;
    } cases[] = {{31, DBC_OK, 0}, {32, DBC_FAILED, 1610}, {33, DBC_FAILED, 2706}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        write_chain(name_, c.levels);
        open();
        _dbcerr = 0;
        EXPECT_EQ(add("E", 5), c.status);
        EXPECT_EQ(_dbcerr, c.code);
        if (c.status == DBC_OK) {
            EXPECT_EQ(h_->top, NDX_PATH_DEPTH - 1);
            EXPECT_EQ(h_->pos, NDX_PATH_DEPTH - 1);
            EXPECT_EQ(h_->root_page, uint32_t(2 * c.levels + 1));
            EXPECT_EQ(h_->path[0].page, h_->root_page);
        } else {
            EXPECT_EQ(h_->top, NDX_NONE);
        }
        close();
    }
}

// A header that lets a page hold one item leaves nothing to split.
TEST_F(IndexInsert, OneItemPagesCannotSplit) {
    write_index(name_, 9, 1, 17, 1, 2, {});
    open();
    ASSERT_EQ(add("A", 1), DBC_OK);
    EXPECT_EQ(add("B", 2), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 1611);
}

TEST_F(IndexInsert, InvalidHandle) {
    NdxHandle* closed = &ndx_indexes[NDX_MAX_OPEN - 1];
    ASSERT_EQ(closed->state, 0);
    uint8_t key[9] = {};
    EXPECT_EQ(ndx_add(closed, key, 1), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 1590);
}

// ---- randomized runs against a sorted model ----------------------------------

struct RandomCase {
    const char* what;
    uint8_t key_length;
    char type;
    int count;
    int order;      // 0 random, 1 ascending keys, 2 descending keys, 3 record order,
                    // 4 record order, each key ten times over (a submenu's records)
    int distinct;   // size of the key pool (duplicates when below count)
    unsigned seed;
};

// The additions of a case: keys drawn from a pool of distinct random keys
// (any byte value, or numbers), in the case's order.
std::vector<Entry> random_adds(const RandomCase& c) {
    const bool numeric = c.type == 'N';
    std::mt19937 rng(c.seed);
    std::vector<Bytes> pool;
    for (int i = 0; i < c.distinct; ++i) {
        if (numeric) {
            pool.push_back(num_key(double(int(rng() % 20001) - 10000) / 8.0));
        } else {
            Bytes k(c.key_length);
            for (uint8_t& b : k) b = uint8_t(rng() % 256);
            pool.push_back(k);
        }
    }
    std::vector<Entry> adds;
    for (int i = 0; i < c.count; ++i) {
        Bytes k = pool[rng() % pool.size()];
        uint32_t recno = c.order == 3 ? uint32_t(i + 1) : uint32_t(rng() % 50 + 1);
        adds.push_back({k, recno});
    }
    if (c.order == 4) {
        for (size_t i = 0; i < adds.size(); ++i) adds[i] = {adds[i / 10 * 10].key, uint32_t(i + 1)};
    }
    if (c.order == 1 || c.order == 2) {
        adds.clear();
        for (int i = 0; i < c.count; ++i) adds.push_back({pool[i], uint32_t(i % 7 + 1)});
        std::sort(adds.begin(), adds.end(),
                  [numeric](const Entry& a, const Entry& b) { return entry_less(a, b, numeric); });
        if (c.order == 2) std::reverse(adds.begin(), adds.end());
    }
    return adds;
}

TEST_F(IndexInsert, RandomizedAgainstSortedModel) {
    const RandomCase cases[] = {
        {"menu keys, random", 9, 'C', 4000, 0, 1500, 11},
        {"menu keys, ascending", 9, 'C', 3000, 1, 3000, 12},
        {"menu keys, descending", 9, 'C', 2000, 2, 2000, 13},
        {"menu keys, record order", 9, 'C', 3000, 3, 400, 14},
        {"wide keys, random", 100, 'C', 1500, 0, 700, 15},
        {"wide keys, ascending", 100, 'C', 800, 1, 800, 16},
        {"numeric, random", 8, 'N', 3000, 0, 900, 17},
        {"short keys, random", 1, 'C', 1200, 0, 60, 18},
    };
    for (const RandomCase& c : cases) {
        SCOPED_TRACE(c.what);
        create_open(c.key_length, c.type);
        const bool numeric = c.type == 'N';
        auto less = [numeric](const Entry& a, const Entry& b) { return entry_less(a, b, numeric); };
        const std::vector<Entry> adds = random_adds(c);
        std::vector<Entry> model;
        for (size_t i = 0; i < adds.size(); ++i) {
            ASSERT_EQ(ndx_add(h_, adds[i].key.data(), int32_t(adds[i].recno)), DBC_OK) << i;
            auto at = std::lower_bound(model.begin(), model.end(), adds[i], less);
            bool present = at != model.end() && !less(adds[i], *at);
            if (!present) model.insert(at, adds[i]);
            if (i == adds.size() / 2) {  // a close and reopen halfway
                close();
                open();
            }
        }
        close();
        open();
        std::vector<Entry> w = walk();
        ASSERT_EQ(w.size(), model.size());
        for (size_t i = 0; i < w.size(); ++i) {
            ASSERT_EQ(key_order(w[i].key, model[i].key, numeric), 0) << i;
            ASSERT_EQ(w[i].recno, model[i].recno) << i;
        }
        close();
        TreeCheck t(name_);
        t.run();
        EXPECT_EQ(t.pages + 1, long(t.next));  // every page but the header in the tree
        ASSERT_EQ(t.leaves.size(), model.size());
        for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(t.leaves[i].recno, model[i].recno) << i;
        std::filesystem::remove(name_);
    }
}

// ---- the page store and the binary search -----------------------------------

// What one run of additions on an index file left: each answer (status and
// code) in turn, the close's answer last, the file's bytes, the calls made,
// and whether a page known out of order was met in the path.
struct BuildResult {
    std::vector<std::pair<int16_t, int16_t>> answers;
    Bytes bytes;
    long writes = 0, reads = 0;
    bool broken_seen = false;
    int store_size = 0;  // the most slots the store had
    std::vector<uint32_t> paths;  // after every addition: pos, cur, top, and each entry's page, item and marks
};

// Runs the additions on a fresh copy of start, either as the program did
// before it had a store (every page searched by the scan, every write at
// once) or as the pack runs now (a page store, binary search where the
// order is known). A close and reopen after reopen_at additions.
BuildResult build_on(const std::string& name, const Bytes& start, const std::vector<Entry>& adds, bool fast,
                     size_t reopen_at = SIZE_MAX) {
    BuildResult r;
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(start.data()), std::streamsize(start.size()));
    }
    ndx_scan_only = !fast;
    seam_reset();
    NdxHandle* h = nullptr;
    auto open_it = [&] {
        EXPECT_EQ(ndx_open(name.c_str(), &h), DBC_OK);
        if (fast) {
            EXPECT_EQ(ndx_bulk(h), DBC_OK);
        }
    };
    open_it();
    for (size_t i = 0; i < adds.size() && h != nullptr; ++i) {
        _dbcerr = 0;
        int16_t status = ndx_add(h, adds[i].key.data(), int32_t(adds[i].recno));
        r.answers.push_back({status, status == DBC_OK ? int16_t(0) : _dbcerr});
        for (int d = 0; d <= h->top; ++d) r.broken_seen = r.broken_seen || h->path[d].order == NDX_ORDER_BROKEN;
        if (h->store != nullptr) r.store_size = std::max(r.store_size, h->store->size);
        r.paths.insert(r.paths.end(), {uint32_t(h->pos), uint32_t(h->cur), uint32_t(h->top)});
        for (int d = 0; d <= h->top; ++d)
            r.paths.insert(r.paths.end(), {h->path[d].page, h->path[d].item, h->path[d].entry_flags});
        if (i == reopen_at) {
            EXPECT_EQ(ndx_close(h), DBC_OK);
            open_it();
        }
    }
    _dbcerr = 0;
    int16_t status = ndx_close(h);
    r.answers.push_back({status, status == DBC_OK ? int16_t(0) : _dbcerr});
    r.writes = seam_calls(SEAM_WRITE);
    r.reads = seam_calls(SEAM_READ);
    ndx_scan_only = false;
    std::ifstream in(name, std::ios::binary);
    r.bytes = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

// Both ways of build_on from the same start: the store's way gives the
// scan's answers, bytes and path, in no more reads and fewer writes.
std::pair<BuildResult, BuildResult> build_both(const std::string& name, const Bytes& start,
                                               const std::vector<Entry>& adds, size_t reopen_at = SIZE_MAX) {
    BuildResult scan = build_on(name, start, adds, false, reopen_at);
    BuildResult fast = build_on(name, start, adds, true, reopen_at);
    EXPECT_EQ(fast.answers, scan.answers);
    EXPECT_TRUE(fast.bytes == scan.bytes);
    EXPECT_TRUE(fast.paths == scan.paths);  // a walk goes on from the same place
    EXPECT_LE(fast.reads, scan.reads);
    EXPECT_LT(fast.writes, scan.writes);
    return {scan, fast};
}

// Built with the store and the binary search, an index is the one the scan
// and the immediate writes build, byte for byte, in far fewer writes.
TEST_F(IndexInsert, StoreAndBinarySearchBuildTheScansBytes) {
    const RandomCase cases[] = {
        {"menu keys, random", 9, 'C', 4000, 0, 1500, 21},
        {"menu keys, ascending", 9, 'C', 3000, 1, 3000, 22},
        {"menu keys, descending", 9, 'C', 2000, 2, 2000, 23},
        {"menu keys, record order", 9, 'C', 3000, 3, 400, 24},
        {"wide keys, random", 100, 'C', 1500, 0, 700, 25},
        {"numeric, random", 8, 'N', 2000, 0, 900, 26},
        {"short keys, random", 1, 'C', 1200, 0, 60, 27},
        // More pages than the store keeps: pages wait until their slot is
        // wanted, go out in runs, leaves pass the interior pages descents
        // keep meeting, and pages written out are read back; the runs of one
        // key pass the grown store too.
        {"wide keys, random, past the store", 100, 'C', 16000, 0, 16000, 28},
        {"wide keys, ascending, past the store", 100, 'C', 12000, 1, 12000, 29},
        {"wide keys, runs of one key, past the store", 100, 'C', 16000, 4, 1600, 30},
    };
    size_t most_pages = 0;
    for (const RandomCase& c : cases) {
        SCOPED_TRACE(c.what);
        create_open(c.key_length, c.type);
        close();
        const Bytes empty = file();
        const std::vector<Entry> adds = random_adds(c);
        const auto [scan, fast] = build_both(name_, empty, adds, adds.size() / 2);
        // Keys in order fill new pages one after the other: they go out in runs.
        if (c.order == 1 || c.order == 2) {
            EXPECT_LT(fast.writes * 10, scan.writes);
        }
        for (const auto& a : scan.answers) ASSERT_EQ(a.first, DBC_OK);
        most_pages = std::max(most_pages, scan.bytes.size() / NDX_PAGE_SIZE);
        // Past the store, keys in no order read pages back and the store
        // grows; keys in order never read one back, and it stays as it was.
        const bool past = scan.bytes.size() / NDX_PAGE_SIZE > size_t(NDX_STORE_PAGES);
        EXPECT_EQ(fast.store_size, past && c.order != 1 && c.order != 2 ? NDX_STORE_GROWN : NDX_STORE_PAGES);
    }
    EXPECT_GT(most_pages, size_t(NDX_STORE_GROWN));
}

// On damaged pages (items out of order, a separator below its subtree's
// largest item, record numbers 0 and above 2^31) the key goes where the
// scan puts it, and each status and code is the scan's.
TEST_F(IndexInsert, DamagedPagesTakeKeysWhereTheScanPutsThem) {
    struct DamageCase {
        const char* what;
        int keys_per_page;
        uint32_t root, next;
        std::vector<FixturePage> pages;
        bool breaks;  // the store's run meets a page known out of order
        int file_pages = 0;  // the file cut to this many pages (0: all of next)
    } cases[] = {
        {"a leaf out of order", 6, 1, 2, {{1, {{0, 1, "K010"}, {0, 2, "K002"}, {0, 3, "K030"}, {0, 4, "K004"}}}}, true},
        {"a leaf whose largest item passes its separator", 4, 1, 5,
         {{1, {{2, 1, "K050"}, {3, 2, "K090"}, {4, 0, ""}}},
          {2, {{0, 1, "K010"}, {0, 2, "K095"}}},
          {3, {{0, 3, "K060"}, {0, 4, "K070"}}},
          {4, {{0, 5, "K100"}}}},
         true},
        {"equal keys with record numbers 0 and above 2^31, out of order", 6, 1, 2,
         {{1, {{0, 5, "X"}, {0, 0, "X"}, {0, 3, "X"}, {0, 0xFFFFFFF0u, "X"}}}}, true},
        // Above 2^31 a record number counts as negative, and 0 as the greatest.
        {"equal keys with record numbers 0 and above 2^31, in order", 6, 1, 2,
         {{1, {{0, 0xFFFFFFF0u, "X"}, {0, 3, "X"}, {0, 5, "X"}, {0, 0, "X"}}}}, false},
        // Page 4 lies beyond the end of the file until a split writes page 5;
        // from then on it reads as zeros, an empty leaf, also while page 5
        // waits in the store.
        {"a child in front of the file's end", 4, 1, 5,
         {{1, {{2, 1, "K050"}, {4, 0, ""}}}, {2, {{0, 1, "K010"}, {0, 2, "K020"}, {0, 3, "K030"}}}},
         false, 3},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        write_index(name_, 9, c.keys_per_page, 17, c.root, c.next, c.pages);
        if (c.file_pages != 0) std::filesystem::resize_file(name_, uintmax_t(c.file_pages) * 512);
        const Bytes start = file();
        std::mt19937 rng(31);
        std::vector<Entry> adds;
        for (int i = 11; i < 50; ++i) adds.push_back({char_key("K0" + std::to_string(i), 9), uint32_t(i)});
        for (int i = 0; i < 300; ++i) {
            std::string k = i % 3 == 0 ? "X" : "K" + std::to_string(rng() % 120);
            adds.push_back({char_key(k, 9), uint32_t(rng() % 9)});  // 0 is refused, as the scan refuses it
        }
        BuildResult scan = build_on(name_, start, adds, false);
        BuildResult fast = build_on(name_, start, adds, true);
        EXPECT_EQ(fast.answers, scan.answers);
        EXPECT_TRUE(fast.bytes == scan.bytes);
        EXPECT_EQ(fast.broken_seen, c.breaks);
    }
}

// One order of items for ndx_check, the store's and the binary search's
// order test and the insertion: a stored 0 is the greatest record number of
// its key and those of 2^31 and more are negative, so a leaf holding
// (A,5),(A,0) is in order and (A,0),(A,5) is not, and likewise
// (A,2^31),(A,5) and (A,5),(A,2^31). Keys added to a leaf in order keep it
// sound and go where the scan puts them; a leaf out of order keeps its one
// broken pair.
TEST_F(IndexInsert, RecordNumbersZeroAndAbove2To31HaveOnePlace) {
    const uint32_t big = 0x80000000u;
    struct Case {
        const char* what;
        std::vector<FixtureItem> leaf;
        bool sound;
    } cases[] = {
        {"(A,0) then (A,5)", {{0, 0, "A"}, {0, 5, "A"}}, false},
        {"(A,5) then (A,0)", {{0, 5, "A"}, {0, 0, "A"}}, true},
        {"(A,5) then (A,2^31)", {{0, 5, "A"}, {0, big, "A"}}, false},
        {"(A,2^31) then (A,5)", {{0, big, "A"}, {0, 5, "A"}}, true},
    };
    auto order_reports = [](const std::string& name) {
        NdxHandle* h = nullptr;
        EXPECT_EQ(ndx_open_read(name.c_str(), &h), DBC_OK);
        long order = 0;
        NdxCheckCalls calls{[](void* count, const NdxCheckReport* r) {
                                EXPECT_EQ(r->rule, NDX_RULE_ORDER);
                                ++*static_cast<long*>(count);
                            },
                            nullptr, &order};
        NdxCheckSummary summary;
        EXPECT_EQ(ndx_check(h, &calls, &summary), DBC_OK);
        NdxPage page;
        EXPECT_EQ(ndx_copy_page(h, 0, 1, &page), DBC_OK);
        const bool ordered = ndx_items_ordered(h, page.bytes, 1, page.count);
        EXPECT_EQ(ndx_close(h), DBC_OK);
        return std::make_pair(order, ordered);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_index(name_, 9, 20, 17, 1, 2, {{1, c.leaf}});
        EXPECT_EQ(order_reports(name_), std::make_pair(c.sound ? 0L : 1L, c.sound));
        const Bytes start = file();
        std::vector<Entry> adds;
        for (uint32_t r : {3u, 7u, 1u, 6u, 4u, 9u}) adds.push_back({char_key("A", 9), r});
        BuildResult scan = build_on(name_, start, adds, false);
        BuildResult fast = build_on(name_, start, adds, true);
        EXPECT_EQ(fast.answers, scan.answers);
        EXPECT_TRUE(fast.bytes == scan.bytes);
        EXPECT_EQ(fast.broken_seen, !c.sound);
        EXPECT_EQ(order_reports(name_), std::make_pair(c.sound ? 0L : 1L, c.sound));
    }
}

// Pages waiting in the store are what every read sees: a walk of the index
// before any of them reached the file gives every key.
TEST_F(IndexInsert, WaitingPagesAreReadFromTheStore) {
    create_open(9);
    ASSERT_EQ(ndx_bulk(h_), DBC_OK);
    ASSERT_EQ(ndx_bulk(h_), DBC_OK);  // a second call keeps the store
    for (int i = 1; i <= 200; ++i) ASSERT_EQ(add(even_key(i), i), DBC_OK);
    ASSERT_NE(h_->store, nullptr);
    EXPECT_GT(h_->store->waiting, 0);
    EXPECT_LT(file().size(), size_t(h_->next_page) * 512);  // pages not yet in the file
    std::vector<Entry> w = walk();
    ASSERT_EQ(w.size(), 200u);
    for (int i = 1; i <= 200; ++i) EXPECT_EQ(w[i - 1].recno, uint32_t(i));
    close();
    TreeCheck t(name_);
    t.run();
    EXPECT_EQ(t.leaves.size(), 200u);
}

// A failed write of waiting pages answers the code of the write that sent
// them on; a store refused for want of memory leaves the index working.
TEST_F(IndexInsert, StoreFailures) {
    struct StoreFail {
        const char* what;
        SeamKind kind;
        long nth;
        int keys;  // ascending keys added before the close
        std::vector<int16_t> codes;  // the code the first failure may have
        int16_t status;
    } cases[] = {
        // Twenty keys stay in the root page, which reaches the store at the
        // close; the only seek before is the root's read.
        {"close writes what waits", SEAM_WRITE, 1, 20, {2802}, DBC_SHORT_WRITE},
        {"close cannot place it", SEAM_SEEK, 2, 20, {2801}, DBC_FAILED},
        // Past a store's worth of pages, a split's page takes the slot of
        // one still waiting.
        {"a split sends a waiting page on", SEAM_WRITE, 1, 16 * NDX_STORE_PAGES, {1606, 1608}, DBC_SHORT_WRITE},
    };
    for (const StoreFail& c : cases) {
        SCOPED_TRACE(c.what);
        create_open(9);
        ASSERT_EQ(ndx_bulk(h_), DBC_OK);
        seam_fail(c.kind, c.nth);
        int16_t status = DBC_OK;
        for (int i = 1; i <= c.keys && status == DBC_OK; ++i) status = add(even_key(i), i);
        if (status == DBC_OK) status = ndx_close(h_);
        h_ = h_ != nullptr && h_->state != 0 ? h_ : nullptr;
        EXPECT_EQ(status, c.status);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), _dbcerr), c.codes.end()) << _dbcerr;
        if (h_ != nullptr) ndx_close(h_);
        h_ = nullptr;
        std::filesystem::remove(name_);
        seam_reset();
    }
    create_open(9);
    seam_fail(SEAM_ALLOC, 1);
    EXPECT_EQ(ndx_bulk(h_), DBC_FAILED);
    EXPECT_EQ(_dbcerr, NDX_ERR_BULK_MEMORY);
    EXPECT_EQ(h_->store, nullptr);
    for (int i = 1; i <= 100; ++i) ASSERT_EQ(add(even_key(i), i), DBC_OK);
    close();
    EXPECT_EQ(ndx_bulk(nullptr), DBC_FAILED);
    EXPECT_EQ(_dbcerr, NDX_ERR_HANDLE);
}

}  // namespace
}  // namespace vantrel
