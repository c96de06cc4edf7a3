// The DOS services that are the same on every platform; the rest are the
// platform's (dos_posix.cpp, dos_win.cpp).
#include "dos/dos.h"

#include <cerrno>
#include <ctime>

#include "common/seam.h"
#include "dos/dos_int.h"

namespace vantrel {

void date_bytes(int full_year, int month_1_12, int day_1_31, uint8_t* month, uint8_t* day, uint8_t* year) {
    *month = static_cast<uint8_t>(month_1_12);
    *day = static_cast<uint8_t>(day_1_31);
    *year = static_cast<uint8_t>((full_year - 1900) & 0xFF);
}

void get_today(uint8_t* month, uint8_t* day, uint8_t* year) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    ::localtime_s(&local, &now);
#else
    ::localtime_r(&now, &local);
#endif
    date_bytes(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, month, day, year);
}

int16_t dos_error(int err) {
    switch (err) {
        case ENOENT: return DOS_NOT_FOUND;
        case ENOTDIR: return DOS_PATH_NOT_FOUND;
        default: return DOS_ACCESS_DENIED;
    }
}

int16_t dos_copy_bytes(const char* from, const char* to, int* in, int* out) {
    *in = seam_open_read(from);
    if (*in < 0) return dos_error(errno);
    *out = seam_create_new(to);
    if (*out < 0) {
        int err = errno;
        seam_close(*in);
        *in = -1;
        return err == EEXIST ? DOS_ACCESS_DENIED : dos_error(err);
    }
    char buf[8192];
    for (;;) {
        long r = seam_read(*in, buf, sizeof buf);
        if (r < 0) return DOS_ACCESS_DENIED;
        if (r == 0) return DOS_OK;
        if (seam_write(*out, buf, r) != r) return DOS_ACCESS_DENIED;
    }
}

namespace {

bool dos_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<DosWord> dos_split_command_line(const wchar_t* line) {
    std::vector<DosWord> words;
    std::size_t i = 0;
    // Word 0: quotes group, nothing escapes.
    {
        DosWord program{i, i, {}};
        bool quoted = false;
        for (; line[i] != L'\0' && (quoted || !dos_blank(line[i])); ++i) {
            if (line[i] == L'"')
                quoted = !quoted;
            else
                program.text += line[i];
        }
        program.end = i;
        words.push_back(program);
    }
    for (;;) {
        while (dos_blank(line[i])) ++i;
        if (line[i] == L'\0') return words;
        DosWord word{i, i, {}};
        bool quoted = false;
        while (line[i] != L'\0' && (quoted || !dos_blank(line[i]))) {
            std::size_t backslashes = 0;
            while (line[i] == L'\\') {
                ++backslashes;
                ++i;
            }
            if (line[i] != L'"') {
                word.text.append(backslashes, L'\\');
                if (backslashes == 0) word.text += line[i++];
                continue;
            }
            word.text.append(backslashes / 2, L'\\');
            if (backslashes % 2 == 1) {
                word.text += L'"';
            } else if (quoted && line[i + 1] == L'"') {
                word.text += L'"';
                ++i;
            } else {
                quoted = !quoted;
            }
            ++i;
        }
        word.end = i;
        words.push_back(word);
    }
}

}  // namespace vantrel
