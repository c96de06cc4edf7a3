// Interoperability: a table written by the engine (appends, an insertion,
// deletions, a recall and a rewrite) is read by an independent reader,
// Debian's python3-dbfread, which must see the same fields, record count,
// records and deletion marks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "table/dbf.h"

namespace vantrel {
namespace {

// The system interpreter, where the Debian package installs the reader.
constexpr const char* kPython = "/usr/bin/python3";

// Prints what the reader sees, one line per item, values separated by "|".
constexpr const char* kReader = R"(import sys, dbfread
t = dbfread.DBF(sys.argv[1], load=True, ignore_missing_memofile=True)
h = t.header
print("header|%d|%d|%d|%d|%d|%d" % (h.dbversion, h.year, h.month, h.day, h.numrecords, h.recordlen))
for f in t.fields:
    print("field|%s|%s|%d|%d" % (f.name, f.type, f.length, f.decimal_count))
def show(v):
    return v.isoformat() if hasattr(v, "isoformat") else repr(v)
for kind, records in (("live", t.records), ("deleted", t.deleted)):
    for r in records:
        print("|".join([kind] + [show(v) for v in r.values()]))
)";

// The descriptor starts zeroed and strncpy copies at most one byte less than the array holds, so
// the name ends in a NUL even when it had to be cut.
FieldDescriptor field(const char* name, char type, uint8_t length, uint8_t decimals = 0) {
    FieldDescriptor f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    return f;
}

// Python's repr of the float a fixed-point text stands for: trailing zeros
// dropped, one decimal digit kept ("10.00" -> "10.0", "2.50" -> "2.5").
std::string python_float(std::string text) {
    // The text needs a digit and a decimal point. The loop below stops at the zero right behind
    // the point, so "   10.00" loses its spaces and then one zero.
    size_t start = text.find_first_not_of(' ');
    text = text.substr(start);
    while (text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    return text;
}

// One record of the model: the fields as the engine stores them and as the
// reader should show them.
struct Row {
    std::string name;    // C 10
    int qty;             // N 5
    std::string amount;  // N 8.2, as written
    std::string when;    // D, YYYYMMDD
    char ok;             // L
    bool deleted;

    // The record data without the deletion mark, in descriptor order: 10 + 5 + 8 + 8 + 1 + 10 = 42
    // bytes. The last %10s prints the memo field as ten spaces, an empty memo.
    std::string bytes() const {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%-10s%5d%8s%s%c%10s", name.c_str(), qty, amount.c_str(),
                      when.c_str(), ok, "");
        return std::string(buf, 10 + 5 + 8 + 8 + 1 + 10);
    }
    // The line kReader prints for this row: the kind, then the values as repr or isoformat gives
    // them. "20240110" becomes 2024-01-10, and a logical '?' and the blank memo both become None.
    std::string shown() const {
        std::string date = when.substr(0, 4) + "-" + when.substr(4, 2) + "-" + when.substr(6, 2);
        const char* logical = ok == 'T' ? "True" : ok == 'F' ? "False" : "None";
        return std::string(deleted ? "deleted" : "live") + "|'" + name + "'|" + std::to_string(qty) + "|" +
               python_float(amount) + "|" + date + "|" + logical + "|None";
    }
};

// The path is checked first, so no shell runs without the interpreter; a zero exit status then
// means that the import worked.
bool reader_present() {
    std::string probe = std::string(kPython) + " -c 'import dbfread' >/dev/null 2>&1";
    return std::filesystem::exists(kPython) && std::system(probe.c_str()) == 0;
}

std::vector<std::string> run_reader(const std::string& dir, const std::string& table) {
    std::string script = dir + "/reader.py";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python reads it.
    std::ofstream(script) << kReader;
    // Error output joins the pipe, so a Python traceback appears among the compared lines instead
    // of getting lost.
    std::string command = std::string(kPython) + " " + script + " " + table + " 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

TEST(TableDbfread, ReaderSeesWhatTheEngineWrote) {
    if (!reader_present()) {
        GTEST_SKIP() << kPython << " cannot import dbfread; install Debian's python3-dbfread";
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-dbfread-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    const std::string table = dir + "/ITEMS.DBF";

    // Lower-case types and zero lengths go in on purpose: the expected field lines show N, D 8, L
    // 1 and M 10.
    std::vector<FieldDescriptor> fields = {field("NAME", 'C', 10), field("QTY", 'n', 5),
                                           field("AMOUNT", 'N', 8, 2), field("WHEN", 'D', 0),
                                           field("OK", 'L', 0), field("NOTE", 'm', 0)};
    ASSERT_EQ(dbf_create(table.c_str(), static_cast<uint8_t>(fields.size()), fields.data()), DBC_OK);

    std::vector<Row> model;
    const char* names[] = {"apple", "pear", "plum", "fig", "lime", "kiwi", "date", "quince"};
    // Multiples of 1.25 are exact in binary, so the two decimals never depend on rounding. The
    // dates run from 20240110 to 20240817.
    for (int i = 0; i < 8; ++i) {
        char amount[16];
        std::snprintf(amount, sizeof amount, "%.2f", 1.25 * (i + 1));
        char when[16];
        std::snprintf(when, sizeof when, "2024%02d%02d", i + 1, 10 + i);
        model.push_back({names[i], 100 + i, amount, when, "TF?"[i % 3], false});
    }

    DbfHandle* h = nullptr;
    ASSERT_EQ(dbf_open(table.c_str(), &h), DBC_OK);
    for (int i = 0; i < 7; ++i) {  // appends
        ASSERT_EQ(dbf_add(h, i + 1, reinterpret_cast<const uint8_t*>(model[i].bytes().data())), DBC_OK);
    }
    ASSERT_EQ(dbf_close(h), DBC_OK);

    ASSERT_EQ(dbf_open(table.c_str(), &h), DBC_OK);
    // "quince" was held back from the seven appends and now goes in front of "plum"; the model
    // must shift the same way, since the numbers below count from the new order.
    Row inserted = model[7];
    model.pop_back();
    model.insert(model.begin() + 2, inserted);  // an insertion at record 3
    ASSERT_EQ(dbf_add(h, 3, reinterpret_cast<const uint8_t*>(inserted.bytes().data())), DBC_OK);
    // Records 2, 5 and 8 are now "pear", "fig" and "date"; the recall below leaves two of them
    // deleted.
    for (int recno : {2, 5, 8}) {
        ASSERT_EQ(dbf_delete(h, recno), DBC_OK);
        model[recno - 1].deleted = true;
    }
    ASSERT_EQ(dbf_recall(h, 8), DBC_OK);
    model[7].deleted = false;
    model[5].name = "rewritten";
    model[5].ok = 'T';
    ASSERT_EQ(dbf_write(h, 6, reinterpret_cast<const uint8_t*>(model[5].bytes().data())), DBC_OK);
    ASSERT_EQ(dbf_close(h), DBC_OK);

    uint8_t month, day, year;
    get_today(&month, &day, &year);
    // 131 is 0x83, the version byte of a table with a memo field; 43 is the 42 data bytes plus the
    // mark.
    std::vector<std::string> expect = {
        "header|131|" + std::to_string(year) + "|" + std::to_string(month) + "|" + std::to_string(day) +
            "|8|43",
        "field|NAME|C|10|0", "field|QTY|N|5|0", "field|AMOUNT|N|8|2",
        "field|WHEN|D|8|0",  "field|OK|L|1|0",  "field|NOTE|M|10|0",
    };
    // The script prints the live records first and the deleted ones after them, both in file
    // order.
    for (bool deleted : {false, true}) {
        for (const Row& r : model) {
            if (r.deleted == deleted) expect.push_back(r.shown());
        }
    }
    EXPECT_EQ(run_reader(dir, table), expect);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
