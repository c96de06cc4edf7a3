/*
 * Builds menu tables in memory, works out from them what the program should list, delete and mark,
 * and writes and reads real files through the table and index engines. The model functions get
 * their order from index_keys, so the sorted keys, not the stored records, decide which spelling
 * is found first and whose deletion mark counts. Record numbers start at 1 in files and keys,
 * while the vectors start at 0.
 */
#include "tests/support/menu.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

#include "index/ndx.h"
#include "table/dbf.h"

namespace vtest {

using namespace vantrel;

namespace {
// Cuts as well as pads: a text longer than width loses its end.
std::string padded(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}
}  // namespace

// The last character is '0' + i, a digit only while count is at most 10. A name of 8 characters
// just leaves room for it in the 9 of the ID; a longer one loses it to padded.
std::vector<MenuRecord> submenu(const std::string& name, bool deleted, int count) {
    std::vector<MenuRecord> records;
    for (int i = 0; i < count; ++i)
        records.push_back({padded(name + static_cast<char>('0' + i), 9),
                           padded(name + " entry " + std::to_string(i), 20), deleted});
    return records;
}

std::vector<MenuRecord> concat(std::vector<std::vector<MenuRecord>> parts) {
    std::vector<MenuRecord> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The records kept close up, so index_keys numbers them afresh: with the second of three deleted,
// the third becomes record 2.
std::vector<MenuRecord> live(const std::vector<MenuRecord>& records) {
    std::vector<MenuRecord> kept;
    for (const MenuRecord& r : records)
        if (!r.deleted) kept.push_back(r);
    return kept;
}

std::vector<std::string> record_lines(const std::vector<MenuRecord>& records) {
    std::vector<std::string> lines;
    for (const MenuRecord& r : records) lines.push_back(r.id + "|" + r.title + (r.deleted ? "|*" : ""));
    return lines;
}

std::vector<std::pair<std::string, uint32_t>> index_keys(const std::vector<MenuRecord>& records) {
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (std::size_t i = 0; i < records.size(); ++i)
        keys.emplace_back(records[i].id, static_cast<uint32_t>(i + 1));
    // Pairs sort by key and then by record number, so equal IDs stay in table order.
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string submenu_name(const std::string& id) {
    // For an ID of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0: the text is
    // empty and pop_back, undefined on an empty string, must be skipped. "MAIN3" with its padding
    // gives "MAIN".
    std::string text = id.substr(0, id.find_last_not_of(' ') + 1);
    if (!text.empty()) text.pop_back();
    return text;
}

std::string model_listing(const std::vector<MenuRecord>& table) {
    std::vector<std::string> names;
    std::vector<bool> deleted;
    for (const auto& key : index_keys(table)) {
        std::string name = submenu_name(key.first);
        auto at = std::find(names.begin(), names.end(), name);
        if (at == names.end()) {
            names.push_back(name);
            deleted.push_back(false);
            // push_back may have moved the names, so the iterator is taken anew.
            at = names.end() - 1;
        }
        // Each key of the name overwrites the mark, which leaves that of the last key: with MAIN0
        // deleted and MAIN1 not, MAIN is listed unmarked.
        deleted[static_cast<std::size_t>(at - names.begin())] = table[key.second - 1].deleted;
    }
    std::string out = "\r\nSubmenus are:";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += "\r\n\t" + names[i] + (deleted[i] ? "\t(* Deleted *)" : "");
    return out + "\r\n";
}

namespace {
// The text with the letters a to z made capitals, and nothing else changed.
std::string capitals(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}
}  // namespace

std::string model_spelling(const std::vector<MenuRecord>& table, const std::string& typed) {
    for (const auto& key : index_keys(table)) {
        std::string name = submenu_name(key.first);
        // Folding serves the comparison only; the name is returned as the table spells it.
        // Capitals sort before small letters, so with both MAIN0 and Main0 present, typing "main"
        // finds MAIN.
        if (capitals(name) == capitals(typed)) return name;
    }
    return "";
}

// The spelling is compared exactly here, so records of Main stay unmarked when MAIN is deleted. An
// empty spelling means no match and must not mark records whose ID is blank.
std::vector<bool> model_marks(const std::vector<MenuRecord>& table, const std::string& typed) {
    const std::string spelling = model_spelling(table, typed);
    std::vector<bool> marks;
    for (const MenuRecord& r : table)
        marks.push_back(r.deleted || (!spelling.empty() && submenu_name(r.id) == spelling));
    return marks;
}

// A failed ASSERT returns from this function only; the calling test carries on unless it checks
// for the failure itself.
void make_menu(const std::string& dir, const std::string& base, const std::vector<MenuRecord>& records,
               bool with_index) {
    FieldDescriptor fields[2] = {};
    std::strcpy(fields[0].name, "ID");
    fields[0].type = 'C';
    fields[0].length = 9;
    std::strcpy(fields[1].name, "TITLE");
    fields[1].type = 'C';
    fields[1].length = 20;
    std::string table = dir + "/" + base + ".DBF";
    ASSERT_EQ(dbf_create(table.c_str(), 2, fields), DBC_OK);
    DbfHandle* t = nullptr;
    ASSERT_EQ(dbf_open(table.c_str(), &t), DBC_OK);
    int32_t recno = 1;
    for (const MenuRecord& r : records) {
        // Padded again, so that records written by hand with short fields still give the full 9 +
        // 20 = 29 bytes.
        std::string data = padded(r.id, 9) + padded(r.title, 20);
        ASSERT_EQ(dbf_add(t, recno, reinterpret_cast<const uint8_t*>(data.data())), DBC_OK);
        if (r.deleted) {
            ASSERT_EQ(dbf_delete(t, recno), DBC_OK);
        }
        ++recno;
    }
    ASSERT_EQ(dbf_close(t), DBC_OK);
    if (!with_index) return;
    std::string index = dir + "/" + base + ".NDX";
    ASSERT_EQ(ndx_create(index.c_str(), "ID", 9, 'C'), DBC_OK);
    NdxHandle* x = nullptr;
    ASSERT_EQ(ndx_open(index.c_str(), &x), DBC_OK);
    recno = 1;
    // Deleted records get a key too. The numbers restart at 1 and follow the same order as the
    // table was filled in, so each key points to its own record.
    for (const MenuRecord& r : records) {
        std::string key = padded(r.id, 9);
        ASSERT_EQ(ndx_add(x, reinterpret_cast<const uint8_t*>(key.data()), recno++), DBC_OK);
    }
    ASSERT_EQ(ndx_close(x), DBC_OK);
}

std::vector<MenuRecord> read_menu_table(const std::string& path) {
    std::vector<MenuRecord> records;
    DbfHandle* t = nullptr;
    EXPECT_EQ(dbf_open(path.c_str(), &t), DBC_OK) << path;
    if (!t) return records;
    DbfLayout layout{};
    EXPECT_EQ(dbf_layout(t, &layout), DBC_OK) << path;
    uint8_t data[4096];
    uint8_t deleted = 0;
    // The loop stops at the first status other than DBC_OK, so a read that fails midway shows as a
    // shorter list and not as a failure here.
    for (int32_t recno = 1; dbf_read(t, recno, data, &deleted) == DBC_OK; ++recno) {
        // The record length counts the deletion mark, which comes back separately in deleted: 30 -
        // 1 = 29 bytes of fields.
        std::string text(reinterpret_cast<char*>(data), layout.record_length - 1u);
        records.push_back({text.substr(0, 9), text.substr(9, 20), deleted != 0});
    }
    dbf_close(t);
    return records;
}

std::vector<std::pair<std::string, uint32_t>> walk_index(const std::string& path) {
    std::vector<std::pair<std::string, uint32_t>> keys;
    NdxHandle* x = nullptr;
    EXPECT_EQ(ndx_open(path.c_str(), &x), DBC_OK) << path;
    NdxInfo info{};
    if (!x || ndx_info(x, &info) != DBC_OK) return keys;
    uint8_t key[256] = {};
    uint32_t recno = 0;
    ndx_first(x);
    int16_t status;
    while ((status = ndx_next(x, key, &recno)) == DBC_OK)
        keys.emplace_back(std::string(reinterpret_cast<char*>(key), info.key_length), recno);
    // A walk must end by running out of keys; an empty page is accepted only if no key came before
    // it. Another status fails the test, yet the keys read so far are still returned.
    EXPECT_TRUE(status == DBC_NO_KEY || (keys.empty() && status == DBC_EMPTY_PAGE));
    ndx_close(x);
    return keys;
}

vantrel::FieldDescriptor field(const char* name, char type, uint8_t length, uint8_t decimals) {
    vantrel::FieldDescriptor f = {};
    // The copy stops one byte short of the array and f starts zeroed, so a name too long is cut
    // but still terminated.
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    return f;
}

}  // namespace vtest
