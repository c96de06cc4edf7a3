#include "common/fold.h"

namespace vantrel {

bool text_equal_fold(const char* a, std::size_t a_length, const char* b, std::size_t b_length) {
    if (a_length != b_length) return false;
    for (std::size_t i = 0; i < a_length; ++i)
        if (fold_lower(a[i]) != fold_lower(b[i])) return false;
    return true;
}

std::string fold_like(const std::string& text, const std::string& model) {
    bool lower = false, upper = false;
    for (char c : model) {
        lower = lower || (fold_is_letter(c) && fold_lower(c) == c);
        upper = upper || (fold_is_letter(c) && fold_upper(c) == c);
    }
    if (!lower || upper) return text;
    std::string folded = text;
    for (char& c : folded) c = fold_lower(c);
    return folded;
}

}  // namespace vantrel
