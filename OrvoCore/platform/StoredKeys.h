#pragma once

#include <cstdint>
#include <optional>

namespace orvo::storedkeys {

// The one table of the keys a stored shortcut can name. A stored key code is a macOS virtual key
// code, named by its place on a US keyboard; each stands for an X keysym (what the global grab and
// the key simulator look for in the keyboard's layouts) and for Qt's key of the same symbol (the
// stand-in where a key event carries no X key code).
struct Key {
    std::uint16_t code;
    std::uint32_t keysym;
    int qtKey;
};

// No key of the table (modifier keys among them).
constexpr std::uint16_t kNoKey = 0xffff;

// The symbol of a stored key; none for codes the table does not hold.
std::optional<std::uint32_t> keysymOf(std::uint16_t code);
// The stored key of a symbol as the keyboard's first level gives it (lowercase letters); none for
// symbols the table does not hold.
std::optional<std::uint16_t> codeOfKeysym(std::uint32_t keysym);
// The stored key of Qt's key; kNoKey for keys the table does not hold.
std::uint16_t codeOfQtKey(int qtKey);

} // namespace orvo::storedkeys
