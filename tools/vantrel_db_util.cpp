// Text and byte helpers shared by the subcommands of vantrel-db.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/dbc.h"
#include "common/seam.h"
#include "dos/dos.h"
#include "tools/vantrel_db.h"

namespace vantrel {

int db_usage_error(const std::string& reason) {
    std::fprintf(stderr, "vantrel-db: %s\nTry 'vantrel-db --help'.\n", reason.c_str());
    return DB_EXIT_UNREADABLE;
}

namespace {

// The system's reason for the first write or flush of standard output that
// failed through db_out or db_flush, or 0: the stream keeps that a write
// failed, but not why.
int db_output_error = 0;

void db_note_output_error() {
    if (db_output_error == 0) db_output_error = errno != 0 ? errno : EIO;
}

}  // namespace

void db_flush() {
    errno = 0;
    if (std::fflush(stdout) != 0) db_note_output_error();
}

int db_finish_output(int status) {
    db_flush();
    bool failed = std::ferror(stdout) != 0 || db_output_error != 0;
    int error = db_output_error;
    errno = 0;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed) return status;
#ifndef _WIN32
    if (error == EPIPE) {
        // Nobody reads any more: end as the pipe's signal ends a program
        // that does not ignore it, without a word.
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
#endif
    if (error == 0) error = EIO;
    std::fprintf(stderr, "vantrel-db: standard output: write error (%s)\n", std::strerror(error));
    return DB_EXIT_UNREADABLE;
}

bool db_output_failed() { return std::ferror(stdout) != 0 || db_output_error != 0; }

DbWordKind db_word_kind(const char* word, bool* options) {
    if (!*options || word[0] != '-' || word[1] == '\0') return DB_WORD_OPERAND;
    if (std::strcmp(word, "--") != 0) return DB_WORD_OPTION;
    *options = false;
    return DB_WORD_END;
}

bool db_words(const char* command, int argc, char** argv, const char* option, bool* set, const char** names,
              int least, int most, const char* const* operand_names, int* count) {
    std::string prefix = command ? std::string(command) + ": " : std::string();
    if (set) *set = false;
    *count = 0;
    bool options = true;
    for (int i = 0; i < argc; ++i) {
        const char* word = argv[i];
        DbWordKind kind = db_word_kind(word, &options);
        if (kind == DB_WORD_END) continue;
        if (kind == DB_WORD_OPTION) {
            if (!option || std::strcmp(word, option) != 0) {
                db_usage_error(prefix + "unknown option: " + word);
                return false;
            }
            if (*set) {
                db_usage_error(prefix + option + " given twice");
                return false;
            }
            *set = true;
            continue;
        }
        if (*count == most) {
            db_usage_error(prefix + (most == 0 ? "takes no file: " : "one word too many: ") + word);
            return false;
        }
        names[(*count)++] = word;
    }
    if (*count < least) {
        db_usage_error(prefix + "missing " + operand_names[*count]);
        return false;
    }
    return true;
}

std::string db_file_name(const char* name) {
    std::vector<char> found(DOS_PATH_MAX);
    file_dos_name(name, found.data(), found.size());
    return std::string(found.data());
}

// Appends to out without clearing it. Printable ASCII passes through, a quote or backslash gains a
// backslash, and any other byte becomes \x and two hex digits, so 0x0A gives \x0a.
void db_escape(std::string& out, const uint8_t* bytes, std::size_t n) {
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t c = bytes[i];
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
}

void db_quote(std::string& out, const uint8_t* bytes, std::size_t n) {
    out += '"';
    db_escape(out, bytes, n);
    out += '"';
}

void db_numeric_text(std::string& out, const uint8_t* bytes) {
    double value = double_get(bytes);
    // A NaN is written with its sign, as the GNU C library writes it;
    // Windows' printf family drops the sign, and the text is the same
    // everywhere.
    if (std::isnan(value)) {
        out += std::signbit(value) ? "n:-nan" : "n:nan";
        return;
    }
    // 17 significant digits are enough to read back the same double; 0.1 comes out as
    // n:0.10000000000000001.
    out += db_format("n:%.17g", value);
}

// Returns the bytes read, fewer than n if the file ends first, or -1 if the open or any read
// fails.
long db_read_head(const char* name, uint8_t* buf, long n) {
    int fd = seam_open_read(name);
    if (fd < 0) return -1;
    long got = 0;
    // One read may deliver only part of the request, so keep going until n bytes or end of file.
    while (got < n) {
        long r = seam_read(fd, buf + got, n - got);
        if (r < 0) {
            seam_close(fd);
            return -1;
        }
        if (r == 0) break;
        got += r;
    }
    seam_close(fd);
    return got;
}

// Unlike db_read_head, this reads once, so callers must check the count against n.
long db_read_at(const char* name, int64_t at, uint8_t* buf, long n) {
    int fd = seam_open_read(name);
    if (fd < 0) return -1;
    long got = seam_seek(fd, at) == 0 ? seam_read(fd, buf, n) : -1;
    seam_close(fd);
    return got;
}

void db_out(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) db_note_output_error();
}

std::string db_format(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return std::string();
    // n leaves out the terminator: 255 characters still fit in small, 256 do not.
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    // The first pass used up args, so the list must be restarted before formatting again.
    va_start(args, format);
    std::vsnprintf(&big[0], big.size(), format, args);
    va_end(args);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

}  // namespace vantrel
