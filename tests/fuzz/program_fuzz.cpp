// libFuzzer target for the whole program: one input gives the command-line
// words, standard input and the three menu files, and vantrel's entry runs
// in-process in a private working directory.
//
// Layout of an input: byte 0 is a flag byte, byte 1 a fault byte; the bytes
// after them are five sections separated by the line "--8<--" (the
// separator is "\n--8<--\n"):
//   1. the words after the program's name, one a line (at most 8);
//   2. standard input;
//   3. menu.usr, written only when flag bit 0 is set;
//   4. the menu table, written only when flag bit 1 is set;
//   5. the menu index, written only when flag bit 2 is set.
// Flag bits 3 and 4 give the user position (0 to 3) whose menu file names
// the table and the index are written under. A fault byte f whose f % 12
// is not 0 makes call 1 + f / 12 of the seam kind f % 12 - 1 fail (in the
// order of common/seam.h), so the flows meet failing files and memory.
//
// The program works in its current directory under fixed names, so it can
// reach nothing outside the private directory, which is emptied before each
// run. The entry answers the status the process would end with, and the
// harness then releases what the end of the process would: it closes
// every table and index the run left open, drops the loaded users file,
// unlocks the folder and closes any other descriptor the run left.
// Standard input reads a file of the run's own, and console output goes to
// another. A run whose output says the pack succeeded must
// have left a packed table and an index that fits it; anything else is a
// failure reported as success, and the harness aborts.
//
// Set VANTREL_FUZZ_SEEDS to a directory to write the seed inputs there and
// exit instead of fuzzing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "common/seam.h"
#include "driver/driver.h"
#include "driver/users.h"
#include "dos/dos.h"
#include "index/ndx.h"
#include "tests/fuzz/driver_support.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vantrel;
using namespace vantrel_fuzz;

namespace {

constexpr size_t MAX_WORDS = 8;              // words after the program's name
const char input_name[] = "standard-input";    // the file standard input reads
const char output_name[] = "standard-output";  // the file console output goes to
const char program_name[] = "vantrel";

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size() && words.size() < MAX_WORDS) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

void write_or_abort(const char* name, const std::string& bytes) {
    if (!fuzz_write_file(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) std::abort();
}

std::string read_or_abort(const char* name) {
    std::string bytes;
    std::FILE* f = std::fopen(name, "rb");
    if (!f) std::abort();
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
    std::fclose(f);
    return bytes;
}

// The engines' state as it is when the process starts; the entry sets the
// driver's own.
void reset_engines() {
    _dbcerr = 0;
    seam_reset();
}

// What the process end would release: open tables and indexes, the users
// file, and any other descriptor above those the harness began with.
// A fault the run did not reach is dropped first, so that it cannot strike
// these closes.
void release_run(int first_free_fd) {
    seam_reset();
    fuzz_close_open_slots();
    users_forget();
    folder_unlock();
    for (int fd = first_free_fd; fd < first_free_fd + 64; ++fd) close(fd);
    seam_reset();
}

int first_free_fd = -1;  // lowest descriptor the harness itself does not hold

[[noreturn]] void fail(const char* what, long value) {
    std::fprintf(stderr, "program_fuzz: %s (%ld)\n", what, value);
    std::abort();
}

// Aborts on a broken rule of the tree (index/ndx_format.h), naming it.
void fail_on_report(void*, const NdxCheckReport* r) {
    std::fprintf(stderr, "program_fuzz: the rebuilt index breaks rule %d at page %lu item %d\n", r->rule,
                 static_cast<unsigned long>(r->page), r->item);
    std::abort();
}

// What a pack that reports success must have left: a menu table without a
// deleted record and a sound index (ndx_check, so its keys in order) holding
// one key per record, the record's first key-length bytes (spaces where the
// record is shorter).
void check_packed(const char* table_file, const char* index_file) {
    DbfHandle* t = nullptr;
    NdxHandle* x = nullptr;
    if (dbf_open(table_file, &t) != DBC_OK) fail("the packed table does not open", _dbcerr);
    if (ndx_open(index_file, &x) != DBC_OK) fail("the rebuilt index does not open", _dbcerr);
    NdxCheckCalls calls{fail_on_report, nullptr, nullptr};
    NdxCheckSummary summary;
    if (ndx_check(x, &calls, &summary) != DBC_OK) fail("the rebuilt index cannot be checked", _dbcerr);
    DbfLayout layout{};
    if (dbf_layout(t, &layout) != DBC_OK) fail("the packed table's layout cannot be had", _dbcerr);
    std::vector<std::string> keys;  // keys[recno - 1]
    std::vector<uint8_t> record(layout.record_length);
    uint8_t deleted = 0;
    int16_t status;
    while ((status = dbf_read(t, static_cast<int32_t>(keys.size() + 1), record.data(), &deleted)) == DBC_OK) {
        if (deleted) fail("the packed table holds a deleted record", static_cast<long>(keys.size() + 1));
        std::string key(reinterpret_cast<const char*>(record.data()),
                        std::min<size_t>(MENU_KEY_LENGTH, layout.record_length - 1u));
        key.resize(MENU_KEY_LENGTH, ' ');
        keys.push_back(key);
    }
    if (status != DBC_RANGE) fail("the packed table does not read to its end", status);
    std::vector<bool> seen(keys.size(), false);
    uint8_t key[NDX_ITEM_MAX] = {};
    uint32_t recno = 0;
    size_t walked = 0;
    ndx_first(x);
    while ((status = ndx_next(x, key, &recno)) == DBC_OK) {
        std::string text(reinterpret_cast<const char*>(key), MENU_KEY_LENGTH);
        if (recno == 0 || recno > keys.size() || seen[recno - 1]) fail("an index entry names no new record", recno);
        if (text != keys[recno - 1]) fail("an index key differs from its record", recno);
        seen[recno - 1] = true;
        ++walked;
    }
    if (walked != keys.size()) fail("the rebuilt index misses records", static_cast<long>(keys.size() - walked));
    if (summary.keys != static_cast<long>(walked)) fail("the check and the walk count other keys", summary.keys);
    if (status != DBC_NO_KEY && !(walked == 0 && status == DBC_EMPTY_PAGE)) fail("the index walk fails", status);
    dbf_close(t);
    ndx_close(x);
}

// ---- seed inputs ----------------------------------------------------------

// A menu table of the given submenus, ten records each, and its index; the
// submenus named in deleted have their records marked. Answers the two
// file images.
void make_menu(const std::vector<std::string>& submenus, const std::string& deleted, std::string& table,
               std::string& index) {
    FieldDescriptor fields[2] = {{"ID", 'C', 9, 0}, {"TITLE", 'C', 20, 0}};
    DbfHandle* t = nullptr;
    NdxHandle* x = nullptr;
    if (dbf_create("seed.dbf", 2, fields) != DBC_OK || dbf_open("seed.dbf", &t) != DBC_OK ||
        ndx_create("seed.ndx", "ID", MENU_KEY_LENGTH, 'C') != DBC_OK || ndx_open("seed.ndx", &x) != DBC_OK)
        std::abort();
    int32_t recno = 1;
    for (const std::string& name : submenus)
        for (char k = '0'; k <= '9'; ++k, ++recno) {
            std::string record = fuzz_padded(name + k, 9) + fuzz_padded(name + " entry " + k, 20);
            dbf_add(t, recno, reinterpret_cast<const uint8_t*>(record.data()));
            ndx_add(x, reinterpret_cast<const uint8_t*>(record.data()), recno);
            if (name == deleted) dbf_delete(t, recno);
        }
    dbf_close(t);
    ndx_close(x);
    table = read_or_abort("seed.dbf");
    index = read_or_abort("seed.ndx");
    std::remove("seed.dbf");
    std::remove("seed.ndx");
}

void write_seeds(const char* dir) {
    std::string table, index;
    make_menu({"MAIN", "GAMES", "TOOLS", "OLD"}, "OLD", table, index);
    std::string users = fuzz_users_image({{"BOB", "PW"}, {"ALICE", "SECRET"}});
    struct Seed {
        const char* name;
        uint8_t flags;
        uint8_t fault;
        const char* words;
        const char* input;
    };
    const Seed seeds[] = {
        {"list", 6, 0, "-l", ""},
        {"delete", 6, 0, "-d\nGAMES", "Y"},
        {"delete-prompted", 6, 0, "-D", "TOOLS\nY"},
        {"delete-main", 6, 0, "-d\nmain", ""},
        {"pack", 6, 0, "-r", ""},
        {"pack-without-index", 2, 0, "-R", ""},
        {"pack-write-fails", 6, 3 * 12 + SEAM_WRITE + 1, "-r", ""},
        {"pack-sync-fails", 6, 1 * 12 + SEAM_SYNC + 1, "-r", ""},
        {"usage", 6, 0, "-x", ""},
        {"users-list", 1 | 6 | 8, 0, "-l\nalice\nsecret", ""},
        {"users-prompted", 1 | 6 | 8, 0, "-r", "alice\r\nsecret\r\n"},
        {"users-delete", 1 | 6 | 8, 0, "-d\nALICE\nSECRET\nGAMES", "y"},
        {"users-refused", 1 | 6, 0, "-l\nbob", "wrong\n"},
    };
    const std::string sep = "\n--8<--\n";
    for (const Seed& s : seeds) {
        std::string input = std::string{static_cast<char>(s.flags), static_cast<char>(s.fault)} + s.words + sep + s.input + sep + users +
                            sep + table + sep + index;
        write_or_abort((std::string(dir) + "/" + s.name).c_str(), input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The seed directory is resolved before the harness changes directory.
    const char* seeds = std::getenv("VANTREL_FUZZ_SEEDS");
    char* seed_dir = seeds ? realpath(seeds, nullptr) : nullptr;
    fuzz_enter_dir("program_fuzz");
    if (seeds) {
        if (!seed_dir) std::abort();
        write_seeds(seed_dir);
        std::free(seed_dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (first_free_fd < 0) {
        first_free_fd = dup(STDERR_FILENO);
        close(first_free_fd);
    }
    size_t lead = size < 2 ? size : 2;
    uint8_t flags = size > 0 ? bytes[0] : 0;
    uint8_t fault = size > 1 ? bytes[1] : 0;
    std::vector<std::string> parts = fuzz_sections(bytes + lead, size - lead, "\n--8<--\n", 5);

    fuzz_clear_dir(".");
    write_or_abort(input_name, parts[1]);
    if (flags & 1) write_or_abort(USERS_FILE, parts[2]);
    char table[16], index[16];
    menu_file_names((flags >> 3) & 3, table, sizeof table, index, sizeof index);
    if (flags & 2) write_or_abort(table, parts[3]);
    if (flags & 4) write_or_abort(index, parts[4]);
    if (!std::freopen(input_name, "rb", stdin)) std::abort();
    int out = open(output_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) std::abort();
    close(out);

    std::vector<std::string> words = words_of(parts[0]);
    words.insert(words.begin(), program_name);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);

    reset_engines();
    if (fault % 12 != 0) seam_fail(static_cast<SeamKind>(fault % 12 - 1), 1 + fault / 12);
    vantrel_main(static_cast<int>(words.size()), argv.data());
    release_run(first_free_fd);
    std::string said = read_or_abort(output_name);
    if (said.find("File packed and reindexed without error.") != std::string::npos) {
        check_packed(table_name, index_name);
        release_run(first_free_fd);
    }
    return 0;
}
