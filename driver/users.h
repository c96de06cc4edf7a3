// The users file "menu.usr" and the menu file names derived from a user's
// position in it. This utility only ever reads the users file.
//
// Layout, little-endian: a 22-byte header whose first two bytes are the
// signed user count, then user_count records of 34 bytes: name (10 bytes,
// scrambled), 0, password (6 bytes, scrambled), 0, 16 bytes not used here.
#ifndef VANTREL_DRIVER_USERS_H
#define VANTREL_DRIVER_USERS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/build_constants.h"

namespace vantrel {

constexpr int USERS_HEADER_SIZE = 22;
constexpr int USERS_RECORD_SIZE = 34;
constexpr int USERS_NAME_OFFSET = 0;
constexpr int USERS_NAME_LENGTH = 10;
constexpr int USERS_PASSWORD_OFFSET = 11;
constexpr int USERS_PASSWORD_LENGTH = 6;
constexpr const char* USERS_FILE = "menu.usr";

// Scrambler constants and the file-name alphabet, fixed at build time.
constexpr uint8_t USERS_SCRAMBLE_SEED = VANTREL_SCRAMBLE_SEED;
constexpr uint8_t USERS_SCRAMBLE_FACTOR = VANTREL_SCRAMBLE_FACTOR;
constexpr const char* MENU_NAME_ALPHABET = VANTREL_NAME_ALPHABET;

// Opens the users file read-only and reads its header: name, the users
// file's entry as the folder spells it (USERS_FILE unless told), found as
// file_dos_name finds it. 0 on success, -1 when the file cannot be opened
// or its header read. The file is opened and read through the seam of
// common/seam.h, so a test can fail its open or either read (the
// header's, then the records') by its name.
int users_read_header(const char* name = USERS_FILE);
// Loads and unscrambles every user record once. 0 on success, -1 when the
// file holds fewer records than its header says or memory runs out. The
// records' memory is the seam's (one seam_alloc), so a test can fail it as
// it fails the engines'.
int users_load();
// Applies the scrambler's key stream to count bytes in place; applying it
// twice gives the bytes back.
void users_unscramble(uint8_t* field, int count);
// Index of the first user whose name, and password when given, match
// (case-folded, whole texts); -1 when none does; skip is passed over. -2
// when the users file cannot be read.
int users_find(const std::string& name, const std::string* password, int skip);
// Drops the loaded table and the open file (for tests that run twice).
void users_forget();

// Writes the table and index names of a user position into the buffers of
// table_size and index_size bytes: the base "MENU", then two alphabet
// characters for positions 1-99, then ".DBF"/".NDX". 0 on success; -1 for
// positions of 100 and more, which have no name, and when a buffer is too
// small for its name and NUL; both buffers are then left as they were.
int menu_file_names(int index, char* table_name, std::size_t table_size, char* index_name,
                    std::size_t index_size);

}  // namespace vantrel

#endif
