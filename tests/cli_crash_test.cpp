// Crash safety of the commands that change the menu files. A run is killed
// with SIGKILL on entry to one file-changing system call, before that call
// has any effect, and this is done at every such call of a clean run in
// turn. After each kill the files must be as the command allows, and the
// pack command, run to its success message, must leave a sound pair holding
// exactly the records that were live when the kill came, in their order.
//
// The kill points of a kind are the calls of that kind a clean run makes;
// the runs are deterministic, so the N-th call of a killed run is the N-th
// of the clean one. The kinds are writes, truncation, flushes, links,
// renames, deletions, opens (for the creations and truncations among them)
// and closes. Writes to standard output and standard error change no file
// and are no kill points: a kill there leaves the files as a kill at the
// next file-changing call does. Reads, seeks and status calls change
// nothing. The tracer stops the program only at the calls of one kind, so a
// kill point costs one run and not a trace of every call; strace checks the
// tracer's counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "tests/support/cli.h"
#include "tests/support/fs.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"
#include "tests/support/strace.h"
#include "tests/support/tracer.h"

using namespace vtest;

namespace {

constexpr int KILLED = 128 + 9;  // the status of a run ended by SIGKILL

// ---- the menu --------------------------------------------------------------

// 300 records, 30 submenus of ten. Records 1 to 150 are B01 to B14 and
// MAIN in name order, each submenu's records side by side; records 151 to
// 300 are S01 to S15 with their records shuffled one by one, so the index is
// built from ascending keys and from scattered ones alike. Every third
// submenu of each half is deleted. An earlier pack's old table is present.
struct Menu {
    std::vector<MenuRecord> records;  // as stored, with their marks
    std::string table;                // MENU.DBF
    std::string index;                // MENU.NDX
    std::string old_table;            // MENU.OLD, left by an earlier pack
};

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

const Menu& menu() {
    static const Menu made = [] {
        Menu m;
        std::vector<std::vector<MenuRecord>> ordered, scattered;
        for (int i = 1; i <= 14; ++i) ordered.push_back(submenu("B" + two_digits(i), i % 3 == 0));
        ordered.push_back(submenu("MAIN"));
        for (int i = 1; i <= 15; ++i) scattered.push_back(submenu("S" + two_digits(i), i % 3 == 2));
        std::vector<MenuRecord> shuffled = concat(scattered);
        std::mt19937 random(20261221);
        for (std::size_t i = shuffled.size() - 1; i > 0; --i)
            std::swap(shuffled[i], shuffled[random() % (i + 1)]);
        m.records = concat({concat(ordered), shuffled});
        TempDir dir;
        make_menu(dir.path, "MENU", m.records);
        m.table = read_file(dir.at("MENU.DBF"));
        m.index = read_file(dir.at("MENU.NDX"));
        m.old_table = "the table as it was before an earlier pack";
        return m;
    }();
    return made;
}

void lay_out(const TempDir& dir) {
    write_file(dir.at("MENU.DBF"), menu().table);
    write_file(dir.at("MENU.NDX"), menu().index);
    write_file(dir.at("MENU.OLD"), menu().old_table);
}

// The first difference of two tables, or "" when they are equal.
std::string difference(const std::vector<MenuRecord>& got, const std::vector<MenuRecord>& want) {
    std::vector<std::string> a = record_lines(got), b = record_lines(want);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return "record " + std::to_string(i + 1) + " is '" + a[i] + "', not '" + b[i] + "'";
    if (a.size() != b.size())
        return std::to_string(a.size()) + " records instead of " + std::to_string(b.size());
    return "";
}

// ---- after a kill ------------------------------------------------------------

// The pack command run after a kill reaches its success message and leaves
// a sound pair whose table is exactly `want` and whose index holds each
// record's key once, in key order; "" when it does.
std::string recovery_problem(const TempDir& dir, const std::vector<MenuRecord>& want) {
    RunResult r = run_vantrel(dir.path, {"-r"});
    if (r.status != 0 || r.out != pack_done("MENU.DBF", "MENU.OLD", static_cast<int>(want.size())))
        return "the pack afterwards ended with status " + std::to_string(r.status) + ": " + r.out;
    RunResult check = run_program(VANTREL_DB_BIN, dir.path, {"check", "MENU.DBF", "MENU.NDX"}, "");
    if (check.status != 0) return "vantrel-db check after the pack: " + check.out + check.err;
    if (file_present(dir.at("NEWMENU.DBF"))) return "NEWMENU.DBF is left after the pack";
    std::string diff = difference(read_menu_table(dir.at("MENU.DBF")), want);
    if (!diff.empty()) return "after the pack, " + diff;
    return walk_index(dir.at("MENU.NDX")) == index_keys(want) ? "" : "after the pack the index holds other keys";
}

// What a kill left, before the pack that follows it: "" when it is sound,
// with the records that pack must keep in *want.
using KilledCheck = std::function<std::string(const TempDir&, std::vector<MenuRecord>* want)>;

// A killed pack leaves the menu table under its name: the table as it was,
// or its packed copy. An index beside it is a whole one that fits it, or
// there is none: a part of one would hide submenus from a listing.
std::string killed_pack_problem(const TempDir& dir, std::vector<MenuRecord>* want) {
    if (!file_present(dir.at("MENU.DBF"))) return "MENU.DBF is missing after the kill";
    std::vector<MenuRecord> now = read_menu_table(dir.at("MENU.DBF"));
    if (!difference(now, menu().records).empty() && !difference(now, live(menu().records)).empty())
        return "after the kill MENU.DBF is neither the table nor its packed copy: " +
               difference(now, menu().records);
    if (file_present(dir.at("MENU.NDX"))) {
        RunResult check = run_program(VANTREL_DB_BIN, dir.path, {"check", "MENU.DBF", "MENU.NDX"}, "");
        if (check.status != 0) return "after the kill the index does not fit the table: " + check.out + check.err;
    }
    *want = live(menu().records);
    return "";
}

// A killed deletion of `name` leaves the index untouched and every record's
// data as it was; every record outside the submenu keeps its mark. The
// deletion marks the submenu's records in key order, and each write-back of
// the table's record window writes every mark made in it so far, before the
// next window is read: so the submenu's records carry the mark on a prefix
// of them in key order, none, some first ones or all ten. The pack then
// keeps exactly the records live at the kill.
std::string killed_delete_problem(const TempDir& dir, const std::string& name, std::vector<MenuRecord>* want) {
    if (read_file(dir.at("MENU.NDX")) != menu().index) return "the deletion changed the index file";
    std::vector<MenuRecord> now = read_menu_table(dir.at("MENU.DBF"));
    if (now.size() != menu().records.size()) return std::to_string(now.size()) + " records after the kill";
    std::vector<bool> marks(10, false);  // the submenu's marks by distinguishing character
    for (std::size_t i = 0; i < now.size(); ++i) {
        const MenuRecord& was = menu().records[i];
        if (now[i].id != was.id || now[i].title != was.title)
            return "record " + std::to_string(i + 1) + " changed its data";
        // The submenu's IDs are its name, one digit, then spaces.
        bool in_submenu = was.id.compare(0, name.size(), name) == 0 && was.id.find(' ') == name.size() + 1;
        if (in_submenu) marks[static_cast<std::size_t>(was.id[name.size()] - '0')] = now[i].deleted;
        else if (now[i].deleted != was.deleted) return "record " + std::to_string(i + 1) + " changed its mark";
    }
    for (std::size_t k = 1; k < marks.size(); ++k)
        if (marks[k] && !marks[k - 1]) return "the submenu's marks are no prefix in key order";
    *want = live(now);
    return "";
}

// ---- kill points -------------------------------------------------------------

// How many calls of one kind a clean run makes.
struct CleanCount {
    const CallKind* kind;
    long files;  // kill points: for a write family kind, the calls on files
    long all;    // with those on the standard streams
};

// The counts of one command's clean run, kind by kind; each command's runs
// are made once and shared by the tests of this process.
const std::vector<CleanCount>& clean_counts(const std::vector<std::string>& args, const std::string& input) {
    static std::map<std::vector<std::string>, std::vector<CleanCount>> made;
    auto found = made.find(args);
    if (found != made.end()) return found->second;
    std::vector<CleanCount> counts;
    for (const CallKind& kind : file_calls()) {
        long stops[2] = {0, 0};
        for (Descriptors which : {FILES_ONLY, ANY_DESCRIPTOR}) {
            if (which == ANY_DESCRIPTOR && !kind.writes) break;
            TempDir dir;
            lay_out(dir);
            stops[which] = run_traced(VANTREL_BIN, dir.path, args, input, kind, which, 0).stops;
        }
        counts.push_back({&kind, stops[FILES_ONLY], kind.writes ? stops[ANY_DESCRIPTOR] : stops[FILES_ONLY]});
    }
    return made[args] = counts;
}

std::string tracer_problem() {
    static const std::string missing = tracer_missing(VANTREL_BIN);
    return missing;
}

// Every file of a folder, names and bytes.
std::string folder_image(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        files[entry.path().filename().string()] = read_file(entry.path().string());
    std::string image;
    for (const auto& file : files)
        image += file.first + '\0' + std::to_string(file.second.size()) + '\0' + file.second;
    return image;
}

// Kills one command at each of its kill points in turn, on a fresh copy of
// the menu; checks what each kill left with `killed`, then runs the pack
// and checks what it leaves. Many kills leave the same files (a kill at a
// close or a flush leaves what one at the call before it left), and the
// pack does the same on the same files, so it runs once for each distinct
// set of files. Prints the kill points tried, kind by kind. Only the kinds
// whose `writes` flag is `writes` are tried, so that the two halves of a
// long sweep can run side by side.
void kill_everywhere(const std::string& what, const std::vector<std::string>& args, const std::string& input,
                     bool writes, const KilledCheck& killed) {
    std::string summary;
    long tried = 0;
    std::vector<std::string> failures;
    std::set<std::string> packed;  // the folder images the pack has run on
    for (const CleanCount& count : clean_counts(args, input)) {
        if (count.all == 0 || count.kind->writes != writes) continue;
        summary += std::string(" ") + count.kind->name + " " + std::to_string(count.files);
        if (count.all != count.files)
            summary += " (and " + std::to_string(count.all - count.files) + " on the standard streams)";
        summary += ";";
        for (long nth = 1; nth <= count.files; ++nth, ++tried) {
            TempDir dir;
            lay_out(dir);
            TracedRun run = run_traced(VANTREL_BIN, dir.path, args, input, *count.kind, FILES_ONLY, nth);
            std::vector<MenuRecord> want;
            std::string found = run.result.status == KILLED && run.stops == nth
                                    ? killed(dir, &want)
                                    : "not killed there (status " + std::to_string(run.result.status) + ")";
            if (found.empty() && packed.insert(folder_image(dir)).second) found = recovery_problem(dir, want);
            if (!found.empty())
                failures.push_back(std::string(count.kind->name) + " #" + std::to_string(nth) + ": " + found);
        }
    }
    std::printf("[ kill points ] %s:%s %ld in all, leaving %zu different sets of files\n", what.c_str(),
                summary.c_str(), tried, packed.size());
    ::testing::Test::RecordProperty(what, summary);
    EXPECT_GT(tried, 0);
    std::string report;
    for (std::size_t i = 0; i < failures.size() && i < 12; ++i) report += "\n  " + failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << tried << " kill points of " << what
                                  << " failed:" << report;
}

}  // namespace

TEST(Crash, PackKilledAtEveryWrite) {
    VTEST_REQUIRE(tracer_problem().empty(), tracer_problem());
    kill_everywhere("vantrel -r, writes", {"-r"}, "", true, killed_pack_problem);
}

TEST(Crash, PackKilledAtEveryOtherFileChange) {
    VTEST_REQUIRE(tracer_problem().empty(), tracer_problem());
    kill_everywhere("vantrel -r, other calls", {"-r"}, "", false, killed_pack_problem);
}

// S04's records are scattered over the table, so its marks reach the file
// in several write-backs; B02's lie side by side and reach it in one.
TEST(Crash, DeleteKilledAtEveryFileChange) {
    VTEST_REQUIRE(tracer_problem().empty(), tracer_problem());
    for (const std::string name : {"S04", "B02"})
        for (bool writes : {true, false})
            kill_everywhere("vantrel -d " + name + (writes ? ", writes" : ", other calls"), {"-d", name}, "Y\n",
                            writes, [&](const TempDir& dir, std::vector<MenuRecord>* want) {
                                return killed_delete_problem(dir, name, want);
                            });
}

// The tracer's counts, which fix the kill points, agree with strace's
// account of the same clean runs.
TEST(Crash, KillPointsAreEveryFileChangeStraceSees) {
    VTEST_REQUIRE(tracer_problem().empty(), tracer_problem());
    const std::string strace_problem = strace_missing(VANTREL_BIN);
    VTEST_REQUIRE(strace_problem.empty(), strace_problem);
    std::vector<std::string> names;
    for (const CallKind& kind : file_calls()) names.push_back(kind.name);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-r"}, {"-d", "S04"}}) {
        std::string input = args[0] == "-d" ? "Y\n" : "";
        TempDir dir;
        lay_out(dir);
        std::vector<TracedCall> calls = trace_calls(VANTREL_BIN, dir.path, args, input, names);
        for (const CleanCount& count : clean_counts(args, input)) {
            EXPECT_EQ(count.files, count_of(calls, count.kind->name, true)) << args[0] << " " << count.kind->name;
            EXPECT_EQ(count.all, count_of(calls, count.kind->name, false)) << args[0] << " " << count.kind->name;
        }
    }
}

// A pack after a completed one replaces the old table the first one kept.
TEST(Crash, SecondPackAfterACompletedOne) {
    TempDir dir;
    lay_out(dir);
    std::vector<MenuRecord> want = live(menu().records);
    EXPECT_EQ(recovery_problem(dir, want), "");
    std::string packed = read_file(dir.at("MENU.DBF"));
    EXPECT_EQ(read_file(dir.at("MENU.OLD")), menu().table);
    EXPECT_EQ(recovery_problem(dir, want), "");
    EXPECT_EQ(read_file(dir.at("MENU.OLD")), packed);
}
