// File images in the layouts other xBase programs write, built byte by byte
// for the interoperability tests: dBASE III memo files (.DBT) and index
// files (.NDX) whose items are padded to a multiple of 4 bytes.
#ifndef VANTREL_TESTS_SUPPORT_XBASE_H
#define VANTREL_TESTS_SUPPORT_XBASE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ndx_image.h"

namespace vtest {

// A dBASE III memo file holding the texts as memos 1, 2, ...: block 0 keeps
// the next free block number in its first 4 bytes; each memo fills one
// 512-byte block, ended by two 0x1A bytes. Every text is under 510 bytes.
std::string dbt_image(const std::vector<std::string>& memos);
// The 10 bytes a memo field holds for a block number: the number right
// justified in spaces, or 10 spaces for 0 (no memo).
std::string memo_field(int block);

// One key of an index with the record it belongs to.
struct IndexEntry {
    std::string key;  // key_length bytes
    uint32_t recno;
};

// The shape of a B-tree index image.
struct IndexShape {
    int key_length;     // bytes per key
    int item_size;      // bytes per item, at least key_length + 8
    int keys_per_page;  // the header's most items per page
    int leaf_fill;      // items per leaf page, the last leaf takes the rest
    int interior_fill;  // children per interior page, the last takes the rest
    const char* expression;
    // 0: the padding behind each key and the rightmost item's key and
    // record number are zero bytes; otherwise they are all this byte, as
    // a writer that leaves them unset may have them.
    uint8_t filler;
};

// A page as the tree builder wrote it. The rightmost item of an interior
// page holds the filler's bytes for its record number and its key.
struct IndexPage {
    uint32_t number;
    int depth;  // 0 for the root
    bool interior;
    std::vector<IndexItem> items;  // an interior page lists its rightmost item last
};

// An index built bottom up from entries in key order: leaves first, pages
// numbered from 1 in the order they are made, each level above the one
// below, the root last. An interior page keeps, for each child but the
// last, the child's largest entry; its last item names only the rightmost
// child. The pages come in depth-first order from the root.
struct IndexTree {
    std::string image;  // the whole file
    uint32_t root;
    uint32_t next;  // pages in the file, the header page included
    int depth;      // levels
    std::vector<IndexPage> pages;
};

// Builds the tree. A level that would leave a page with one child takes a
// child from the page before it, so every interior page keeps a key.
IndexTree index_bottom_up(const IndexShape& shape, const std::vector<IndexEntry>& entries);

}  // namespace vtest

#endif
