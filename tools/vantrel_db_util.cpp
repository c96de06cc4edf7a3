// Text and byte helpers shared by the subcommands of vantrel-db.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/dbc.h"
#include "common/seam.h"
#include "tools/vantrel_db.h"

namespace vantrel {

bool db_option_and_file(int argc, char** argv, const char* option, bool* set, const char** name) {
    *set = false;
    *name = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0 && !*set)
            *set = true;
        else if (!*name && argv[i][0] != '-')
            *name = argv[i];
        else
            return false;
    }
    return *name != nullptr;
}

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
    out += db_format("n:%.17g", value);
}

long db_read_head(const char* name, uint8_t* buf, long n) {
    int fd = seam_open_read(name);
    if (fd < 0) return -1;
    long got = 0;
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

long db_read_at(const char* name, int64_t at, uint8_t* buf, long n) {
    int fd = seam_open_read(name);
    if (fd < 0) return -1;
    long got = seam_seek(fd, at) == 0 ? seam_read(fd, buf, n) : -1;
    seam_close(fd);
    return got;
}

void db_out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string db_format(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(&big[0], big.size(), format, args);
    va_end(args);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

}  // namespace vantrel
