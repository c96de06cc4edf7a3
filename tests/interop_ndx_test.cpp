// Index files in the classic dBASE layout, whose items are padded to a
// multiple of 4 bytes: for the menu's 9-byte keys, items of 20 bytes and 25
// of them to a page, where the engine itself writes 17 and 29. Trees of one,
// two and three levels are written byte by byte from the layout and must be
// read through the header's item size by the list and delete commands, by
// vantrel-db dump-index and check, and by the engine's additions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/cli.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"
#include "tests/support/peers.h"
#include "tests/support/xbase.h"

using namespace vtest;

namespace {

const IndexShape CLASSIC = {9, 20, 25, 25, 25, "ID", 0};
// The same with the bytes no reader may look at filled with 0xEE.
const IndexShape CLASSIC_UNSET = {9, 20, 25, 25, 25, "ID", 0xEE};

RunResult db(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    return run_program(VANTREL_DB_BIN, dir.path, args, input);
}

// Submenus MAIN and S01..S<count-1>, stored in the table in reverse order of
// their names, so that record numbers fall as keys rise.
std::vector<std::string> submenu_names(int count) {
    std::vector<std::string> names{"MAIN"};
    for (int i = 1; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "S%02d", i);
        names.push_back(name);
    }
    std::sort(names.rbegin(), names.rend());
    return names;
}

// The submenu an ID belongs to: its name without the distinguishing
// character.
std::string submenu_of(const std::string& id) {
    std::string name = id.substr(0, id.find(' '));
    name.pop_back();
    return name;
}

std::vector<MenuRecord> menu_of(const std::vector<std::string>& names) {
    std::vector<MenuRecord> records;
    for (const std::string& name : names) {
        std::vector<MenuRecord> part = submenu(name);
        records.insert(records.end(), part.begin(), part.end());
    }
    return records;
}

// Every record's ID with its number, in index order.
std::vector<IndexEntry> entries_of(const std::vector<MenuRecord>& records) {
    std::vector<IndexEntry> entries;
    for (std::size_t i = 0; i < records.size(); ++i) entries.push_back({records[i].id, static_cast<uint32_t>(i + 1)});
    std::sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
        return a.key != b.key ? a.key < b.key : a.recno < b.recno;
    });
    return entries;
}

std::vector<std::pair<std::string, uint32_t>> pairs_of(const std::vector<IndexEntry>& entries) {
    std::vector<std::pair<std::string, uint32_t>> pairs;
    for (const IndexEntry& e : entries) pairs.emplace_back(e.key, e.recno);
    return pairs;
}

std::string quoted_key(const std::string& key) {
    std::string out = "\"";
    for (char c : key) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
        out += c >= 0x20 && c <= 0x7e ? std::string(1, c) : std::string(hex);
    }
    return out + "\"";
}

// What dump-index prints for the tree, header and pages depth first.
std::string dump_of(const IndexTree& tree, const IndexShape& shape) {
    char line[128];
    std::string out = "index          MENU.NDX\n";
    out += "root page      " + std::to_string(tree.root) + "\n";
    out += "next page      " + std::to_string(tree.next) + "\n";
    out += "key length     " + std::to_string(shape.key_length) + "\n";
    out += "key type       0 (character)\n";
    out += "keys per page  " + std::to_string(shape.keys_per_page) + "\n";
    out += "item size      " + std::to_string(shape.item_size) + "\n";
    out += std::string("key expression \"") + shape.expression + "\"\n";
    for (const IndexPage& page : tree.pages) {
        std::snprintf(line, sizeof line, "\npage %u  %s  depth %d  items %zu\n", page.number,
                      page.interior ? "interior" : "leaf", page.depth, page.items.size());
        out += line;
        if (!page.items.empty()) out += "   item      lower     record  key\n";
        for (std::size_t k = 0; k < page.items.size(); ++k) {
            std::snprintf(line, sizeof line, "  %5zu  %9u  %9u  ", k + 1, page.items[k].lower, page.items[k].recno);
            out += line + quoted_key(page.items[k].key);
            if (page.interior && k + 1 == page.items.size()) out += "  (rightmost)";
            out += "\n";
        }
    }
    return out;
}

// The listing of the submenus, which comes in key order.
std::string listing(std::vector<std::string> names, const std::string& deleted = "") {
    std::sort(names.begin(), names.end());
    return listing_of(names, deleted);
}

std::string sound(std::size_t keys, std::size_t pages, int depth) {
    return "MENU.DBF and MENU.NDX are sound: " + std::to_string(keys) + " keys in " + std::to_string(pages) +
           (pages == 1 ? " page" : " pages") + ", depth " + std::to_string(depth) + ", " + std::to_string(keys) + " records\n";
}

TEST(InteropIndex, ClassicTreesOfOneTwoAndThreeLevels) {
    struct Case {
        const char* what;
        std::vector<std::string> names;  // submenus, in table order
        std::vector<MenuRecord> extra;   // records behind them
        int depth;
        std::size_t pages;
        const char* remove;              // the submenu to delete
        const IndexShape* shape;
    } cases[] = {
        // One full leaf: 25 items, the last at bytes 484-503 of the page.
        {"one level", {"TOOLS", "MAIN"}, submenu("ZED", false, 5), 1, 1, "TOOLS", &CLASSIC},
        // Five leaves, four full, under a root of five items.
        {"two levels", submenu_names(12), {}, 2, 6, "S05", &CLASSIC},
        // 28 full leaves under a full interior page of 25 and one of 3.
        {"three levels", submenu_names(70), {}, 3, 31, "S33", &CLASSIC},
        // Padding and rightmost items that are not zero are never read.
        {"three levels, unset bytes filled", submenu_names(70), {}, 3, 31, "S47", &CLASSIC_UNSET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<MenuRecord> records = menu_of(c.names);
        records.insert(records.end(), c.extra.begin(), c.extra.end());
        make_menu(dir.path, "MENU", records, false);
        std::vector<IndexEntry> entries = entries_of(records);
        IndexTree tree = index_bottom_up(*c.shape, entries);
        ASSERT_EQ(tree.depth, c.depth);
        ASSERT_EQ(tree.pages.size(), c.pages);
        write_file(dir.at("MENU.NDX"), tree.image);
        const std::string image = tree.image;

        EXPECT_EQ(walk_index(dir.at("MENU.NDX")), pairs_of(entries));
        RunResult r = db(dir, {"dump-index", "MENU.NDX"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, dump_of(tree, *c.shape));
        r = db(dir, {"check", "MENU.DBF", "MENU.NDX"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, sound(records.size(), c.pages, c.depth));

        // The records behind the submenus are one short submenu, listed too.
        std::vector<std::string> listed = c.names;
        if (!c.extra.empty()) listed.push_back(submenu_of(c.extra.front().id));
        r = run_vantrel(dir.path, {"-l"});
        EXPECT_EQ(r.out, listing(listed));
        EXPECT_EQ(r.status, 0);

        r = run_vantrel(dir.path, {"-d", c.remove}, "Y\n");
        EXPECT_EQ(r.out, delete_done(c.remove));
        EXPECT_EQ(r.status, 0);
        std::vector<MenuRecord> after = read_menu_table(dir.at("MENU.DBF"));
        ASSERT_EQ(after.size(), records.size());
        for (std::size_t i = 0; i < after.size(); ++i)
            EXPECT_EQ(after[i].deleted, submenu_of(after[i].id) == c.remove) << after[i].id;
        EXPECT_EQ(read_file(dir.at("MENU.NDX")), image);  // marks only
        r = run_vantrel(dir.path, {"-l"});
        EXPECT_EQ(r.out, listing(listed, c.remove));
        r = db(dir, {"check", "MENU.DBF", "MENU.NDX"});
        EXPECT_EQ(r.out, sound(records.size(), c.pages, c.depth));

        // The pack replaces the classic index with one of the engine's own.
        r = run_vantrel(dir.path, {"-r"});
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<MenuRecord> packed;
        for (const MenuRecord& m : after)
            if (!m.deleted) packed.push_back({m.id, m.title, false});
        EXPECT_EQ(walk_index(dir.at("MENU.NDX")), pairs_of(entries_of(packed)));
        r = db(dir, {"dump-index", "MENU.NDX"});
        EXPECT_NE(r.out.find("keys per page  29\nitem size      17\n"), std::string::npos) << r.out;
        r = db(dir, {"check", "MENU.DBF", "MENU.NDX"});
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

TEST(InteropIndex, AdditionsToAClassicTreeKeepItsLayout) {
    struct Case {
        const char* what;
        int submenus;                    // MAIN and S01.. in the table
        std::vector<MenuRecord> extra;   // records behind them
        int depth_before;                // levels of the classic tree
        std::vector<const char*> added;  // submenus added, in this order
        int depth;                       // levels afterwards
    } cases[] = {
        // 120 keys in five leaves take ten submenus among and behind them:
        // leaves split at 25 items of 20 bytes and the root takes the new
        // separators.
        {"leaves split", 12, {}, 2, {"S03A", "S07A", "T1", "S00", "MAINX", "S11A", "S05A", "A", "S09A", "Z"}, 2},
        // 625 keys fill 25 leaves under a full root; one more submenu splits
        // a leaf and then the root, and the tree grows a level.
        {"root splits", 62, submenu("ZED", false, 5), 2, {"S30A"}, 3},
    };
    for (const Case& c : cases)
        for (const IndexShape* shape : {&CLASSIC, &CLASSIC_UNSET}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(shape->filler));
            TempDir dir;
            std::vector<std::string> names = submenu_names(c.submenus);
            std::vector<MenuRecord> records = menu_of(names);
            records.insert(records.end(), c.extra.begin(), c.extra.end());
            make_menu(dir.path, "MENU", records, false);
            IndexTree tree = index_bottom_up(*shape, entries_of(records));
            ASSERT_EQ(tree.depth, c.depth_before);
            write_file(dir.at("MENU.NDX"), tree.image);

            std::string script = "dbf_open MENU.DBF\nndx_open MENU.NDX\n";
            for (const char* name : c.added) {
                names.push_back(name);
                for (const MenuRecord& m : submenu(name)) {
                    records.push_back(m);
                    std::string n = std::to_string(records.size());
                    script += "dbf_add T0 " + n + " \"" + m.id + m.title + "\"\n";
                    script += "ndx_add X0 \"" + m.id + "\" " + n + "\n";
                }
            }
            script += "ndx_close X0\ndbf_close T0\n";
            RunResult r = db(dir, {"run"}, script);
            ASSERT_EQ(r.status, 0) << r.err;
            for (const std::string& line : lines_of(r.out)) EXPECT_NE(line.find(" 0 0"), std::string::npos) << line;

            EXPECT_EQ(walk_index(dir.at("MENU.NDX")), pairs_of(entries_of(records)));
            r = db(dir, {"check", "MENU.DBF", "MENU.NDX"});
            EXPECT_EQ(r.status, 0) << r.out;
            std::string keys = std::to_string(records.size()) + " keys in ";
            EXPECT_NE(r.out.find("are sound: " + keys), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(", depth " + std::to_string(c.depth) + ", "), std::string::npos) << r.out;
            r = db(dir, {"dump-index", "MENU.NDX"});
            EXPECT_NE(r.out.find("keys per page  25\nitem size      20\n"), std::string::npos) << r.out;
            // No page holds more than 25 items, and the file grew by whole
            // pages.
            for (std::size_t at = r.out.find("  items "); at != std::string::npos; at = r.out.find("  items ", at + 1))
                EXPECT_LE(std::stoi(r.out.substr(at + 8)), 25);
            EXPECT_EQ(read_file(dir.at("MENU.NDX")).size() % 512, 0u);
            if (!c.extra.empty()) names.push_back(submenu_of(c.extra.front().id));
            r = run_vantrel(dir.path, {"-l"});
            EXPECT_EQ(r.out, listing(names));
        }
}

}  // namespace
