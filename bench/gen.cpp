// vantrel-bench-gen DIR SUBMENUS ORDER [SEED]: writes a menu pair MENU.DBF
// and MENU.NDX of SUBMENUS submenus into DIR with the project's engines, for
// the benchmark.
//
// Every submenu is ten records of 100 bytes (mark, ID 9, TITLE 30, COMMAND
// 60), IDs being the name and '0' to '9'. Names are 4 to 8 letters, all
// distinct, one of them MAIN; with letters only, name order and key order
// agree and the ten keys of a submenu stay together. ORDER "name" stores the
// submenus in name order, "random" in a shuffled order. A tenth of the
// submenus, never MAIN, carry deletion marks, as "vantrel -d" leaves them.
// The index is built from the whole table as the pack command builds it:
// one ndx_add per record in record order. The same SEED always gives the
// same files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/dbc.h"
#include "table/dbf.h"
#include "tools/menu_layout.h"

namespace vantrel {
namespace {

// splitmix64: a small generator whose sequence is the same on every
// platform, so a seed names one set of files.
struct GenRandom {
    uint64_t state;  // advanced by every draw
};

uint64_t gen_next(GenRandom& r) {
    uint64_t z = (r.state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A draw from 0 to n - 1; the bias for the small n used here is negligible.
std::size_t gen_below(GenRandom& r, std::size_t n) { return static_cast<std::size_t>(gen_next(r) % n); }

template <typename T>
void gen_shuffle(GenRandom& r, std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[gen_below(r, i)]);
}

// Copies text into a field of the record, padded with spaces.
void gen_put(uint8_t* field, int length, const std::string& text) {
    layout_put(field, length, text.data(), text.size());
}

const char* const gen_programs[] = {"WP.EXE",     "123.EXE",   "DBASE.EXE", "MAIL.EXE",   "EDIT.COM",
                                    "CHKDSK.EXE", "PRINT.EXE", "FTP.EXE",   "TELNET.EXE", "MSAV.EXE"};

void gen_record(uint8_t* data, const std::string& name, int entry) {
    gen_put(data, MENU_KEY_LENGTH, name + static_cast<char>('0' + entry));
    gen_put(data + MENU_KEY_LENGTH, LAYOUT_TITLE_LENGTH,
            entry == 0 ? name + " menu" : "Run " + std::string(gen_programs[entry]) + " for " + name);
    gen_put(data + MENU_KEY_LENGTH + LAYOUT_TITLE_LENGTH, LAYOUT_COMMAND_LENGTH,
            entry == 0 ? std::string() : "C:\\APPS\\" + name + "\\" + gen_programs[entry] + " /D" + name);
}

constexpr const char* GEN_PROGRAM = "vantrel-bench-gen";  // the name its messages begin with

}  // namespace

int gen_main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || (std::strcmp(argv[3], "name") != 0 && std::strcmp(argv[3], "random") != 0)) {
        std::fprintf(stderr, "usage: vantrel-bench-gen DIR SUBMENUS name|random [SEED]\n");
        return 2;
    }
    std::string dir = argv[1];
    long submenus = std::strtol(argv[2], nullptr, 10);
    bool random_order = std::strcmp(argv[3], "random") == 0;
    GenRandom rng{argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1};
    if (submenus < 1 || submenus > 1000000) {
        std::fprintf(stderr, "vantrel-bench-gen: SUBMENUS must be 1 to 1000000\n");
        return 2;
    }

    // Distinct names, MAIN first.
    std::vector<std::string> names{"MAIN"};
    std::unordered_set<std::string> seen{"MAIN"};
    while (static_cast<long>(names.size()) < submenus) {
        std::string name(4 + gen_below(rng, 5), ' ');
        for (char& c : name) c = static_cast<char>('A' + gen_below(rng, 26));
        if (seen.insert(name).second) names.push_back(name);
    }
    // A tenth of the submenus other than MAIN are deleted.
    std::vector<bool> deleted(names.size(), false);
    std::vector<std::size_t> others;
    for (std::size_t i = 1; i < names.size(); ++i) others.push_back(i);
    gen_shuffle(rng, others);
    for (std::size_t i = 0; i < names.size() / 10 && i < others.size(); ++i) deleted[others[i]] = true;

    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (random_order)
        gen_shuffle(rng, order);
    else
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });

    std::string table_name = dir + "/MENU.DBF";
    std::string index_name = dir + "/MENU.NDX";
    DbfHandle* table = nullptr;
    if (int failed = layout_create_table(GEN_PROGRAM, table_name, &table)) return failed;

    // Records go in one after the other; a deletion mark is set while the
    // record still waits in the append batch or in the window just written.
    int32_t recno = 0;
    uint8_t data[LAYOUT_DATA_LENGTH];
    for (std::size_t m : order) {
        for (int entry = 0; entry < LAYOUT_ENTRIES; ++entry) {
            gen_record(data, names[m], entry);
            if (int failed = layout_add_record(GEN_PROGRAM, table, table_name, ++recno, data, deleted[m]))
                return failed;
        }
    }
    return layout_build_index(GEN_PROGRAM, table, table_name, index_name);
}

}  // namespace vantrel

int main(int argc, char** argv) { return vantrel::gen_main(argc, argv); }
