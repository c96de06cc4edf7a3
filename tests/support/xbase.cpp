// The offsets here are written out from the dBASE III layouts on purpose,
// not taken from the engines' format headers, so that the images test the
// engines against the layout rather than against themselves.
#include "tests/support/xbase.h"

#include <algorithm>
#include <functional>

#include "tests/support/le.h"
#include "tests/support/ndx_image.h"

namespace vtest {

namespace {

constexpr std::size_t BLOCK = 512;  // memo block

}  // namespace

std::string dbt_image(const std::vector<std::string>& memos) {
    std::string image(BLOCK * (memos.size() + 1), '\0');
    le_put(image, 0, 4, static_cast<uint32_t>(memos.size() + 1));  // next free block
    for (std::size_t i = 0; i < memos.size(); ++i) {
        std::string memo = memos[i] + "\x1a\x1a";
        image.replace(BLOCK * (i + 1), memo.size(), memo);
    }
    return image;
}

// The number is right-aligned in ten characters: 7 becomes nine spaces and "7". Zero or less gives
// ten spaces, the field of a record without a memo.
std::string memo_field(int block) {
    std::string text = block > 0 ? std::to_string(block) : "";
    return std::string(10 - text.size(), ' ') + text;
}

IndexTree index_bottom_up(const IndexShape& shape, const std::vector<IndexEntry>& entries) {
    IndexTree tree{};
    struct Built {
        IndexPage page;
        IndexItem largest;  // the largest entry of the subtree
    };
    std::vector<Built> made;
    uint32_t next = 1;

    // Leaves.
    std::vector<std::size_t> level;
    std::size_t at = 0;
    do {
        Built leaf{{next++, 0, false, {}}, {}};
        for (int n = 0; n < shape.leaf_fill && at < entries.size(); ++n, ++at)
            leaf.page.items.push_back({0, entries[at].recno, entries[at].key});
        if (!leaf.page.items.empty()) leaf.largest = leaf.page.items.back();
        level.push_back(made.size());
        made.push_back(leaf);
    } while (at < entries.size());

    // Interior levels until one page is left.
    while (level.size() > 1) {
        std::vector<std::size_t> groups;  // children per page
        for (std::size_t left = level.size(); left > 0;) {
            std::size_t n = std::min(left, static_cast<std::size_t>(shape.interior_fill));
            groups.push_back(n);
            left -= n;
        }
        if (groups.size() > 1 && groups.back() == 1) {
            --groups[groups.size() - 2];
            ++groups.back();
        }
        std::vector<std::size_t> above;
        std::size_t child = 0;
        for (std::size_t n : groups) {
            Built page{{next++, 0, true, {}}, {}};
            for (std::size_t k = 0; k < n; ++k, ++child) {
                const Built& c = made[level[child]];
                if (k + 1 < n)
                    page.page.items.push_back({c.page.number, c.largest.recno, c.largest.key});
                else
                    page.page.items.push_back({c.page.number, shape.filler * 0x01010101u,
                                               std::string(static_cast<std::size_t>(shape.key_length),
                                                           static_cast<char>(shape.filler))});
                page.largest = c.largest;
            }
            above.push_back(made.size());
            made.push_back(page);
        }
        level = above;
    }

    tree.root = made[level[0]].page.number;
    tree.next = next;
    NdxImage image;
    image.key_length = shape.key_length;
    image.item_size = shape.item_size;
    image.keys_per_page = shape.keys_per_page;
    image.expression = shape.expression;
    image.root = tree.root;
    image.next = tree.next;
    image.pad = shape.filler;
    for (const Built& b : made) {
        // An interior page stores the count of its keyed items.
        std::size_t count = b.page.items.size() - (b.page.interior ? 1 : 0);
        image.page_at(b.page.number, b.page.items, static_cast<uint32_t>(count));
    }
    Bytes bytes = image.bytes();
    tree.image.assign(bytes.begin(), bytes.end());

    // Depth-first order from the root, with depths.
    std::function<void(std::size_t, int)> visit = [&](std::size_t index, int depth) {
        IndexPage page = made[index].page;
        page.depth = depth;
        tree.depth = std::max(tree.depth, depth + 1);
        tree.pages.push_back(page);
        for (const IndexItem& item : page.items)
            if (item.lower != 0) visit(item.lower - 1, depth + 1);
    };
    visit(level[0], 0);
    return tree;
}

}  // namespace vtest
