// Letter case as DOS treats it in names and command words: A to Z and a to
// z are one another's case, and every other byte, the letters of a code
// page beyond ASCII among them, is its own. The driver, the platform layer
// and the tools fold through these alone, so that a name one of them takes
// for another is taken so by all.
#ifndef VANTREL_COMMON_FOLD_H
#define VANTREL_COMMON_FOLD_H

#include <cstddef>
#include <string>

namespace vantrel {

// c with A-Z moved onto a-z; every other byte as it is.
constexpr char fold_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// c with a-z moved onto A-Z; every other byte as it is.
constexpr char fold_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// True for A-Z and a-z, the only bytes that have a case.
constexpr bool fold_is_letter(char c) { return fold_lower(c) != fold_upper(c); }

// The two texts have the same length and the same bytes once A-Z are
// folded onto a-z.
bool text_equal_fold(const char* a, std::size_t a_length, const char* b, std::size_t b_length);
inline bool text_equal_fold(const std::string& a, const std::string& b) {
    return text_equal_fold(a.data(), a.size(), b.data(), b.size());
}

// text in the case of model: lowered when model has lower-case letters and
// no upper-case ones, as it is otherwise. A file made beside menu.dbf is
// named in lower case, as one beside MENU.DBF is in upper.
std::string fold_like(const std::string& text, const std::string& model);

}  // namespace vantrel

#endif
