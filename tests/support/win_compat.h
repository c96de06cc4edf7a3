// The POSIX calls the tests use that the Windows C runtime lacks, each made
// of its Windows counterparts with the POSIX meaning. Every test of the
// Windows build sees this header first; elsewhere it is empty.
#ifndef VANTREL_TESTS_SUPPORT_WIN_COMPAT_H
#define VANTREL_TESTS_SUPPORT_WIN_COMPAT_H

#ifdef _WIN32

#include <direct.h>

#include <cerrno>
#include <cstring>
#include <random>

// Replaces the trailing "XXXXXX" of templ with characters that make a new
// folder's name, and makes that folder; templ, or null with errno set (an
// existing name is tried again with other characters).
inline char* mkdtemp(char* templ) {
    std::size_t n = std::strlen(templ);
    if (n < 6 || std::strcmp(templ + n - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        for (std::size_t i = n - 6; i < n; ++i) templ[i] = letters[random() % (sizeof letters - 1)];
        if (::_mkdir(templ) == 0) return templ;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

#endif

#endif
