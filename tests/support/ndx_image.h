// Index files laid down byte by byte: a header page and node pages of the
// items a test names, to read as they are or to damage first. The offsets
// are written out from the layout here, not taken from index/ndx_format.h,
// so that an image tests the engine against the layout and not against
// itself. Header-only, for the engine tests too.
#ifndef VANTREL_TESTS_SUPPORT_NDX_IMAGE_H
#define VANTREL_TESTS_SUPPORT_NDX_IMAGE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/le.h"
#include "tests/support/scratch.h"

namespace vtest {

// One item of a node page.
struct IndexItem {
    uint32_t lower;   // child page, 0 in a leaf
    uint32_t recno;   // record number
    std::string key;  // key bytes, at most key_length of them
};

// A node page by its number. An interior page, known by a lower page in its
// first item, lists its rightmost item last.
struct IndexNode {
    uint32_t number;               // page number
    std::vector<IndexItem> items;  // in memory form
};

// An index file image: the header's values and the pages, page 0 being the
// header, which bytes() fills in.
struct NdxImage {
    static constexpr std::size_t PAGE = 512;

    int key_length = 9;
    int item_size = 17;
    int keys_per_page = 29;
    int key_type = 0;  // 0 character, 1 numeric
    std::string expression = "ID";
    uint32_t root = 1;
    uint32_t next = 0;  // the header's next page; 0 for the pages held
    uint8_t pad = 0;    // fills each item from the end of its key bytes on
    std::vector<Bytes> pages{Bytes(PAGE, 0)};

    uint32_t held() const { return static_cast<uint32_t>(pages.size()); }

    // Lays out page number (pages between stay zero) with the items and the
    // stored count given; answers the number.
    uint32_t page_at(uint32_t number, const std::vector<IndexItem>& items, uint32_t stored_count) {
        if (number >= pages.size()) pages.resize(number + 1, Bytes(PAGE, 0));
        Bytes& p = pages[number];
        p.assign(PAGE, 0);
        le_put(p, 0, 4, stored_count);
        for (std::size_t k = 0; k < items.size(); ++k) {
            std::size_t at = 4 + k * static_cast<std::size_t>(item_size);
            le_put(p, at, 4, items[k].lower);
            le_put(p, at + 4, 4, items[k].recno);
            std::size_t length = std::min(items[k].key.size(), static_cast<std::size_t>(key_length));
            std::copy(items[k].key.begin(), items[k].key.begin() + static_cast<std::ptrdiff_t>(length),
                      p.begin() + static_cast<std::ptrdiff_t>(at + 8));
            std::fill(p.begin() + static_cast<std::ptrdiff_t>(at + 8 + length),
                      p.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(item_size)), pad);
        }
        return number;
    }
    // The next page with the items and the stored count given.
    uint32_t page(const std::vector<IndexItem>& items, uint32_t stored_count) {
        return page_at(held(), items, stored_count);
    }
    uint32_t leaf(const std::vector<IndexItem>& items) { return page(items, static_cast<uint32_t>(items.size())); }
    // Interior: the keyed items and the rightmost one, stored with the count
    // of keyed items only.
    uint32_t interior(const std::vector<IndexItem>& items) {
        return page(items, static_cast<uint32_t>(items.size() - 1));
    }
    // The node at its number, stored with the count of its keyed items.
    uint32_t node(const IndexNode& n) {
        bool inner = !n.items.empty() && n.items[0].lower != 0;
        return page_at(n.number, n.items, static_cast<uint32_t>(n.items.size() - (inner ? 1 : 0)));
    }

    // The whole file: the header, then every page, up to next when that is
    // more than the pages held.
    Bytes bytes() const {
        Bytes out = pages[0];
        le_put(out, 0, 4, root);
        le_put(out, 4, 4, next != 0 ? next : held());
        le_put(out, 12, 2, static_cast<uint32_t>(key_length));
        le_put(out, 14, 2, static_cast<uint32_t>(keys_per_page));
        le_put(out, 16, 2, static_cast<uint32_t>(key_type));
        le_put(out, 18, 2, static_cast<uint32_t>(item_size));
        std::copy(expression.begin(), expression.end(), out.begin() + 24);
        for (std::size_t i = 1; i < pages.size(); ++i) out.insert(out.end(), pages[i].begin(), pages[i].end());
        out.resize(std::max<std::size_t>(next, pages.size()) * PAGE, 0);
        return out;
    }
};

}  // namespace vtest

#endif
