// vantrel-db dump-users: who a users file lets sign on, and the menu files
// each user works on.
//
// The file is opened for reading only. Its records are unscrambled and its
// positions turned into menu file names by the program's own rules
// (users_unscramble and menu_file_names of driver/users.h), so the dump
// names the files vantrel would open for each user. Passwords are never
// shown, in any form: a record's line says only whether its password field
// has the shape a sign-on can match.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/dbc.h"
#include "common/seam.h"
#include "driver/users.h"
#include "tools/vantrel_db.h"

namespace vantrel {

namespace {

// A stored field can match a typed text only when it holds exactly length
// characters and the 0 byte after them: the sign-on pads what is typed to
// that length and compares the whole texts.
bool users_field_whole(const uint8_t* field, int length) {
    return std::memchr(field, 0, static_cast<std::size_t>(length)) == nullptr && field[length] == 0;
}

}  // namespace

int db_dump_users(int argc, char** argv) {
    static const char* const operands[] = {"FILE"};
    const char* name = nullptr;
    int words = 0;
    if (!db_words("dump-users", argc, argv, nullptr, nullptr, &name, 1, 1, operands, &words))
        return DB_EXIT_UNREADABLE;
    errno = 0;
    int fd = seam_open_read(db_file_name(name).c_str());
    if (fd < 0) {
        int error = errno;  // the system's reason, when it gave one
        std::fprintf(stderr, "vantrel-db: %s: cannot be opened for reading%s%s%s\n", name, error ? " (" : "",
                     error ? std::strerror(error) : "", error ? ")" : "");
        return DB_EXIT_UNREADABLE;
    }
    uint8_t header[USERS_HEADER_SIZE];
    long got = seam_read(fd, header, USERS_HEADER_SIZE);
    if (got != USERS_HEADER_SIZE) {
        seam_close(fd);
        if (got < 0)
            std::fprintf(stderr, "vantrel-db: %s: cannot be read\n", name);
        else
            std::fprintf(stderr, "vantrel-db: %s: %ld bytes, shorter than the users file's header of %d\n",
                         name, got, USERS_HEADER_SIZE);
        return DB_EXIT_UNREADABLE;
    }
    int16_t count = static_cast<int16_t>(short_get(header));
    // The count is 16 bits, so the records it can ask for stay near 1 MiB.
    long wanted = count > 0 ? static_cast<long>(count) * USERS_RECORD_SIZE : 0;
    std::vector<uint8_t> records(static_cast<std::size_t>(wanted));
    got = wanted > 0 ? seam_read(fd, records.data(), wanted) : 0;
    seam_close(fd);
    if (got < 0) {
        std::fprintf(stderr, "vantrel-db: %s: cannot be read\n", name);
        return DB_EXIT_UNREADABLE;
    }
    int whole = static_cast<int>(got / USERS_RECORD_SIZE);

    std::string out = db_format("users file     %s\nusers          %d\n", name, count);
    int status = DB_EXIT_OK;
    if (whole > 0) out += "\n  position  name          table       index\n";
    for (int i = 0; i < whole; ++i) {
        uint8_t* record = records.data() + static_cast<std::size_t>(i) * USERS_RECORD_SIZE;
        users_unscramble(record + USERS_NAME_OFFSET, USERS_NAME_LENGTH);
        users_unscramble(record + USERS_PASSWORD_OFFSET, USERS_PASSWORD_LENGTH);
        std::string quoted;
        db_quote(quoted, record + USERS_NAME_OFFSET, USERS_NAME_LENGTH);
        char table[16], index[16];
        if (menu_file_names(i, table, sizeof table, index, sizeof index) != 0) {
            std::strcpy(table, "-");
            std::strcpy(index, "-");
        }
        std::string line = db_format("  %8d  %-12s  %-10s  %-10s", i, quoted.c_str(), table, index);
        // A record nobody can sign on with is damage; a user past position
        // 99 signs on but has no menu files, which vantrel refuses.
        const char* note = nullptr;
        if (!users_field_whole(record + USERS_NAME_OFFSET, USERS_NAME_LENGTH))
            note = "nobody signs on: the name is not 10 characters and a 0 byte";
        else if (!users_field_whole(record + USERS_PASSWORD_OFFSET, USERS_PASSWORD_LENGTH))
            note = "nobody signs on: the password is not 6 characters and a 0 byte";
        if (note) status = DB_EXIT_DAMAGE;
        if (!note && table[0] == '-') note = "no menu file name beyond position 99";
        if (note) {
            line += "  (";
            line += note;
            line += ')';
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    db_out(out);
    db_flush();
    if (count < 0) {
        std::fprintf(stderr, "vantrel-db: %s: the header counts %d users: nobody can sign on\n", name, count);
        status = DB_EXIT_DAMAGE;
    } else if (whole < count) {
        std::fprintf(stderr,
                     "vantrel-db: %s: the header counts %d users, the file holds %d whole records: "
                     "vantrel cannot read it, nobody can sign on\n",
                     name, count, whole);
        status = DB_EXIT_DAMAGE;
    }
    return status;
}

}  // namespace vantrel
