// Index handles, the page path, search and ordered traversal, on index files
// that the tests lay down byte by byte: leaf roots, trees of two and three
// levels, duplicate keys, numeric keys, a file of padded items, and damaged
// files (cycles, chains deeper than the path, impossible counts, bad headers,
// pages shared by several parents); the bound of a walk on full and growing
// indexes, opening for reading only, single pages and the header's
// expression as tools read them, the texts of the codes, and the check of a
// tree against the tree's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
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

// One item as the tests write it: lower page, record number, key bytes.
using Item = vtest::IndexItem;

// A character key of the given length, padded with spaces.
std::string ckey(const std::string& text, int length) {
    std::string k = text.substr(0, static_cast<size_t>(length));
    k.resize(static_cast<size_t>(length), ' ');
    return k;
}
// A numeric key: the 8 bytes of a double, least significant first.
std::string nkey(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i) k[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
    return k;
}

// An index file image, written byte by byte.
using Image = vtest::NdxImage;

using Entry = std::pair<std::string, uint32_t>;

// Builds a B-tree over sorted entries: leaves of leaf_cap items, interior
// pages of fan children (fan 3 or more; the last child is the rightmost
// item, and no page is left one child); keyed interior items copy their
// subtree's largest item. Answers the root page.
uint32_t build_tree(Image& img, const std::vector<Entry>& entries, size_t leaf_cap, size_t fan) {
    struct Node {
        uint32_t page;
        Entry max;
    };
    std::vector<Node> level;
    for (size_t i = 0; i < entries.size(); i += leaf_cap) {
        size_t end = std::min(entries.size(), i + leaf_cap);
        std::vector<Item> items;
        for (size_t j = i; j < end; ++j) items.push_back({0, entries[j].second, entries[j].first});
        level.push_back({img.leaf(items), entries[end - 1]});
    }
    while (level.size() > 1) {
        std::vector<size_t> sizes;
        for (size_t left = level.size(); left > 0; left -= sizes.back())
            sizes.push_back(std::min(left, fan));
        if (sizes.back() == 1) {
            sizes[sizes.size() - 2] -= 1;
            sizes.back() = 2;
        }
        std::vector<Node> up;
        size_t at = 0;
        for (size_t n : sizes) {
            std::vector<Item> items;
            for (size_t j = at; j < at + n; ++j)
                items.push_back({level[j].page, level[j].max.second, level[j].max.first});
            up.push_back({img.interior(items), level[at + n - 1].max});
            at += n;
        }
        level = up;
    }
    img.root = level[0].page;
    return img.root;
}

class IndexRead : public vtest::EngineTest {
protected:
    void close_left_open() override {
        for (NdxHandle& h : ndx_indexes)
            if (h.state != 0) ndx_close(&h);
    }

    // Path reset: no page, no buffer, before the first key.
    static void expect_reset(const NdxHandle* h) {
        EXPECT_EQ(h->top, NDX_NONE);
        EXPECT_EQ(h->cur, 0);
        EXPECT_EQ(h->path[0].entry_flags, NDX_BEFORE_FIRST);
        for (const NdxPathEntry& e : h->path) {
            EXPECT_EQ(e.page, 0u);
            EXPECT_EQ(e.buf, nullptr);
        }
    }

    void write(const Bytes& b) { vtest::write_bytes(name_, b); }
    void write(const Image& img) { write(img.bytes()); }
    Bytes file() const { return vtest::read_bytes(name_); }
    NdxHandle* open() {
        NdxHandle* h = nullptr;
        EXPECT_EQ(ndx_open(name_.c_str(), &h), DBC_OK) << _dbcerr;
        return h;
    }
    // ndx_first and ndx_next to the end; the status that ended the walk.
    std::vector<Entry> walk(NdxHandle* h, int16_t* end = nullptr) {
        std::vector<Entry> got;
        EXPECT_EQ(ndx_first(h), DBC_OK);
        uint8_t key[120];
        uint32_t recno = 0;
        int16_t st;
        while ((st = ndx_next(h, key, &recno)) == DBC_OK && got.size() < 10000)
            got.push_back({std::string(reinterpret_cast<char*>(key), h->key_length), recno});
        if (end) *end = st;
        return got;
    }
    std::string name_ = path("MENU.NDX");
};

std::vector<Entry> char_entries(int n, int length, int dup_every = 0) {
    std::vector<Entry> v;
    for (int i = 0; i < n; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "K%04d", dup_every ? i / dup_every : i);
        v.push_back({ckey(text, length), static_cast<uint32_t>(100 + i)});
    }
    return v;
}

// ---- walks -------------------------------------------------------------------

struct TreeCase {
    const char* what;
    uint8_t key_length, item_size, keys_per_page;
    int keys;
    size_t leaf_cap, fan;
    int dup_every;
    int levels;
};

// An image of the case's header values over the case's tree of the entries.
Image tree_of(const TreeCase& c, const std::vector<Entry>& entries) {
    Image img;
    img.key_length = c.key_length;
    img.item_size = c.item_size;
    img.keys_per_page = c.keys_per_page;
    build_tree(img, entries, c.leaf_cap, c.fan);
    return img;
}

// Every key once, in order, then 9 (2010) and 9 again; every page read once.
TEST_F(IndexRead, WalksEveryKeyInOrderReadingEachPageOnce) {
    const TreeCase cases[] = {
        {"leaf root", 9, 17, 29, 7, 29, 29, 0, 1},
        {"two levels", 9, 17, 29, 40, 6, 29, 0, 2},
        {"three levels", 9, 17, 29, 60, 4, 4, 0, 3},
        {"duplicates", 9, 17, 29, 45, 3, 3, 4, 4},
        {"item size 20", 9, 20, 25, 70, 25, 25, 0, 2},
        {"full pages", 9, 20, 25, 625, 25, 25, 0, 2},
        {"key length 100", 100, 108, 4, 30, 4, 4, 0, 3},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> want = char_entries(c.keys, c.key_length, c.dup_every);
        Image img = tree_of(c, want);
        write(img);
        NdxHandle* h = open();
        ASSERT_NE(h, nullptr);
        long reads = seam_calls(SEAM_READ);
        int16_t end = 0;
        _dbcerr = 0;
        EXPECT_EQ(walk(h, &end), want);
        EXPECT_EQ(end, DBC_NO_KEY);
        EXPECT_EQ(_dbcerr, 2010);
        EXPECT_EQ(seam_calls(SEAM_READ) - reads, static_cast<long>(img.pages.size() - 1));
        EXPECT_EQ(h->top, c.levels - 1);
        if (c.levels == 1) {
            EXPECT_EQ(h->path[1].buf, nullptr);
        }
        uint8_t key[120];
        uint32_t recno = 0;
        EXPECT_EQ(ndx_next(h, key, &recno), DBC_NO_KEY);
        EXPECT_EQ(ndx_key(h, key, &recno), DBC_NO_KEY);
        EXPECT_EQ(_dbcerr, 1902);
        EXPECT_EQ(ndx_close(h), DBC_OK);
        EXPECT_EQ(seam_calls(SEAM_WRITE), 0);
    }
}

TEST_F(IndexRead, NumericKeysCompareAsDoubles) {
    const double values[] = {-1000.0, -1.0, -0.0, 0.5, 1.0, 2.25, 1e9};
    std::vector<Entry> want;
    for (size_t i = 0; i < std::size(values); ++i)
        want.push_back({nkey(values[i]), static_cast<uint32_t>(i + 1)});
    Image img;
    img.key_type = 1;
    img.key_length = 8;
    img.item_size = 16;
    img.keys_per_page = 31;
    build_tree(img, want, 3, 3);
    write(img);
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->numeric, 1);
    EXPECT_EQ(walk(h), want);
    uint32_t recno = 0;
    EXPECT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>(nkey(0.5).data()), &recno), DBC_OK);
    EXPECT_EQ(recno, 4u);
    EXPECT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>(nkey(0.0).data()), &recno), DBC_OK);
    EXPECT_EQ(recno, 3u);  // zero equals negative zero
    EXPECT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>(nkey(-2.0).data()), &recno), DBC_INEXACT);
    EXPECT_EQ(recno, 2u);
}

TEST(IndexCompare, CharAndNumber) {
    const uint8_t hi[] = {0x80};
    const uint8_t lo[] = {0x7F};
    EXPECT_EQ(ndx_cmp_char(hi, lo, 1), 2);
    EXPECT_EQ(ndx_cmp_char(lo, hi, 1), 0);
    EXPECT_EQ(ndx_cmp_char(hi, lo, 0), 1);
    auto num = [](double a, double b) {
        std::string x = nkey(a), y = nkey(b);
        return ndx_cmp_num(reinterpret_cast<const uint8_t*>(x.data()),
                           reinterpret_cast<const uint8_t*>(y.data()), 0);
    };
    EXPECT_EQ(num(-1.0, 0.5), 0);  // its bytes compare greater
    EXPECT_EQ(num(0.5, -1.0), 2);
    EXPECT_EQ(num(0.0, -0.0), 1);
    EXPECT_EQ(num(std::nan(""), 1.0), 1);
    EXPECT_EQ(num(1.0, std::nan("")), 1);
}

// ---- search ------------------------------------------------------------------

// Every sought key against a model: the first entry whose key is not less.
TEST_F(IndexRead, FindAgreesWithModel) {
    Image img;
    std::vector<Entry> entries = char_entries(48, 9, 3);  // K0000 x3, K0001 x3, ...
    build_tree(img, entries, 4, 3);
    write(img);
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    std::vector<std::string> sought = {ckey("A", 9), ckey("K0000", 9), ckey("K00005", 9),
                                       ckey("K0007", 9), ckey("K0015", 9), ckey("K0016", 9),
                                       ckey("Z", 9), std::string("K0003\0\0\0\0", 9)};
    for (const Entry& e : entries) sought.push_back(e.first);
    for (const std::string& s : sought) {
        SCOPED_TRACE(s);
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.first >= s; });
        uint32_t recno = 777;
        _dbcerr = 0;
        int16_t st = ndx_find(h, reinterpret_cast<const uint8_t*>(s.data()), &recno);
        uint8_t key[9];
        uint32_t got = 0;
        if (it == entries.end()) {
            EXPECT_EQ(st, DBC_NO_KEY);
            EXPECT_EQ(_dbcerr, 2603);
            EXPECT_EQ(recno, 777u);  // untouched
            EXPECT_EQ(ndx_key(h, key, &got), DBC_NO_KEY);
            EXPECT_EQ(ndx_next(h, key, &got), DBC_NO_KEY);
            continue;
        }
        EXPECT_EQ(st, it->first == s ? DBC_OK : DBC_INEXACT);
        if (it->first != s) {
            EXPECT_EQ(_dbcerr, 2602);
        }
        EXPECT_EQ(recno, it->second);
        ASSERT_EQ(ndx_key(h, key, &got), DBC_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 9), it->first);
        EXPECT_EQ(got, it->second);
        // The walk goes on from the key found to the end.
        std::vector<Entry> rest;
        while (ndx_next(h, key, &got) == DBC_OK)
            rest.push_back({std::string(reinterpret_cast<char*>(key), 9), got});
        EXPECT_EQ(rest, std::vector<Entry>(it + 1, entries.end()));
    }
}

// The rows of the position table that ndx_key observes.
TEST_F(IndexRead, PositionTransitions) {
    Image img;
    std::vector<Entry> entries = char_entries(10, 9);
    build_tree(img, entries, 3, 3);
    write(img);
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    uint8_t key[9];
    uint32_t recno = 0;
    EXPECT_EQ(ndx_key(h, key, &recno), DBC_NO_CURRENT);  // just opened
    EXPECT_EQ(_dbcerr, 1901);
    ASSERT_EQ(ndx_next(h, key, &recno), DBC_OK);  // before first -> first key
    EXPECT_EQ(recno, 100u);
    ASSERT_EQ(ndx_next(h, key, &recno), DBC_OK);  // -> following key
    uint32_t again = 0;
    uint8_t key2[9];
    ASSERT_EQ(ndx_key(h, key2, &again), DBC_OK);
    EXPECT_EQ(again, 101u);
    EXPECT_EQ(std::memcmp(key, key2, 9), 0);
    EXPECT_EQ(ndx_first(h), DBC_OK);  // any -> before first
    EXPECT_EQ(ndx_key(h, key, &recno), DBC_NO_CURRENT);
    ASSERT_EQ(ndx_next(h, key, &recno), DBC_OK);
    EXPECT_EQ(recno, 100u);
    ASSERT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>(entries[9].first.data()), &recno), DBC_OK);
    EXPECT_EQ(ndx_next(h, key, &recno), DBC_NO_KEY);  // last key -> after last
    EXPECT_EQ(_dbcerr, 2010);
    EXPECT_EQ(ndx_key(h, key, &recno), DBC_NO_KEY);
    EXPECT_EQ(ndx_first(h), DBC_OK);  // after last -> before first
    ASSERT_EQ(ndx_next(h, key, &recno), DBC_OK);
    EXPECT_EQ(recno, 100u);
}

TEST_F(IndexRead, EmptyIndex) {
    Image img;
    img.leaf({});
    write(img);
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    uint8_t key[9];
    uint32_t recno = 55;
    // Loading the empty root clears the before-first mark: 7, then 9.
    EXPECT_EQ(ndx_first(h), DBC_OK);
    EXPECT_EQ(ndx_next(h, key, &recno), DBC_EMPTY_PAGE);
    EXPECT_EQ(_dbcerr, 2020);
    EXPECT_EQ(ndx_next(h, key, &recno), DBC_NO_KEY);
    EXPECT_EQ(_dbcerr, 2010);
    // find: 7; ndx_key then gives the empty page's first item slot.
    EXPECT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>("ANYTHING "), &recno), DBC_EMPTY_PAGE);
    EXPECT_EQ(_dbcerr, 2601);
    std::memset(key, 0xAA, sizeof key);
    EXPECT_EQ(ndx_key(h, key, &recno), DBC_OK);
    EXPECT_EQ(recno, 0u);
    EXPECT_EQ(Bytes(key, key + 9), Bytes(9, 0));
    // With the root already held, first keeps its mark: 7 every time.
    EXPECT_EQ(ndx_first(h), DBC_OK);
    EXPECT_EQ(ndx_next(h, key, &recno), DBC_EMPTY_PAGE);
    EXPECT_EQ(ndx_next(h, key, &recno), DBC_EMPTY_PAGE);
    EXPECT_EQ(seam_calls(SEAM_READ), 2);  // header and the root, once
}

// ---- the page cache ------------------------------------------------------------

TEST_F(IndexRead, LoadPageReadsOnlyWhatItsLevelDoesNotHold) {
    Image img;
    build_tree(img, char_entries(20, 9), 5, 5);
    write(img);
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    long reads = seam_calls(SEAM_READ);
    h->cur = 0;
    ASSERT_EQ(ndx_load_page(h, h->root_page), DBC_OK);
    EXPECT_EQ(h->path[0].entry_flags, NDX_LOADED);  // the before-first mark is gone
    EXPECT_EQ(h->top, 0);
    h->path[0].item = 3;
    h->path[0].entry_flags |= NDX_PAST_END;
    ASSERT_EQ(ndx_load_page(h, h->root_page), DBC_OK);
    EXPECT_EQ(h->path[0].item, 3);  // nothing changes for the page held
    EXPECT_EQ(h->path[0].entry_flags, NDX_LOADED | NDX_PAST_END);
    EXPECT_EQ(seam_calls(SEAM_READ) - reads, 1);
    h->cur = 1;
    ASSERT_EQ(ndx_load_page(h, 1), DBC_OK);
    EXPECT_EQ(h->top, 1);
    EXPECT_EQ(h->path[1].item, 1);
    EXPECT_EQ(seam_calls(SEAM_READ) - reads, 2);
}

// Stored n, held n + 1, stored n again through flush and displacement; a
// leaf's count is the same in both places.
TEST_F(IndexRead, InteriorCountRule) {
    Image img;
    build_tree(img, char_entries(24, 9), 4, 6);  // root: 5 keyed items + rightmost
    write(img);
    Bytes before = file();
    size_t root_at = img.root * 512;
    ASSERT_EQ(le_get(before, root_at, 4), 5u);
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    h->cur = 0;
    ASSERT_EQ(ndx_load_page(h, h->root_page), DBC_OK);
    EXPECT_EQ(h->path[0].buf[0], 6);
    h->cur = 1;
    ASSERT_EQ(ndx_load_page(h, 1), DBC_OK);
    EXPECT_EQ(h->path[1].buf[0], 4);  // a leaf

    // Through flush: both written, each in its on-disk form.
    h->path[0].entry_flags |= NDX_CHANGED;
    h->path[1].entry_flags |= NDX_CHANGED;
    ASSERT_EQ(ndx_flush(h), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 2);
    EXPECT_EQ(h->path[0].buf[0], 6);
    EXPECT_EQ(h->path[0].entry_flags, NDX_LOADED);
    EXPECT_EQ(file(), before);

    // Through displacement: the changed root leaves path[0] for page 1.
    h->cur = 0;
    h->path[0].entry_flags |= NDX_CHANGED;
    ASSERT_EQ(ndx_load_page(h, 2), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 3);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(ndx_close(h), DBC_OK);
    EXPECT_EQ(seam_calls(SEAM_WRITE), 3);
}

// Header bytes 0..7 are written, as one 8-byte write, only when the root or
// the next page moved; bytes 8 on never.
TEST_F(IndexRead, CloseWritesHeaderOnlyWhenRootOrNextChanged) {
    struct Case {
        const char* what;
        uint32_t root_delta, next_delta;
        long writes;
    };
    const Case cases[] = {{"unchanged", 0, 0, 0}, {"root", 7, 0, 1}, {"next", 0, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img;
        build_tree(img, char_entries(20, 9), 5, 5);
        write(img);
        Bytes before = file();
        seam_reset();
        NdxHandle* h = open();
        ASSERT_NE(h, nullptr);
        walk(h);
        h->root_page += c.root_delta;
        h->next_page += c.next_delta;
        uint32_t root = h->root_page, next = h->next_page;
        EXPECT_EQ(ndx_close(h), DBC_OK);
        EXPECT_EQ(seam_calls(SEAM_WRITE), c.writes);
        Bytes after = file();
        EXPECT_EQ(le_get(after, 0, 4), root);
        EXPECT_EQ(le_get(after, 4, 4), next);
        EXPECT_TRUE(std::equal(after.begin() + 8, after.end(), before.begin() + 8, before.end()));
    }
}

// ---- handles -------------------------------------------------------------------

TEST_F(IndexRead, TenSlotsThenAnEleventh) {
    Image img;
    img.leaf({});
    write(img);
    NdxHandle* hs[NDX_MAX_OPEN];
    for (NdxHandle*& h : hs) {
        h = open();
        ASSERT_NE(h, nullptr);
    }
    // The slots are handed out in order, and a caller names them by number.
    for (int n = 0; n < NDX_MAX_OPEN; ++n) {
        EXPECT_EQ(hs[n], &ndx_indexes[n]);
        EXPECT_EQ(ndx_slot(n), hs[n]);
        EXPECT_EQ(ndx_slot_number(hs[n]), n);
    }
    for (int bad : {-1, NDX_MAX_OPEN, INT_MIN, INT_MAX}) EXPECT_EQ(ndx_slot(bad), nullptr) << bad;
    NdxHandle* extra = nullptr;
    EXPECT_EQ(ndx_open(name_.c_str(), &extra), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 1401);
    EXPECT_EQ(extra, nullptr);
    EXPECT_EQ(ndx_close(hs[4]), DBC_OK);
    EXPECT_EQ(open(), &ndx_indexes[4]);
}

TEST_F(IndexRead, BadHandles) {
    Image img;
    img.leaf({});
    write(img);
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ndx_close(h), DBC_OK);
    NdxHandle outside{};
    NdxHandle* misaligned = reinterpret_cast<NdxHandle*>(reinterpret_cast<char*>(&ndx_indexes[1]) + 2);
    NdxHandle* past = &ndx_indexes[0] + NDX_MAX_OPEN;
    uint8_t key[9];
    uint32_t recno;
    NdxInfo info{};
    for (NdxHandle* bad : {h, &outside, misaligned, past, static_cast<NdxHandle*>(nullptr)}) {
        outside.state = 1;
        _dbcerr = 1234;
        EXPECT_FALSE(ndx_slot_used(bad));  // asked without touching _dbcerr
        EXPECT_EQ(ndx_slot_number(bad), bad == h ? 0 : -1);
        EXPECT_EQ(_dbcerr, 1234);
        EXPECT_EQ(ndx_validate(bad), DBC_FAILED);
        EXPECT_EQ(_dbcerr, 1590);
        const int16_t results[] = {ndx_close(bad),         ndx_flush(bad),
                                   ndx_load_page(bad, 1),  ndx_first(bad),
                                   ndx_next(bad, key, &recno), ndx_key(bad, key, &recno),
                                   ndx_find(bad, key, &recno), ndx_info(bad, &info)};
        for (int16_t st : results) EXPECT_EQ(st, DBC_FAILED);
        EXPECT_EQ(_dbcerr, 1590);
        ndx_reset_path(bad);  // does nothing
    }
    EXPECT_EQ(outside.path[0].entry_flags, 0);
    EXPECT_EQ(info.key_length, 0);  // untouched
}

struct OpenCase {
    const char* what;
    std::vector<std::pair<int, uint8_t>> patch;  // header bytes to set
    SeamKind kind;                               // seam to fail, SEAM_KINDS for none
    long limit;
    int16_t status, code;
};

// Every refused open, for reading and writing or for reading only, leaves
// every slot free, the file closed and no buffer.
TEST_F(IndexRead, OpenFailures) {
    const OpenCase cases[] = {
        {"cannot open", {}, SEAM_OPEN, -1, DBC_FAILED, 1402},
        {"no memory", {}, SEAM_ALLOC, -1, DBC_FAILED, 1403},
        {"short header", {}, SEAM_READ, 511, DBC_FAILED, 1404},
        {"read error", {}, SEAM_READ, -1, DBC_FAILED, 1404},
        {"key type 2", {{16, 2}}, SEAM_KINDS, 0, DBC_KEY_TYPE, 1405},
        {"key type before values", {{16, 0xFF}, {12, 0}}, SEAM_KINDS, 0, DBC_KEY_TYPE, 1405},
        {"key length 0", {{12, 0}}, SEAM_KINDS, 0, DBC_FAILED, 1406},
        {"key length 101", {{12, 101}, {18, 109}, {14, 4}}, SEAM_KINDS, 0, DBC_FAILED, 1406},
        {"key length 100", {{12, 100}, {18, 108}, {14, 4}}, SEAM_KINDS, 0, DBC_OK, 0},
        {"item size 16 for key 9", {{18, 16}}, SEAM_KINDS, 0, DBC_FAILED, 1406},
        {"item size 121", {{18, 121}, {14, 4}}, SEAM_KINDS, 0, DBC_FAILED, 1406},
        {"item size 120", {{18, 120}, {14, 4}}, SEAM_KINDS, 0, DBC_OK, 0},
        {"keys per page 0", {{14, 0}}, SEAM_KINDS, 0, DBC_FAILED, 1406},
        {"30 items of 17", {{14, 30}}, SEAM_KINDS, 0, DBC_FAILED, 1406},
        {"29 items of 17", {{14, 29}}, SEAM_KINDS, 0, DBC_OK, 0},
        {"numeric key of 4", {{16, 1}, {12, 4}, {18, 12}}, SEAM_KINDS, 0, DBC_FAILED, 1406},
    };
    struct Opener {
        const char* what;
        int16_t (*open)(const char*, NdxHandle**);
    };
    const Opener openers[] = {{"ndx_open", ndx_open}, {"ndx_open_read", ndx_open_read}};
    for (const Opener& o : openers) {
        for (const OpenCase& c : cases) {
            SCOPED_TRACE(o.what);
            SCOPED_TRACE(c.what);
            Image img;
            img.leaf({});
            Bytes b = img.bytes();
            for (const auto& [at, value] : c.patch) b[static_cast<size_t>(at)] = value;
            write(b);
            seam_reset();
            if (c.kind != SEAM_KINDS) seam_fail(c.kind, 1, c.limit);
            NdxHandle* h = nullptr;
            _dbcerr = 0;
            EXPECT_EQ(o.open(name_.c_str(), &h), c.status);
            EXPECT_EQ(_dbcerr, c.code);
            if (c.status == DBC_OK) {
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(ndx_close(h), DBC_OK);
            } else {
                EXPECT_EQ(h, nullptr);
                EXPECT_EQ(seam_calls(SEAM_CLOSE), c.kind == SEAM_OPEN ? 0 : 1);
            }
            for (const NdxHandle& slot : ndx_indexes) EXPECT_EQ(slot.state, 0);
        }
        // A file that cannot be opened leaves the system's reason.
        expect_open_keeps_reason(o.open, name_ + ".none", name_, NDX_ERR_OPEN_FILE);
    }
}

TEST_F(IndexRead, OpenTooShortFile) {
    write(Bytes(300, 0));
    NdxHandle* h = nullptr;
    EXPECT_EQ(ndx_open(name_.c_str(), &h), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 1404);
    EXPECT_EQ(ndx_indexes[0].state, 0);
}

// ---- failures of the file calls --------------------------------------------------

// A three-level tree whose root, one interior page and one leaf are held
// changed, positioned on the first key.
class IndexFail : public IndexRead {
protected:
    NdxHandle* open_changed() {
        Image img;
        build_tree(img, char_entries(60, 9), 4, 4);
        write(img);
        NdxHandle* h = open();
        if (h == nullptr) return nullptr;
        uint8_t key[9];
        uint32_t recno;
        EXPECT_EQ(ndx_next(h, key, &recno), DBC_OK);
        EXPECT_EQ(h->top, 2);
        for (int d = 0; d <= 2; ++d) h->path[d].entry_flags |= NDX_CHANGED;
        seam_reset();
        return h;
    }
};

struct CallFault {
    const char* what;
    SeamKind kind;
    long nth, limit;
    int16_t status, code;
};

// ndx_find from the root loads into the changed entries: the leaf level's
// page is displaced (written back) when the search goes elsewhere.
TEST_F(IndexFail, LoadPageFailuresResetThePath) {
    const CallFault cases[] = {
        {"write-back seek", SEAM_SEEK, 1, -1, DBC_FAILED, 2701},
        {"write-back short", SEAM_WRITE, 1, 100, DBC_SHORT_WRITE, 2702},
        {"write-back error", SEAM_WRITE, 1, -1, DBC_SHORT_WRITE, 2702},
        {"seek to page", SEAM_SEEK, 2, -1, DBC_FAILED, 2704},
        {"short read", SEAM_READ, 1, 511, DBC_FAILED, 2705},
    };
    for (const CallFault& c : cases) {
        SCOPED_TRACE(c.what);
        NdxHandle* h = open_changed();
        ASSERT_NE(h, nullptr);
        seam_fail(c.kind, c.nth, c.limit);
        uint32_t recno = 0;
        std::string last = ckey("K0059", 9);  // in the rightmost subtree
        _dbcerr = 0;
        EXPECT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>(last.data()), &recno), c.status);
        EXPECT_EQ(_dbcerr, c.code);
        expect_reset(h);
        seam_reset();
        uint8_t key[9];
        EXPECT_EQ(ndx_next(h, key, &recno), DBC_OK);  // usable again from the start
        EXPECT_EQ(recno, 100u);
        EXPECT_EQ(ndx_close(h), DBC_OK);
    }
}

TEST_F(IndexFail, NoMemoryForAPageBuffer) {
    Image img;
    build_tree(img, char_entries(20, 9), 5, 5);
    write(img);
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    seam_fail(SEAM_ALLOC, 2);  // the root's buffer is had, the leaf's not
    uint8_t key[9];
    uint32_t recno;
    EXPECT_EQ(ndx_next(h, key, &recno), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 2703);
    expect_reset(h);
}

// Flush: the first failure stands, nothing more is written, every changed
// mark is cleared; close then keeps the flush's code and skips the header.
TEST_F(IndexFail, FlushAndCloseFailures) {
    const CallFault cases[] = {
        {"flush seek", SEAM_SEEK, 1, -1, DBC_FAILED, 2801},
        {"flush short", SEAM_WRITE, 1, 500, DBC_SHORT_WRITE, 2802},
        {"second page seek", SEAM_SEEK, 2, -1, DBC_FAILED, 2801},
    };
    for (const CallFault& c : cases) {
        SCOPED_TRACE(c.what);
        NdxHandle* h = open_changed();
        ASSERT_NE(h, nullptr);
        seam_fail(c.kind, c.nth, c.limit);
        _dbcerr = 0;
        EXPECT_EQ(ndx_flush(h), c.status);
        EXPECT_EQ(_dbcerr, c.code);
        EXPECT_LE(seam_calls(SEAM_WRITE), 1);
        for (int d = 0; d <= 2; ++d) EXPECT_EQ(h->path[d].entry_flags & NDX_CHANGED, 0);
        EXPECT_EQ(ndx_close(h), DBC_OK);

        h = open_changed();
        ASSERT_NE(h, nullptr);
        h->root_page += 1;
        seam_fail(c.kind, c.nth, c.limit);
        EXPECT_EQ(ndx_close(h), c.status);
        EXPECT_EQ(_dbcerr, c.code);
        EXPECT_EQ(h->state, 0);
        EXPECT_EQ(le_get(file(), 0, 4), h->root_at_open);  // header not written
    }
}

TEST_F(IndexFail, CloseHeaderAndFileFailures) {
    const CallFault cases[] = {
        {"header seek", SEAM_SEEK, 4, -1, DBC_SHORT_WRITE, 1503},
        {"header short", SEAM_WRITE, 4, 7, DBC_SHORT_WRITE, 1503},
        {"close", SEAM_CLOSE, 1, -1, DBC_FAILED, 1504},
    };
    for (const CallFault& c : cases) {
        SCOPED_TRACE(c.what);
        NdxHandle* h = open_changed();
        ASSERT_NE(h, nullptr);
        h->next_page += 1;
        seam_fail(c.kind, c.nth, c.limit);
        _dbcerr = 0;
        EXPECT_EQ(ndx_close(h), c.status);
        EXPECT_EQ(_dbcerr, c.code);
        EXPECT_EQ(h->state, 0);
        EXPECT_EQ(seam_calls(SEAM_CLOSE), 1);
        for (const NdxPathEntry& e : h->path) EXPECT_EQ(e.buf, nullptr);
    }
    // A header failure stands over a later close failure.
    NdxHandle* h = open_changed();
    ASSERT_NE(h, nullptr);
    h->root_page += 1;
    seam_fail(SEAM_SEEK, 4);
    seam_fail(SEAM_CLOSE, 1);
    EXPECT_EQ(ndx_close(h), DBC_SHORT_WRITE);
    EXPECT_EQ(_dbcerr, 1503);
}

// ---- damaged files ---------------------------------------------------------------

struct DamageCase {
    const char* what;
    int16_t status, code;
};

// Each damaged tree answers with one status and code, from the walk and from
// the search alike, never reaching outside the path; the path is reset.
TEST_F(IndexRead, DamagedTrees) {
    auto item = [](uint32_t lower, uint32_t recno, const char* k) {
        return Item{lower, recno, ckey(k, 9)};
    };
    struct Built {
        DamageCase c;
        Image img;
    };
    std::vector<Built> built;
    {  // An interior page whose child is itself.
        Image img;
        img.interior({item(1, 5, "M"), item(1, 9, "Z")});
        img.root = 1;
        built.push_back({{"cycle to itself", DBC_FAILED, 2707}, img});
    }
    {  // Two interior pages pointing at each other.
        Image img;
        img.interior({item(2, 5, "M"), item(2, 9, "Z")});
        img.interior({item(1, 5, "M"), item(1, 9, "Z")});
        img.root = 1;
        built.push_back({{"cycle of two", DBC_FAILED, 2707}, img});
    }
    {  // A chain of 33 interior levels above a leaf: one more than the path.
        Image img;
        for (uint32_t p = 1; p <= 33; ++p) img.interior({item(p + 1, 5, "M"), item(p + 1, 5, "M")});
        img.leaf({item(0, 5, "M")});
        img.root = 1;
        built.push_back({{"33 levels", DBC_FAILED, 2706}, img});
    }
    {  // A leaf counting 200 items.
        Image img;
        img.leaf({item(0, 5, "A")});
        le_put(img.pages[1], 0, 4, 200);
        built.push_back({{"count 200", DBC_FAILED, 2708}, img});
    }
    {  // An interior page stored with 29 keyed items: 30 in memory.
        Image img;
        std::vector<Item> items(29, item(2, 5, "A"));
        img.page(items, 29);
        img.leaf({item(0, 5, "A")});
        built.push_back({{"interior over capacity", DBC_FAILED, 2708}, img});
    }
    {  // A child page of 0 (the header) under an interior page.
        Image img;
        img.interior({item(2, 5, "A"), item(0, 9, "Z")});
        img.leaf({item(0, 5, "A")});
        built.push_back({{"child page 0", DBC_FAILED, 2707}, img});
    }
    {  // A child past the end of the file.
        Image img;
        img.interior({item(9, 5, "A"), item(9, 9, "Z")});
        built.push_back({{"child past the end", DBC_FAILED, 2705}, img});
    }
    {  // An empty page under the root: 7 at the first page, 1 deeper.
        Image img;
        img.interior({item(2, 5, "A"), item(2, 9, "Z")});
        img.leaf({});
        built.push_back({{"empty child", DBC_FAILED, 2020}, img});
    }
    for (Built& b : built) {
        SCOPED_TRACE(b.c.what);
        write(b.img);
        NdxHandle* h = open();
        ASSERT_NE(h, nullptr);
        int16_t end = 0;
        _dbcerr = 0;
        walk(h, &end);
        EXPECT_EQ(end, b.c.status);
        EXPECT_EQ(_dbcerr, b.c.code);
        EXPECT_EQ(h->top, NDX_NONE);
        EXPECT_EQ(h->path[0].entry_flags, NDX_BEFORE_FIRST);
        if (b.c.code != 2020) {
            uint32_t recno = 0;
            std::string z = ckey("Z", 9);
            _dbcerr = 0;
            EXPECT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>(z.data()), &recno), b.c.status);
            EXPECT_EQ(_dbcerr, b.c.code);
            EXPECT_EQ(h->top, NDX_NONE);
        }
        EXPECT_EQ(ndx_close(h), DBC_OK);
    }
}

// A leaf exactly at capacity reads; one item over is refused.
TEST_F(IndexRead, CountAtCapacity) {
    for (uint32_t count : {29u, 30u}) {
        SCOPED_TRACE(count);
        Image img;
        std::vector<Entry> entries = char_entries(29, 9);
        std::vector<Item> items;
        for (const Entry& e : entries) items.push_back({0, e.second, e.first});
        img.page(items, count);
        write(img);
        NdxHandle* h = open();
        ASSERT_NE(h, nullptr);
        int16_t end = 0;
        std::vector<Entry> got = walk(h, &end);
        if (count == 29) {
            EXPECT_EQ(got, entries);
            EXPECT_EQ(end, DBC_NO_KEY);
        } else {
            EXPECT_EQ(end, DBC_FAILED);
            EXPECT_EQ(_dbcerr, 2708);
        }
        EXPECT_EQ(ndx_close(h), DBC_OK);
    }
}

// After a path reset pos may name an entry with no page; ndx_key then reads
// nothing.
TEST_F(IndexRead, KeyWithNoPageAtPos) {
    Image img;
    // Root: a subtree of two levels on the left, an empty page on the right.
    uint32_t leaf = img.leaf({{0, 5, ckey("A", 9)}});        // 1
    uint32_t mid = img.interior({{leaf, 5, ckey("A", 9)}, {leaf, 5, ckey("A", 9)}});  // 2
    uint32_t empty = img.leaf({});                             // 3
    img.root = img.interior({{mid, 5, ckey("A", 9)}, {empty, 9, ckey("Z", 9)}});    // 4
    write(img);
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    uint8_t key[9];
    uint32_t recno = 0;
    ASSERT_EQ(ndx_next(h, key, &recno), DBC_OK);
    EXPECT_EQ(h->pos, 2);
    ndx_reset_path(h);
    std::string z = ckey("Z", 9);
    EXPECT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>(z.data()), &recno), DBC_EMPTY_PAGE);
    EXPECT_EQ(_dbcerr, 2601);
    EXPECT_EQ(h->path[2].buf, nullptr);
    EXPECT_EQ(ndx_key(h, key, &recno), DBC_NO_CURRENT);
    EXPECT_EQ(_dbcerr, 1901);
    // The walk from there climbs past the empty levels to the end.
    EXPECT_EQ(ndx_next(h, key, &recno), DBC_NO_KEY);
}

// ---- the walk's bound -------------------------------------------------------------

// A tree of shared pages: a chain of interior pages, each of whose
// keys_per_page items names the next page, above one full leaf, then filler
// zero pages. Each page is reached from one parent at a time, so no cycle is
// seen, yet a full walk would yield keys_per_page ^ (levels of the chain + 1)
// keys. claimed_next, when not 0, is what the header says of next_page.
struct SharedCase {
    const char* what;
    uint8_t key_length, item_size, keys_per_page;
    int interior, filler;
    uint32_t claimed_next;
};

Bytes shared_chain(const SharedCase& c, std::vector<Entry>* leaf_keys) {
    Image img;
    img.key_length = c.key_length;
    img.item_size = c.item_size;
    img.keys_per_page = c.keys_per_page;
    *leaf_keys = char_entries(c.keys_per_page, c.key_length);
    const Entry& max = leaf_keys->back();
    for (int level = 1; level <= c.interior; ++level) {
        uint32_t child = static_cast<uint32_t>(level + 1);
        img.interior(std::vector<Item>(c.keys_per_page, Item{child, max.second, max.first}));
    }
    std::vector<Item> leaf;
    for (const Entry& e : *leaf_keys) leaf.push_back({0, e.second, e.first});
    img.leaf(leaf);
    for (int i = 0; i < c.filler; ++i) img.pages.push_back(Bytes(512, 0));
    Bytes b = img.bytes();
    if (c.claimed_next != 0) le_put(b, 4, 4, c.claimed_next);
    return b;
}

// The walk, from before the first key or from the first key found, ends
// with 2011 on the first key beyond (node pages of the file) * keys_per_page,
// having delivered exactly that many: the filler pages count, the header's
// next_page does not. The key refused is not delivered and the path is
// reset; a walk begins again from there.
TEST_F(IndexRead, SharedPagesEndTheWalkAtTheBound) {
    const SharedCase cases[] = {
        {"two levels", 9, 17, 29, 1, 0, 0},
        {"16 KB, 31 levels", 9, 17, 29, 30, 0, 0},
        {"filler pages", 9, 17, 29, 2, 5, 0},
        {"header claims many pages", 9, 17, 29, 2, 0, 0xFFFFFFF0u},
        {"key length 100", 100, 108, 4, 3, 0, 0},
    };
    for (const SharedCase& c : cases) {
        for (bool from_find : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(from_find ? "from ndx_find" : "from ndx_first");
            std::vector<Entry> leaf;
            Bytes b = shared_chain(c, &leaf);
            write(b);
            const uint64_t bound = (b.size() / 512 - 1) * c.keys_per_page;
            NdxHandle* h = open();
            ASSERT_NE(h, nullptr);
            uint64_t delivered = 0;
            if (from_find) {
                uint32_t recno = 0;
                ASSERT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>(leaf[0].first.data()), &recno),
                          DBC_OK);
                EXPECT_EQ(recno, leaf[0].second);
                delivered = 1;
            } else {
                ASSERT_EQ(ndx_first(h), DBC_OK);
            }
            uint8_t key[120];
            uint32_t recno = 0;
            int16_t st = DBC_OK;
            while (delivered <= bound) {
                std::memset(key, 0xEE, sizeof key);
                recno = 0xEEEEEEEEu;
                _dbcerr = 0;
                if ((st = ndx_next(h, key, &recno)) != DBC_OK) break;
                EXPECT_EQ(recno, leaf[delivered % leaf.size()].second);
                ++delivered;
            }
            EXPECT_EQ(st, DBC_FAILED);
            EXPECT_EQ(_dbcerr, 2011);
            EXPECT_EQ(delivered, bound);
            EXPECT_EQ(recno, 0xEEEEEEEEu);  // the key refused is not delivered
            EXPECT_EQ(key[0], 0xEE);
            expect_reset(h);
            ASSERT_EQ(ndx_next(h, key, &recno), DBC_OK);
            EXPECT_EQ(recno, leaf[0].second);
            EXPECT_EQ(ndx_close(h), DBC_OK);
        }
    }
}

// Trees whose every page is exactly full walk whole, from the first key and
// from every key found, and so does a walk that a failed read broke off and
// that starts again from the first key: the keys delivered before the
// failure do not count against the new walk.
TEST_F(IndexRead, FullTreesWalkWholeWithinTheBound) {
    const TreeCase cases[] = {
        {"full leaf root", 9, 17, 29, 29, 29, 29, 0, 1},
        {"full, two levels", 9, 20, 25, 625, 25, 25, 0, 2},
        {"full, three levels", 100, 108, 4, 64, 4, 4, 0, 3},
        {"full, four levels", 100, 108, 3, 81, 3, 3, 0, 4},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> want = char_entries(c.keys, c.key_length);
        Image img = tree_of(c, want);
        for (size_t p = 1; p < img.pages.size(); ++p) {
            bool interior = le_get(img.pages[p], 4, 4) != 0;
            ASSERT_EQ(le_get(img.pages[p], 0, 4) + (interior ? 1 : 0), c.keys_per_page);
        }
        write(img);
        NdxHandle* h = open();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->top, NDX_NONE);
        int16_t end = 0;
        _dbcerr = 0;
        EXPECT_EQ(walk(h, &end), want);
        EXPECT_EQ(end, DBC_NO_KEY);
        EXPECT_EQ(_dbcerr, 2010);
        EXPECT_EQ(h->top, c.levels - 1);

        uint8_t key[120];
        uint32_t recno = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>(want[i].first.data()), &recno),
                      DBC_OK);
            size_t got = i + 1;
            while ((end = ndx_next(h, key, &recno)) == DBC_OK) ++got;
            ASSERT_EQ(end, DBC_NO_KEY) << "from key " << i << ": " << _dbcerr;
            EXPECT_EQ(got, want.size());
        }

        size_t leaves = want.size() / c.keys_per_page;
        if (leaves > 1) {
            // Three quarters of the leaves, then a failed read of the next one.
            size_t before = leaves * 3 / 4 * c.keys_per_page;
            ASSERT_EQ(ndx_first(h), DBC_OK);
            for (size_t i = 0; i < before; ++i) ASSERT_EQ(ndx_next(h, key, &recno), DBC_OK);
            seam_fail(SEAM_READ, 1);
            EXPECT_EQ(ndx_next(h, key, &recno), DBC_FAILED);
            EXPECT_EQ(_dbcerr, 2705);
            std::vector<Entry> again;
            while ((end = ndx_next(h, key, &recno)) == DBC_OK)
                again.push_back({std::string(reinterpret_cast<char*>(key), c.key_length), recno});
            EXPECT_EQ(end, DBC_NO_KEY) << _dbcerr;
            EXPECT_EQ(again, want);
        }
        EXPECT_EQ(ndx_close(h), DBC_OK);
    }
}

// An index that ndx_add grew in this run, from an empty one of 1024 bytes
// to several levels, walks whole before it is closed; and a walk that goes
// on from the key an insertion left, after a walk that delivered every key,
// delivers them all again.
TEST_F(IndexRead, IndexGrownInThisRunWalksWhole) {
    auto add_all = [](NdxHandle* h, const std::vector<Entry>& entries) {
        for (size_t i = 0; i < entries.size(); ++i) {
            // A fixed scramble of the order, so that splits fall everywhere.
            const Entry& e = entries[(i * 7919) % entries.size()];
            ASSERT_EQ(ndx_add(h, reinterpret_cast<const uint8_t*>(e.first.data()),
                              static_cast<int32_t>(e.second)),
                      DBC_OK)
                << _dbcerr;
        }
    };
    {
        SCOPED_TRACE("grown to several levels");
        ASSERT_EQ(ndx_create(name_.c_str(), "ID", 9, 'C'), DBC_OK);
        NdxHandle* h = open();
        ASSERT_NE(h, nullptr);
        std::vector<Entry> want = char_entries(2000, 9);
        add_all(h, want);
        EXPECT_GT(h->next_page, h->next_at_open + 60);
        int16_t end = 0;
        std::vector<Entry> got = walk(h, &end);
        EXPECT_EQ(end, DBC_NO_KEY) << _dbcerr;
        EXPECT_EQ(got, want);
        EXPECT_GE(h->top, 2);
        EXPECT_EQ(ndx_close(h), DBC_OK);
    }
    {
        SCOPED_TRACE("walks on from the key added");
        ASSERT_EQ(ndx_create(name_.c_str(), "ID", 9, 'C'), DBC_OK);
        NdxHandle* h = open();
        ASSERT_NE(h, nullptr);
        std::vector<Entry> want = char_entries(20, 9);  // one leaf of 29, not full
        add_all(h, want);
        EXPECT_EQ(walk(h), want);
        for (const char* smaller : {"A0", "A1", "A2"}) {
            SCOPED_TRACE(smaller);
            std::string k = ckey(smaller, 9);
            ASSERT_EQ(ndx_add(h, reinterpret_cast<const uint8_t*>(k.data()), 1), DBC_OK);
            uint8_t key[9];
            uint32_t recno = 0;
            std::vector<Entry> rest;
            int16_t end;
            while ((end = ndx_next(h, key, &recno)) == DBC_OK)
                rest.push_back({std::string(reinterpret_cast<char*>(key), 9), recno});
            EXPECT_EQ(end, DBC_NO_KEY) << _dbcerr;
            EXPECT_EQ(rest, want);
        }
        EXPECT_EQ(ndx_close(h), DBC_OK);
    }
}

// ---- reading only --------------------------------------------------------------

// ndx_open_read opens and walks an index; an ndx_add through it changes no
// byte of the file: a split fails at its first write, a change in place
// when ndx_close flushes it, each with its write code.
TEST_F(IndexRead, ReadOnlyOpenWritesNothing) {
    struct Case {
        const char* what;
        int keys;  // in a leaf root of 29
        int16_t add_status, add_code, close_status, close_code;
    };
    const Case cases[] = {
        {"changed in place", 10, DBC_OK, 0, DBC_SHORT_WRITE, 2802},
        {"split", 29, DBC_SHORT_WRITE, 1606, DBC_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img;
        std::vector<Entry> want = char_entries(c.keys, 9);
        build_tree(img, want, 29, 29);
        write(img);
        const Bytes before = file();
        NdxHandle* h = nullptr;
        ASSERT_EQ(ndx_open_read(name_.c_str(), &h), DBC_OK) << _dbcerr;
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->state, 1);
        int16_t end = 0;
        EXPECT_EQ(walk(h, &end), want);
        EXPECT_EQ(end, DBC_NO_KEY);
        std::string k = ckey("K9999", 9);
        _dbcerr = 0;
        EXPECT_EQ(ndx_add(h, reinterpret_cast<const uint8_t*>(k.data()), 999), c.add_status);
        EXPECT_EQ(_dbcerr, c.add_code);
        _dbcerr = 0;
        EXPECT_EQ(ndx_close(h), c.close_status);
        EXPECT_EQ(_dbcerr, c.close_code);
        EXPECT_EQ(h->state, 0);
        EXPECT_EQ(file(), before);
    }
}

// ---- single pages and the header ---------------------------------------------------

// The small tree the check cases start from: records a..f, two leaves under
// one root, key length 1 and four items to a page.
//   page 1 leaf [a 1, b 2, c 3]   page 2 leaf [d 4, e 5, f 6]
//   page 3 root [c 3 -> 1, f 6 -> 2]
const std::vector<Item> BASE_LEAF1 = {{0, 1, "a"}, {0, 2, "b"}, {0, 3, "c"}};
const std::vector<Item> BASE_LEAF2 = {{0, 4, "d"}, {0, 5, "e"}, {0, 6, "f"}};
const std::vector<Item> BASE_ROOT = {{1, 3, "c"}, {2, 6, "f"}};

// An image of key length 1 whose pages 1, 2, ... are given in order; a page
// whose first item has a lower page is interior.
Image small_tree(const std::vector<std::vector<Item>>& pages, uint32_t root = 3) {
    Image img;
    img.key_length = 1;
    img.item_size = 9;
    img.keys_per_page = 4;
    for (const std::vector<Item>& items : pages) {
        if (!items.empty() && items[0].lower != 0)
            img.interior(items);
        else
            img.leaf(items);
    }
    img.root = root;
    return img;
}

// ndx_copy_page, through which ndx_check reads every page, copies a page
// out as the path holds it and keeps it in the path at its level.
TEST_F(IndexRead, CopyPageGivesTheInMemoryForm) {
    write(small_tree({BASE_LEAF1, BASE_LEAF2, BASE_ROOT}));
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    NdxPage page;
    ASSERT_EQ(ndx_copy_page(h, 0, 3, &page), DBC_OK);
    EXPECT_EQ(page.number, 3u);
    EXPECT_EQ(page.count, 2);  // stored 1, the rightmost item counted
    EXPECT_TRUE(page.interior);
    NdxItem item;
    ASSERT_TRUE(ndx_page_item(h, &page, 2, &item));
    EXPECT_EQ(item.lower, 2u);
    EXPECT_EQ(item.recno, 6u);
    EXPECT_EQ(item.key[0], 'f');
    EXPECT_FALSE(ndx_page_item(h, &page, 0, &item));
    EXPECT_FALSE(ndx_page_item(h, &page, 3, &item));
    ASSERT_EQ(ndx_copy_page(h, 1, 2, &page), DBC_OK);
    EXPECT_EQ(page.count, 3);
    EXPECT_FALSE(page.interior);
    EXPECT_EQ(h->cur, 1);
    EXPECT_EQ(h->path[0].page, 3u);
    EXPECT_EQ(h->path[1].page, 2u);
    EXPECT_EQ(std::memcmp(h->path[1].buf, page.bytes, NDX_PAGE_SIZE), 0);
    // The pages held serve the next walk.
    ASSERT_EQ(ndx_first(h), DBC_OK);
    int16_t end = 0;
    EXPECT_EQ(walk(h, &end).size(), 6u);
    EXPECT_EQ(ndx_close(h), DBC_OK);
}

TEST_F(IndexRead, CopyPageFailuresResetThePath) {
    // Page 2 counts five items in a page of four; page 4 is past the file.
    Image img = small_tree({BASE_LEAF1, {{0, 4, "d"}, {0, 5, "e"}, {0, 6, "f"}, {0, 7, "g"}, {0, 8, "h"}},
                            BASE_ROOT});
    Bytes b = img.bytes();
    le_put(b, 4, 4, 9);
    write(b);
    struct Case {
        const char* what;
        int level;
        uint32_t page;
        int16_t code;
        int count;  // page.count after the failure
    } cases[] = {
        {"more items than keys per page", 1, 2, 2708, 5}, {"the header", 0, 0, 2707, 0},
        {"beyond the end of the file", 0, 4, 2705, 0},    {"level past the path", NDX_PATH_DEPTH, 1, 2706, 0},
        {"level below the root", -1, 1, 2706, 0},         {"held by a shallower entry", 1, 3, 2707, 0},
    };
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NdxPage page;
        ASSERT_EQ(ndx_copy_page(h, 0, 3, &page), DBC_OK);
        _dbcerr = 0;
        EXPECT_EQ(ndx_copy_page(h, c.level, c.page, &page), DBC_FAILED);
        EXPECT_EQ(_dbcerr, c.code);
        EXPECT_EQ(page.count, c.count);
        expect_reset(h);
    }
    EXPECT_EQ(ndx_close(h), DBC_OK);
}

// An index opened for reading only walks as one opened for writing, in
// far fewer reads where its leaves lie in page order; a walk that steps
// back a few keys reads at most one page again; and a failed or short read, a file
// cut inside a page included, ends the walk where and as it ends the other.
TEST_F(IndexRead, AReadOnlyIndexReadsNeighbouringPagesTogether) {
    std::vector<Entry> want = char_entries(3000, 9);
    Image img;
    build_tree(img, want, 10, 20);
    write(img);
    NdxHandle* h = nullptr;
    ASSERT_EQ(ndx_open_read(name_.c_str(), &h), DBC_OK);
    long reads = seam_calls(SEAM_READ);
    EXPECT_EQ(walk(h), want);
    EXPECT_LT(seam_calls(SEAM_READ) - reads, static_cast<long>(img.pages.size() / 3));
    uint8_t key[120];
    uint32_t recno = 0;
    ASSERT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>(want[1500].first.data()), &recno), DBC_OK);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(ndx_next(h, key, &recno), DBC_OK);
    reads = seam_calls(SEAM_READ);
    ASSERT_EQ(ndx_find(h, reinterpret_cast<const uint8_t*>(want[1495].first.data()), &recno), DBC_OK);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(ndx_next(h, key, &recno), DBC_OK);
    EXPECT_EQ(recno, want[1515].second);
    EXPECT_LE(seam_calls(SEAM_READ), reads + 1);
    EXPECT_EQ(ndx_close(h), DBC_OK);

    struct Fault {
        const char* what;
        SeamKind kind;
        long limit;
        long cut;  // bytes the file is cut to, 0 for none
    };
    const Fault faults[] = {
        {"seek fails", SEAM_SEEK, -1, 0},
        {"read fails", SEAM_READ, -1, 0},
        {"read short", SEAM_READ, 100, 0},
        {"file cut inside a leaf", SEAM_KINDS, 0, 40 * 512 + 300},
        {"file cut after a leaf", SEAM_KINDS, 0, 41 * 512},
    };
    const Bytes whole = img.bytes();
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        Bytes b = whole;
        if (f.cut != 0) b.resize(static_cast<size_t>(f.cut));
        write(b);
        std::vector<Entry> walked[2];
        int16_t ends[2] = {0, 0}, codes[2] = {0, 0};
        for (int read_only = 0; read_only < 2; ++read_only) {
            ASSERT_EQ((read_only ? ndx_open_read : ndx_open)(name_.c_str(), &h), DBC_OK);
            if (f.kind != SEAM_KINDS) seam_fail(f.kind, 1, f.limit);
            _dbcerr = 0;
            walked[read_only] = walk(h, &ends[read_only]);
            codes[read_only] = _dbcerr;
            seam_reset();
            EXPECT_EQ(ndx_close(h), DBC_OK);
        }
        EXPECT_EQ(walked[1], walked[0]);
        EXPECT_EQ(ends[1], ends[0]);
        EXPECT_EQ(codes[1], codes[0]);
        EXPECT_EQ(ends[0], DBC_FAILED);
    }
}

TEST_F(IndexRead, ExpressionOfTheHeader) {
    Image img = small_tree({BASE_LEAF1, BASE_LEAF2, BASE_ROOT});
    Bytes b = img.bytes();
    write(b);
    NdxHandle* h = nullptr;
    ASSERT_EQ(ndx_open_read(name_.c_str(), &h), DBC_OK);
    uint8_t text[NDX_EXPRESSION_ROOM];
    int length = -1;
    ASSERT_EQ(ndx_expression(h, text, &length), DBC_OK);
    EXPECT_EQ(std::string(text, text + length), "ID");
    // Failing file calls, each answered with the one code.
    for (SeamKind kind : {SEAM_SEEK, SEAM_READ}) {
        seam_fail(kind, 1, kind == SEAM_READ ? 100 : -1);
        _dbcerr = 0;
        EXPECT_EQ(ndx_expression(h, text, &length), DBC_FAILED);
        EXPECT_EQ(_dbcerr, 3001);
        seam_reset();
    }
    EXPECT_EQ(ndx_close(h), DBC_OK);
    // An area without a zero byte is all expression.
    std::memset(&b[24], 'X', 512 - 24);
    write(b);
    h = open();
    ASSERT_EQ(ndx_expression(h, text, &length), DBC_OK);
    EXPECT_EQ(length, NDX_EXPRESSION_ROOM);
    EXPECT_EQ(text[NDX_EXPRESSION_ROOM - 1], 'X');
    EXPECT_EQ(ndx_close(h), DBC_OK);
    _dbcerr = 0;
    EXPECT_EQ(ndx_expression(h, text, &length), DBC_FAILED);
    EXPECT_EQ(_dbcerr, 1590);
}

// Every code the engine answers has a text of its own; other values none.
TEST(IndexCodes, EveryCodeHasItsOwnText) {
    std::map<std::string, int> seen;
    int named = 0;
    for (int code = 0; code < 10000; ++code) {
        const char* text = ndx_code_text(static_cast<int16_t>(code));
        if (text == nullptr) continue;
        ++named;
        EXPECT_NE(std::string(text), "") << code;
        EXPECT_TRUE(seen.emplace(text, code).second) << code << " and " << seen[text] << ": " << text;
    }
    EXPECT_GT(named, 0);
    for (int16_t code : {0, 202, 1400, 1599, 2709, 9999}) EXPECT_EQ(ndx_code_text(code), nullptr) << code;
    // The codes of failing calls.
    NdxHandle* h = nullptr;
    EXPECT_EQ(ndx_open("/nonexistent/X.NDX", &h), DBC_FAILED);
    EXPECT_STREQ(ndx_code_text(_dbcerr), "cannot be opened for reading");
    EXPECT_EQ(ndx_first(&ndx_indexes[0]), DBC_FAILED);
    EXPECT_STREQ(ndx_code_text(_dbcerr), "not an open index");
    EXPECT_EQ(ndx_create("/nonexistent/X.NDX", "ID", 9, 'Q'), DBC_FAILED);
    EXPECT_NE(ndx_code_text(_dbcerr), nullptr);
}

// ---- the check of the tree ---------------------------------------------------------

// A report as the cases name it.
struct Report {
    int rule, fault;
    uint32_t page;
    int item;
    uint32_t child;
    int16_t code;
    int count;
    bool operator==(const Report& o) const {
        return rule == o.rule && fault == o.fault && page == o.page && item == o.item && child == o.child &&
               code == o.code && count == o.count;
    }
};
std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "{rule " << r.rule << ", fault " << r.fault << ", page " << r.page << ", item " << r.item
               << ", child " << r.child << ", code " << r.code << ", count " << r.count << "}";
}

// One ndx_check: its status, the reports with their details, and the pages
// handed over, in order.
struct CheckRun {
    int16_t status = -1;
    NdxCheckSummary summary{};
    std::vector<Report> reports;
    std::vector<NdxCheckReport> details;  // keys not kept
    std::vector<uint32_t> pages;
    std::vector<int> depths;
};

CheckRun check(NdxHandle* h) {
    CheckRun run;
    NdxCheckCalls calls{
        [](void* context, const NdxCheckReport* r) {
            CheckRun& run = *static_cast<CheckRun*>(context);
            run.reports.push_back({r->rule, r->fault, r->page, r->item, r->child, r->code, r->count});
            run.details.push_back(*r);
        },
        [](void* context, const NdxPage* page, int depth) {
            CheckRun& run = *static_cast<CheckRun*>(context);
            run.pages.push_back(page->number);
            run.depths.push_back(depth);
        },
        &run};
    run.status = ndx_check(h, &calls, &run.summary);
    return run;
}

struct CheckCase {
    const char* what;
    std::vector<std::vector<Item>> pages;  // pages 1, 2, ...
    uint32_t root;
    uint32_t next;                    // the header's next page; 0: one past the last page
    std::vector<Report> reports;      // in the order of the walk
};

// Each rule broken once on the small tree, reported with its number, page
// and item (and the child, code or count the fault is about); the sound tree
// reports nothing.
TEST_F(IndexRead, CheckReportsEachRuleBroken) {
    const std::vector<Item> R = BASE_ROOT;
    const CheckCase cases[] = {
        {"sound", {BASE_LEAF1, BASE_LEAF2, R}, 3, 0, {}},
        {"1 keys out of order", {{{0, 2, "b"}, {0, 1, "a"}, {0, 3, "c"}}, BASE_LEAF2, R}, 3, 0,
         {{NDX_RULE_ORDER, NDX_FAULT_ORDER, 1, 2, 0, 0, 0}}},
        {"1 equal keys out of record order", {{{0, 2, "a"}, {0, 1, "a"}, {0, 3, "c"}}, BASE_LEAF2, R}, 3, 0,
         {{NDX_RULE_ORDER, NDX_FAULT_ORDER, 1, 2, 0, 0, 0}}},
        {"1 out of order across leaves", {BASE_LEAF1, {{0, 4, "b"}, {0, 5, "e"}, {0, 6, "f"}}, R}, 3, 0,
         {{NDX_RULE_ORDER, NDX_FAULT_ORDER, 2, 1, 0, 0, 0}}},
        {"2 separator not its subtree's last item", {BASE_LEAF1, BASE_LEAF2, {{1, 2, "b"}, {2, 6, "f"}}}, 3, 0,
         {{NDX_RULE_SEPARATOR, NDX_FAULT_SEPARATOR, 3, 1, 0, 0, 0}}},
        // page 3 root [c 3 -> 4, f 6 -> 2]; page 4 [a 1 -> 5, c 3 -> 1]; leaf 5 [a 1]
        {"3 a leaf above the others", {{{0, 2, "b"}, {0, 3, "c"}}, BASE_LEAF2, {{4, 3, "c"}, {2, 6, "f"}},
          {{5, 1, "a"}, {1, 3, "c"}}, {{0, 1, "a"}}}, 3, 0,
         {{NDX_RULE_DEPTH, NDX_FAULT_LEAF_DEPTH, 2, 0, 0, 0, 0}}},
        {"4 a leaf without items", {BASE_LEAF1, {}, R}, 3, 0, {{NDX_RULE_COUNT, NDX_FAULT_EMPTY, 2, 0, 0, 0, 0}}},
        {"4 more items than keys per page",
         {BASE_LEAF1, {{0, 4, "d"}, {0, 5, "e"}, {0, 6, "f"}, {0, 6, "f"}, {0, 6, "f"}}, R}, 3, 0,
         {{NDX_RULE_COUNT, NDX_FAULT_CHILD_OVERFULL, 3, 2, 2, 0, 5}}},
        {"5 a lower page not below next", {BASE_LEAF1, BASE_LEAF2, {{1, 3, "c"}, {7, 6, "f"}}}, 3, 0,
         {{NDX_RULE_REACH, NDX_FAULT_PAST_NEXT, 3, 2, 7, 0, 0}}},
        {"5 a page reached twice", {BASE_LEAF1, BASE_LEAF2, {{1, 3, "c"}, {1, 6, "f"}}}, 3, 0,
         {{NDX_RULE_REACH, NDX_FAULT_TWICE, 3, 2, 1, 0, 0}}},
        {"5 a page the file does not hold", {BASE_LEAF1, BASE_LEAF2, {{1, 3, "c"}, {5, 6, "f"}}}, 3, 6,
         {{NDX_RULE_REACH, NDX_FAULT_UNREADABLE, 3, 2, 5, 2705, 0}}},
        {"5 the root as its own child", {BASE_LEAF1, BASE_LEAF2, {{1, 3, "c"}, {3, 6, "f"}}}, 3, 0,
         {{NDX_RULE_REACH, NDX_FAULT_TWICE, 3, 2, 3, 0, 0}}},
        {"6 root not below next", {BASE_LEAF1, BASE_LEAF2, R}, 9, 0,
         {{NDX_RULE_ROOT, NDX_FAULT_PAST_NEXT, 0, 0, 9, 0, 0}}},
        {"6 root 0", {BASE_LEAF1, BASE_LEAF2, R}, 0, 0, {{NDX_RULE_ROOT, NDX_FAULT_HEADER, 0, 0, 0, 0, 0}}},
        {"6 a root the file does not hold", {BASE_LEAF1, BASE_LEAF2, R}, 5, 6,
         {{NDX_RULE_ROOT, NDX_FAULT_UNREADABLE, 0, 0, 5, 2705, 0}}},
        {"7 a leaf item with a child", {{{0, 1, "a"}, {2, 2, "b"}, {0, 3, "c"}}, BASE_LEAF2, R}, 3, 0,
         {{NDX_RULE_KIND, NDX_FAULT_LEAF_CHILD, 1, 2, 0, 0, 0}}},
        {"7 an interior item without one", {BASE_LEAF1, BASE_LEAF2, {{1, 3, "c"}, {0, 6, "f"}}}, 3, 0,
         {{NDX_RULE_KIND, NDX_FAULT_NO_CHILD, 3, 2, 0, 0, 0}}},
        {"an empty root is sound", {{}}, 1, 0, {}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = small_tree(c.pages, c.root).bytes();
        if (c.next != 0) le_put(b, 4, 4, c.next);
        write(b);
        NdxHandle* h = open();
        ASSERT_NE(h, nullptr);
        CheckRun run = check(h);
        EXPECT_EQ(run.status, DBC_OK);
        EXPECT_EQ(run.reports, c.reports);
        EXPECT_EQ(run.summary.reports, static_cast<long>(c.reports.size()));
        EXPECT_EQ(run.summary.pages, static_cast<long>(run.pages.size()));
        std::set<uint32_t> distinct(run.pages.begin(), run.pages.end());
        EXPECT_EQ(distinct.size(), run.pages.size());  // no page handed over twice
        expect_reset(h);
        EXPECT_EQ(ndx_close(h), DBC_OK);
    }
}

// Several rules broken in one tree are all reported, in the order of the
// walk, each with what it is about.
TEST_F(IndexRead, CheckReportsEveryBrokenRule) {
    // page 1 [b 2, a 1, c 3 -> 5]; page 2 [d 4]; page 3 [b 2 -> 1, d 4 -> 2, f 6 -> 7]
    write(small_tree(
        {{{0, 2, "b"}, {0, 1, "a"}, {5, 3, "c"}}, {{0, 4, "d"}}, {{1, 2, "b"}, {2, 4, "d"}, {7, 6, "f"}}}));
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    CheckRun run = check(h);
    EXPECT_EQ(run.status, DBC_OK);
    const std::vector<Report> want = {
        {NDX_RULE_ORDER, NDX_FAULT_ORDER, 1, 2, 0, 0, 0},
        {NDX_RULE_KIND, NDX_FAULT_LEAF_CHILD, 1, 3, 0, 0, 0},
        {NDX_RULE_SEPARATOR, NDX_FAULT_SEPARATOR, 3, 1, 0, 0, 0},
        {NDX_RULE_REACH, NDX_FAULT_PAST_NEXT, 3, 3, 7, 0, 0},
    };
    EXPECT_EQ(run.reports, want);
    ASSERT_EQ(run.details.size(), want.size());
    const NdxCheckReport& order = run.details[0];
    EXPECT_EQ(order.found.recno, 1u);
    EXPECT_EQ(order.other_page, 1u);
    EXPECT_EQ(order.other_item, 1);
    EXPECT_EQ(order.other.recno, 2u);
    EXPECT_EQ(run.details[1].found.lower, 5u);
    const NdxCheckReport& sep = run.details[2];
    EXPECT_EQ(sep.found.recno, 2u);
    EXPECT_EQ(sep.other.recno, 3u);  // the last item of leaf 1
    EXPECT_EQ(run.pages, (std::vector<uint32_t>{3, 1, 2}));
    EXPECT_EQ(run.depths, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(run.summary.keys, 4);
    EXPECT_EQ(run.summary.depth, 2);
    EXPECT_EQ(ndx_close(h), DBC_OK);
}

// Pages shared between subtrees are read once: a chain of 30 interior pages
// whose every item names the next page reads 31 pages and reports every
// further item that reaches one, where a walk item by item would read
// 56 ^ 30 pages.
TEST_F(IndexRead, CheckReadsSharedPagesOnce) {
    std::vector<Entry> leaf;
    write(shared_chain({"30 levels", 1, 9, 56, 30, 0, 0}, &leaf));
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    CheckRun run = check(h);
    EXPECT_EQ(run.status, DBC_OK);
    EXPECT_EQ(run.summary.pages, 31);
    EXPECT_EQ(run.summary.depth, 31);
    EXPECT_EQ(run.summary.keys, 56);
    EXPECT_EQ(run.reports.size(), 30u * 55u);
    for (const Report& r : run.reports) {
        EXPECT_EQ(r.fault, NDX_FAULT_TWICE);
        EXPECT_EQ(r.child, r.page + 1);
    }
    EXPECT_EQ(ndx_close(h), DBC_OK);
}

// A chain deeper than the path is cut where the path ends: the child at
// depth NDX_PATH_DEPTH is reported, never read.
TEST_F(IndexRead, CheckStopsAtThePathsDepth) {
    std::vector<std::vector<Item>> pages;
    for (uint32_t d = 1; d <= 35; ++d) pages.push_back({{d + 1, 1, "a"}, {d + 1, 1, "a"}});
    pages.push_back({{0, 1, "a"}});
    write(small_tree(pages, 1));
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    CheckRun run = check(h);
    EXPECT_EQ(run.status, DBC_OK);
    EXPECT_EQ(run.summary.pages, NDX_PATH_DEPTH);
    EXPECT_EQ(run.summary.depth, NDX_PATH_DEPTH);
    const Report deep{NDX_RULE_DEPTH, NDX_FAULT_TOO_DEEP, 32, 1, 33, 0, 0};
    EXPECT_EQ(std::count(run.reports.begin(), run.reports.end(), deep), 1);
    EXPECT_EQ(ndx_close(h), DBC_OK);
}

// Pages an insertion changed are written before the walk, which sees them;
// an index only read writes nothing. Either way the path is reset after.
TEST_F(IndexRead, CheckSeesChangedPagesAndWritesNothingOfItsOwn) {
    ASSERT_EQ(ndx_create(name_.c_str(), "ID", 9, 'C'), DBC_OK);
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    std::vector<Entry> keys = char_entries(2000, 9);
    for (const Entry& e : keys)
        ASSERT_EQ(ndx_add(h, reinterpret_cast<const uint8_t*>(e.first.data()), static_cast<int32_t>(e.second)),
                  DBC_OK);
    CheckRun run = check(h);
    EXPECT_EQ(run.status, DBC_OK);
    EXPECT_TRUE(run.reports.empty());
    EXPECT_EQ(run.summary.keys, 2000);
    EXPECT_EQ(run.summary.pages, static_cast<long>(h->next_page) - 1);  // more than the set's first 64 slots
    expect_reset(h);
    EXPECT_EQ(walk(h), keys);
    EXPECT_EQ(ndx_close(h), DBC_OK);

    const Bytes before = file();
    ASSERT_EQ(ndx_open_read(name_.c_str(), &h), DBC_OK);
    seam_reset();
    run = check(h);
    EXPECT_EQ(run.status, DBC_OK);
    EXPECT_TRUE(run.reports.empty());
    EXPECT_EQ(seam_calls(SEAM_WRITE), 0);
    EXPECT_EQ(ndx_close(h), DBC_OK);
    EXPECT_EQ(file(), before);
}

TEST_F(IndexRead, CheckFailures) {
    write(small_tree({BASE_LEAF1, BASE_LEAF2, BASE_ROOT}));
    NdxHandle* h = open();
    ASSERT_NE(h, nullptr);
    // No memory for the set of pages reached: nothing is walked.
    seam_fail(SEAM_ALLOC, 1);
    _dbcerr = 0;
    CheckRun run = check(h);
    EXPECT_EQ(run.status, DBC_FAILED);
    EXPECT_EQ(_dbcerr, 2901);
    EXPECT_EQ(run.summary.pages, 0);
    expect_reset(h);
    // No memory for the root's page buffer: the root cannot be read.
    seam_reset();
    seam_fail(SEAM_ALLOC, 2);
    run = check(h);
    EXPECT_EQ(run.status, DBC_OK);
    EXPECT_EQ(run.reports, (std::vector<Report>{{NDX_RULE_ROOT, NDX_FAULT_UNREADABLE, 0, 0, 3, 2703, 0}}));
    seam_reset();
    // A changed page that cannot be flushed: nothing is walked.
    ASSERT_EQ(ndx_add(h, reinterpret_cast<const uint8_t*>("g"), 7), DBC_OK);
    seam_fail(SEAM_WRITE, 1, 10);
    _dbcerr = 0;
    run = check(h);
    EXPECT_EQ(run.status, DBC_SHORT_WRITE);
    EXPECT_EQ(_dbcerr, 2802);
    EXPECT_EQ(run.summary.pages, 0);
    expect_reset(h);
    seam_reset();
    EXPECT_EQ(ndx_close(h), DBC_OK);
    // Not an open index.
    _dbcerr = 0;
    EXPECT_EQ(check(h).status, DBC_FAILED);
    EXPECT_EQ(_dbcerr, 1590);
}

}  // namespace
}  // namespace vantrel
