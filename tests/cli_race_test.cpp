// Runs of vantrel at once on one menu folder, round after round, in five
// races. Runs on one folder exclude each other: each run either does all of
// its work, exactly as it would alone, or is refused with status 10 and
// changes nothing. So after every round the console texts and the menu files
// are those of the successful runs done one after the other, in one order or
// the other, and every index fits its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/cli.h"
#include "tests/support/menu.h"
#include "tests/support/messages.h"

using namespace vtest;

namespace {

constexpr int ROUNDS = 100;  // rounds of each race
constexpr int REFUSED = 10;  // the status of a run refused for another one
const std::string IN_USE = "is in use by another vantrel run";

// ---- the menus ---------------------------------------------------------------

// The records of each menu table of a folder, by base name (MENU, MENU01).
using Menus = std::map<std::string, std::vector<MenuRecord>>;

const std::vector<UserEntry> USERS{{"ZERO", "PW0"}, {"ONE", "PW1"}};

// 270 submenus of ten records: MAIN and prefix + 001 to 269, in name order,
// all names four characters long so that name order is key order. prefix +
// 200 is deleted, so a pack has ten records to drop and a listing one
// submenu to mark.
std::vector<MenuRecord> menu_of(const std::string& prefix) {
    std::vector<std::vector<MenuRecord>> parts{submenu("MAIN")};
    for (int i = 1; i < 270; ++i) {
        std::string number = std::to_string(i);
        parts.push_back(submenu(prefix + std::string(3 - number.size(), '0') + number, i == 200));
    }
    return concat(parts);
}

// User 0's menu and user 1's, told apart by their submenu names, as records
// and as the bytes of their table and index.
struct MenuFiles {
    std::vector<MenuRecord> records;
    std::string table, index;
};

const std::map<std::string, MenuFiles>& fixture() {
    static const std::map<std::string, MenuFiles> made = [] {
        std::map<std::string, MenuFiles> menus;
        TempDir dir;
        for (const auto& [base, prefix] : {std::pair{"MENU", "S"}, std::pair{"MENU01", "T"}}) {
            MenuFiles& files = menus[base];
            files.records = menu_of(prefix);
            make_menu(dir.path, base, files.records);
            files.table = read_file(dir.at(std::string(base) + ".DBF"));
            files.index = read_file(dir.at(std::string(base) + ".NDX"));
        }
        return menus;
    }();
    return made;
}

// Writes user 0's menu into dir, and with users the users file and user 1's
// menu too; answers the records laid out.
Menus lay_out(const TempDir& dir, bool users) {
    Menus menus;
    if (users) write_file(dir.at("menu.usr"), users_file_bytes(USERS));
    for (const auto& [base, files] : fixture()) {
        if (base != "MENU" && !users) continue;
        write_file(dir.at(base + ".DBF"), files.table);
        write_file(dir.at(base + ".NDX"), files.index);
        menus[base] = files.records;
    }
    return menus;
}

// ---- the runs ----------------------------------------------------------------

struct Run {
    char command;         // 'r' packs, 'd' deletes the submenu, 'l' lists
    int user;             // the signed-on user, -1 for a folder without users
    std::string submenu;  // the one 'd' deletes
};

std::string base_of(const Run& run) { return run.user == 1 ? "MENU01" : "MENU"; }

std::vector<std::string> args_of(const Run& run) {
    std::vector<std::string> args{std::string("-") + run.command};
    if (run.user >= 0) {
        args.push_back(USERS[run.user].name);
        args.push_back(USERS[run.user].password);
    }
    if (run.command == 'd') args.push_back(run.submenu);
    return args;
}

// The question a run asks before it changes anything, which "Y" answers;
// empty for the runs that ask nothing.
std::string question_of(const Run& run) { return run.command == 'd' ? delete_prompt(run.submenu) : ""; }

// The submenu name of a record: its ID without the distinguishing character.
std::string name_of(const MenuRecord& record) {
    std::string id = record.id;
    id.erase(id.find_last_not_of(' ') + 1);
    return id.substr(0, id.size() - 1);
}

// What a run does with the menus to itself: changes them and answers its
// console output.
std::string apply(const Run& run, Menus& menus) {
    std::string base = base_of(run);
    std::vector<MenuRecord>& records = menus[base];
    if (run.command == 'r') {
        records = live(records);
        return pack_done(base + ".DBF", base + ".OLD", static_cast<int>(records.size()));
    }
    if (run.command == 'd') {
        for (MenuRecord& record : records)
            if (name_of(record) == run.submenu) record.deleted = true;
        return delete_done(run.submenu);
    }
    // A listing meets only the fixture's deleted submenu: no race that
    // lists also deletes.
    std::map<std::string, bool> submenus;
    for (const MenuRecord& record : records) submenus[name_of(record)] = record.deleted;
    std::vector<std::string> names;
    std::string deleted;
    for (const auto& [name, marked] : submenus) {
        names.push_back(name);
        if (marked) deleted = name;
    }
    return listing_of(names, deleted);
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Starts the program of words[0] in dir with fds[k] as its descriptor k.
// posix_spawn makes no copy of the test process, which a fork would make at
// a cost that grows with the sanitizers' memory.
pid_t spawn(std::vector<std::string> words, const std::string& dir, const std::vector<int>& fds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (std::size_t k = 0; k < fds.size(); ++k)
        posix_spawn_file_actions_adddup2(&actions, fds[k], static_cast<int>(k));
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reads fd to its end into text.
void read_all(int fd, std::string& text) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// Two runs of the built program, each in its folder. Both are started first and each
// waits on its own gate, a pipe read by a shell that then becomes the
// program; the pipe ends when the parent closes it, so neither run starts
// before both exist. The first is let go at once; the second with it when
// lead is 0, else once the first has written lead bytes or waits for its
// answer, so that the second meets the first at that point of its work,
// whatever the speed of the build. A question is answered only when every
// run that asks one has asked it or ended: two deletions then mark their
// records at the same moment.
std::array<RunResult, 2> run_at_once(const std::array<std::string, 2>& dirs, const std::array<Run, 2>& runs,
                                     std::size_t lead) {
    std::array<RunResult, 2> results{RunResult{-1, "", ""}, RunResult{-1, "", ""}};
    struct Child {
        pid_t pid = -1;
        int gate[2], in[2], out[2], err[2];
        bool waits_for_answer, ended = false;
    };
    std::array<Child, 2> children;
    for (Child& child : children)
        for (int* ends : {child.gate, child.in, child.out, child.err})
            if (::pipe2(ends, O_CLOEXEC) != 0) return results;
    for (int i = 0; i < 2; ++i) {
        Child& child = children[i];
        child.waits_for_answer = !question_of(runs[i]).empty();
        std::vector<std::string> words{"/bin/sh", "-c", "read go <&3; exec \"$@\" 3<&-", "sh", VANTREL_BIN};
        for (const std::string& arg : args_of(runs[i])) words.push_back(arg);
        child.pid = spawn(words, dirs[i], {child.in[0], child.out[1], child.err[1], child.gate[0]});
        ::close(child.gate[0]);
        ::close(child.in[0]);
        ::close(child.out[1]);
        ::close(child.err[1]);
        if (!child.waits_for_answer) ::close(child.in[1]);
    }
    auto release = [](Child& child) {
        if (child.gate[1] >= 0) ::close(child.gate[1]);
        child.gate[1] = -1;
    };
    release(children[0]);
    if (lead == 0) release(children[1]);
    auto asked = [&](int i) { return children[i].waits_for_answer && ends_with(results[i].out, question_of(runs[i])); };
    while (!children[0].ended || !children[1].ended) {
        std::vector<pollfd> fds;
        std::vector<int> polled;
        for (int i = 0; i < 2; ++i)
            if (!children[i].ended) {
                fds.push_back({children[i].out[0], POLLIN, 0});
                polled.push_back(i);
            }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            Child& child = children[polled[k]];
            char buf[4096];
            ssize_t n = ::read(child.out[0], buf, sizeof buf);
            if (n > 0) results[polled[k]].out.append(buf, static_cast<std::size_t>(n));
            if (n == 0 || (n < 0 && errno != EINTR)) {
                child.ended = true;
                ::close(child.out[0]);
            }
        }
        if (results[0].out.size() >= lead || children[0].ended || asked(0)) release(children[1]);
        bool all_asked = true;
        for (int i = 0; i < 2; ++i)
            all_asked = all_asked && (!children[i].waits_for_answer || children[i].ended || asked(i));
        for (int i = 0; i < 2 && all_asked; ++i) {
            Child& child = children[i];
            if (!child.waits_for_answer) continue;
            if (!child.ended && ::write(child.in[1], "Y", 1) != 1) ADD_FAILURE() << "the answer could not be given";
            ::close(child.in[1]);
            child.waits_for_answer = false;
        }
    }
    for (int i = 0; i < 2; ++i) {
        read_all(children[i].err[0], results[i].err);
        ::close(children[i].err[0]);
        int wstatus = 0;
        if (children[i].pid > 0 && ::waitpid(children[i].pid, &wstatus, 0) == children[i].pid)
            results[i].status = status_of(wstatus);
    }
    return results;
}

// The index checker's verdict on a table and its index in dir: its status,
// and its words when it finds a fault.
RunResult check_index(const std::string& dir, const std::string& base) {
    RunResult result{-1, "", ""};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = spawn({VANTREL_DB_BIN, "check", base + ".DBF", base + ".NDX"}, dir, {none, out[1], out[1]});
    if (none >= 0) ::close(none);
    ::close(out[1]);
    read_all(out[0], result.out);
    ::close(out[0]);
    int wstatus = 0;
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid) result.status = status_of(wstatus);
    return result;
}

// ---- the check ---------------------------------------------------------------

// The end of a console text, control characters shown as escapes.
std::string shown(const std::string& text) {
    std::string tail = text.size() > 200 ? "..." + text.substr(text.size() - 200) : text;
    std::string escaped;
    for (char c : tail) escaped += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
    return escaped;
}

std::string described(const MenuRecord& record) {
    return record.id + (record.deleted ? " deleted" : " live");
}

// Empty when the table at path (named name) holds exactly the records
// expected; else the first that differs.
std::string table_fault(const std::string& path, const std::string& name, const std::vector<MenuRecord>& expected) {
    auto table = read_menu_table(path);
    for (std::size_t i = 0; i < std::max(table.size(), expected.size()); ++i) {
        if (i < table.size() && i < expected.size() && table[i].id == expected[i].id &&
            table[i].title == expected[i].title && table[i].deleted == expected[i].deleted)
            continue;
        return name + " has " + std::to_string(table.size()) + " records where " + std::to_string(expected.size()) +
               " are due; record " + std::to_string(i + 1) + " is " +
               (i < table.size() ? described(table[i]) : "missing") + " where " +
               (i < expected.size() ? described(expected[i]) : "none") + " is due";
    }
    return "";
}

// Empty when the folder holds exactly the menus, each table with an index
// that fits it and no temporary table left; else what differs.
std::string files_fault(const TempDir& dir, const Menus& menus) {
    if (file_present(dir.at("NEWMENU.DBF"))) return "NEWMENU.DBF is left";
    for (const auto& [base, expected] : menus) {
        std::string fault = table_fault(dir.at(base + ".DBF"), base + ".DBF", expected);
        if (!fault.empty()) return fault;
        RunResult check = check_index(dir.path, base);
        if (check.status != 0) return base + ".NDX does not fit " + base + ".DBF: " + shown(check.out + check.err);
    }
    return "";
}

// Empty when the round is one that runs excluding each other allow: every
// run refused or done, and the outputs and files those of the done runs one
// after the other in one order or the other. Else what went wrong.
std::string round_fault(const TempDir& dir, const Menus& before, const std::array<Run, 2>& runs,
                        const std::array<RunResult, 2>& results) {
    std::array<bool, 2> refused;
    for (int i = 0; i < 2; ++i) {
        std::string said = results[i].out + results[i].err;
        refused[i] = results[i].status == REFUSED && said.find(IN_USE) != std::string::npos;
    }
    // One of the two had the folder first and had nothing to wait for.
    if (refused[0] && refused[1]) return "both runs were refused";
    std::string fault;
    for (const std::array<int, 2>& order : {std::array<int, 2>{0, 1}, std::array<int, 2>{1, 0}}) {
        Menus menus = before;
        std::string order_fault;
        for (int i : order) {
            if (refused[i]) continue;
            std::string expected = apply(runs[i], menus);
            if (order_fault.empty() && (results[i].status != 0 || results[i].out != expected))
                order_fault = (i == 0 ? "the first run, vantrel " : "the second run, vantrel ") + args_of(runs[i])[0] +
                              ", ended with status " + std::to_string(results[i].status) + " and \"" +
                              shown(results[i].out + results[i].err) + "\", neither refused nor \"" + shown(expected) +
                              "\"";
        }
        if (order_fault.empty()) order_fault = files_fault(dir, menus);
        if (order_fault.empty()) return "";
        if (fault.empty()) fault = order_fault;
    }
    return fault;
}

// ---- the races ---------------------------------------------------------------

struct Race {
    const char* name;
    std::array<Run, 2> runs;
};

const Race RACES[] = {
    {"TwoPacks", {{{'r', -1, ""}, {'r', -1, ""}}}},
    {"TwoUsersPackTheirOwnMenus", {{{'r', 0, ""}, {'r', 1, ""}}}},
    {"DeleteDuringPack", {{{'r', -1, ""}, {'d', -1, "S135"}}}},
    // The records of S100 and S101 share a stretch of the table that a
    // deletion reads and writes back whole. The answers go out in the order
    // of the runs: S101's first makes the writes overlap more often.
    {"TwoDeletesOfNeighbouringSubmenus", {{{'d', -1, "S101"}, {'d', -1, "S100"}}}},
    {"ListDuringPack", {{{'r', -1, ""}, {'l', -1, ""}}}},
};

// A failing race is named, not shown as bytes.
void PrintTo(const Race& race, std::ostream* out) { *out << race.name; }

class RunsAtOnce : public ::testing::TestWithParam<Race> {};

TEST_P(RunsAtOnce, ExcludeEachOtherAndLoseNothing) {
    const Race& race = GetParam();
    bool users = race.runs[0].user >= 0 || race.runs[1].user >= 0;
    for (int round = 1; round <= ROUNDS; ++round) {
        TempDir dir;
        Menus before = lay_out(dir, users);
        Menus alone = before;
        std::size_t first_output = apply(race.runs[0], alone).size();
        // Even rounds let both runs go at once; odd ones let the second go
        // when the first has written an eighth of what it writes alone, then
        // two eighths, up to seven, so the second meets each phase of the first.
        std::size_t lead = round % 2 == 0 ? 0 : first_output * ((round / 2) % 7 + 1) / 8;
        auto results = run_at_once({dir.path, dir.path}, race.runs, lead);
        std::string fault = round_fault(dir, before, race.runs, results);
        if (!fault.empty()) FAIL() << "round " << round << " of " << ROUNDS << ": " << fault;
    }
}

INSTANTIATE_TEST_SUITE_P(Races, RunsAtOnce, ::testing::ValuesIn(RACES),
                         [](const ::testing::TestParamInfo<Race>& info) { return std::string(info.param.name); });

// ---- two folders, one table ----------------------------------------------------

// Folder T holds a menu. Folder A holds its own copy of T's index and, as
// its table, a link MENU.DBF -> ../T/MENU.DBF: a run in A changes T's table
// (a pack writes its packed table beside it, a delete marks its records).
// So a run in A holds T's lock as well as A's, and runs in T and in A
// exclude each other as runs in one folder do: each does all of its work or
// is refused with 10 and changes nothing, and no record is lost.
constexpr int LINKED_ROUNDS = 300;  // rounds of each race
constexpr int T = 0, A = 1;         // the folders, and the runs in them
const char* const FOLDER_NAMES[] = {"T", "A"};

// What the folders hold: T's table, whether the index of each folder fits
// it, and the records of each folder's .OLD table (none when absent).
struct Linked {
    std::vector<MenuRecord> records;
    std::array<bool, 2> fits;
    std::array<std::vector<MenuRecord>, 2> old_tables;
    std::array<bool, 2> has_old;
};

// Empty when the round is one that the two runs excluding each other allow,
// in one order or the other; else what went wrong.
std::string linked_round_fault(const std::array<std::string, 2>& dirs, const std::array<std::string, 2>& index_before,
                               const Linked& before, const std::array<Run, 2>& runs,
                               const std::array<RunResult, 2>& results) {
    std::array<bool, 2> refused;
    for (int i = 0; i < 2; ++i)
        refused[i] = results[i].status == REFUSED && (results[i].out + results[i].err).find(IN_USE) != std::string::npos;
    if (refused[T] && refused[A]) return "both runs were refused";
    for (int f : {T, A}) {
        if (file_present(dirs[f] + "/NEWMENU.DBF")) return std::string("NEWMENU.DBF is left in ") + FOLDER_NAMES[f];
        if (file_present(dirs[f] + "/NEWMENU.NDX")) return std::string("NEWMENU.NDX is left in ") + FOLDER_NAMES[f];
        // A refused run changed nothing of its folder.
        if (refused[f] && read_file(dirs[f] + "/MENU.NDX") != index_before[f])
            return std::string("the refused run changed the index of ") + FOLDER_NAMES[f];
    }
    std::string fault;
    for (const std::array<int, 2>& order : {std::array<int, 2>{T, A}, std::array<int, 2>{A, T}}) {
        Linked now = before;
        std::string order_fault;
        for (int i : order) {
            if (refused[i]) continue;
            Menus menus{{"MENU", now.records}};
            std::string expected = apply(runs[i], menus);
            if (runs[i].command == 'r') {
                bool dropped = menus["MENU"].size() != now.records.size();
                now.old_tables[i] = now.records;
                now.has_old[i] = true;
                now.fits[i] = true;
                now.fits[1 - i] = now.fits[1 - i] && !dropped;
            }
            now.records = menus["MENU"];
            if (order_fault.empty() && (results[i].status != 0 || results[i].out != expected))
                order_fault = std::string("the run in ") + FOLDER_NAMES[i] + ", vantrel " + args_of(runs[i])[0] +
                              ", ended with status " + std::to_string(results[i].status) + " and \"" +
                              shown(results[i].out + results[i].err) + "\", neither refused nor \"" + shown(expected) +
                              "\"";
        }
        if (order_fault.empty()) order_fault = table_fault(dirs[T] + "/MENU.DBF", "T/MENU.DBF", now.records);
        for (int f : {T, A}) {
            std::string old_name = dirs[f] + "/MENU.OLD";
            if (!order_fault.empty()) break;
            if (file_present(old_name) != now.has_old[f])
                order_fault = std::string(FOLDER_NAMES[f]) + "/MENU.OLD is " + (now.has_old[f] ? "missing" : "left");
            else if (now.has_old[f])
                order_fault = table_fault(old_name, std::string(FOLDER_NAMES[f]) + "/MENU.OLD", now.old_tables[f]);
            if (order_fault.empty() && now.fits[f]) {
                RunResult check = check_index(dirs[f], "MENU");
                if (check.status != 0)
                    order_fault = std::string(FOLDER_NAMES[f]) + "/MENU.NDX does not fit the table: " +
                                  shown(check.out + check.err);
            }
        }
        if (order_fault.empty()) return "";
        if (fault.empty()) fault = order_fault;
    }
    return fault;
}

const Race LINKED_RACES[] = {
    {"PacksInBothFolders", {{{'r', -1, ""}, {'r', -1, ""}}}},
    // The two submenus' records share a stretch of T's table that each
    // deletion reads and writes back whole.
    {"DeletesOfNeighbouringSubmenusInBothFolders", {{{'d', -1, "S101"}, {'d', -1, "S100"}}}},
};

class LinkedRunsAtOnce : public ::testing::TestWithParam<Race> {};

TEST_P(LinkedRunsAtOnce, ExcludeEachOtherAndLoseNothing) {
    const Race& race = GetParam();
    const MenuFiles& files = fixture().at("MENU");
    for (int round = 1; round <= LINKED_ROUNDS; ++round) {
        TempDir top;
        std::array<std::string, 2> dirs{top.at("T"), top.at("A")};
        for (const std::string& dir : dirs) ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        write_file(dirs[T] + "/MENU.DBF", files.table);
        for (const std::string& dir : dirs) write_file(dir + "/MENU.NDX", files.index);
        ASSERT_EQ(::symlink("../T/MENU.DBF", (dirs[A] + "/MENU.DBF").c_str()), 0);
        Linked before{files.records, {true, true}, {}, {false, false}};
        Menus alone{{"MENU", files.records}};
        std::size_t first_output = apply(race.runs[T], alone).size();
        std::size_t lead = round % 2 == 0 ? 0 : first_output * ((round / 2) % 7 + 1) / 8;
        auto results = run_at_once(dirs, race.runs, lead);
        std::string fault = linked_round_fault(dirs, {files.index, files.index}, before, race.runs, results);
        if (!fault.empty()) FAIL() << "round " << round << " of " << LINKED_ROUNDS << ": " << fault;
    }
}

INSTANTIATE_TEST_SUITE_P(Races, LinkedRunsAtOnce, ::testing::ValuesIn(LINKED_RACES),
                         [](const ::testing::TestParamInfo<Race>& info) { return std::string(info.param.name); });

}  // namespace
