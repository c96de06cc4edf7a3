/*
 * Spells out the expected console text, carriage returns and line feeds included. pack_done
 * extends pack_heading with two runs of progress, and delete_done extends delete_prompt, so shared
 * wording stands in one place.
 */
#include "tests/support/messages.h"

namespace vtest {

std::string pack_heading(const std::string& table) {
    return "\nReindexing and packing menu file " + table + "\r\n\trecords copied";
}

// Each number follows a bare carriage return, as a count rewritten in place: 3 gives "\r1\r2\r3",
// and 0 gives nothing.
std::string progress(int count) {
    std::string counts;
    for (int i = 1; i <= count; ++i) counts += "\r" + std::to_string(i);
    return counts;
}

std::string pack_done(const std::string& table, const std::string& old_name, int records) {
    return pack_heading(table) + progress(records) + "\r\n\nCreating new index file.\r\n\trecords indexed" +
           progress(records) +
           "\r\n\nFile packed and reindexed without error.  Your old Talverin"
           "\r\ndata file has been renamed " +
           old_name + "; delete it if you wish.\r\n\n";
}

std::string delete_prompt(const std::string& name) {
    return "\nEnter Y to DELETE the submenu named " + name + ": ";
}

// The reply follows the prompt directly, as the typed answer is not in the text.
std::string delete_done(const std::string& name) {
    return delete_prompt(name) +
           "\r\nSubmenu has been deleted.  Now you must REINDEX and pack the file"
           "\r\nby running vantrel -r.\r\n";
}

const std::string REPAIR_HINT =
    "The menu table is damaged: vantrel-db repair MENU.DBF shows what a repair would change.\r\n";

std::string open_failure(const std::string& name, const std::string& why) {
    // The size test keeps size() - 4 from wrapping on short names. The match is case-sensitive, so
    // only a capital .NDX counts as an index.
    bool index = name.size() > 4 && name.compare(name.size() - 4, 4, ".NDX") == 0;
    return "\r\nCan't open menu file " + name + ". It must be in default directory!\r\n" + name + ": " + why + "." +
           (index && why != "another program holds it" ? "  Run vantrel -r to rebuild the index." : "");
}

std::string listing_of(const std::vector<std::string>& names, const std::string& deleted) {
    std::string out = "\r\nSubmenus are:";
    for (const std::string& name : names) out += "\r\n\t" + name + (name == deleted ? "\t(* Deleted *)" : "");
    return out + "\r\n";
}

// Carriage returns stay in the lines, and a final line feed adds no empty line: "a\r\n\nb\n" gives
// "a\r", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace vtest
