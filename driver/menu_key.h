// The key of a menu index: the menu table's first field ID, a submenu name
// of 1 to 8 characters and one distinguishing character, 9 characters in
// all. The pack builds every menu index on it, and the generators of the
// example and benchmark menus build theirs from the same facts.
#ifndef VANTREL_DRIVER_MENU_KEY_H
#define VANTREL_DRIVER_MENU_KEY_H

namespace vantrel {

constexpr const char* MENU_KEY_FIELD = "ID";  // the field, and the index's key expression
constexpr int MENU_KEY_LENGTH = 9;            // characters of a key, the field's length
constexpr char MENU_KEY_TYPE = 'C';           // a character key, of a character field

}  // namespace vantrel

#endif
