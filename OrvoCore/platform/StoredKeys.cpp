/*
 * Keeps one constant table of keys and answers lookups over it in three directions: stored code to
 * symbol, symbol to stored code, and Qt key to stored code. Each public function hands its own
 * predicate to the same linear search, so the order of the rows settles which one wins when
 * several match. Nothing here changes at run time, so the functions share no mutable state.
 */
#include "platform/StoredKeys.h"

#include <QtCore/qnamespace.h>

#include <algorithm>
#include <array>

namespace orvo::storedkeys {

namespace {

// A key that types an ASCII character: its symbol is the lowercase character, Qt's key the
// uppercase one.
constexpr Key character(std::uint16_t code, char c)
{
    const auto upper = static_cast<unsigned char>(c);
    // Only letters shift: 'A' (65) gives the symbol 97 and Qt key 65, while '1' or ';' gives the
    // same number for both. Rows must therefore pass letters in uppercase.
    const auto lower = upper >= 'A' && upper <= 'Z' ? upper + ('a' - 'A') : upper;
    return {code, std::uint32_t(lower), int(upper)};
}

// By the first row of a code the code is named; a later row of the same code is another key that
// stands for it (the keypad's Enter for Return).
constexpr std::array kKeys{
    character(0, 'A'),  character(1, 'S'),  character(2, 'D'),  character(3, 'F'),  character(4, 'H'),
    character(5, 'G'),  character(6, 'Z'),  character(7, 'X'),  character(8, 'C'),  character(9, 'V'),
    character(11, 'B'), character(12, 'Q'), character(13, 'W'), character(14, 'E'), character(15, 'R'),
    character(16, 'Y'), character(17, 'T'), character(18, '1'), character(19, '2'), character(20, '3'),
    character(21, '4'), character(22, '6'), character(23, '5'), character(24, '='), character(25, '9'),
    character(26, '7'), character(27, '-'), character(28, '8'), character(29, '0'), character(30, ']'),
    character(31, 'O'), character(32, 'U'), character(33, '['), character(34, 'I'), character(35, 'P'),
    character(37, 'L'), character(38, 'J'), character(39, '\''), character(40, 'K'), character(41, ';'),
    character(42, '\\'), character(43, ','), character(44, '/'), character(45, 'N'), character(46, 'M'),
    character(47, '.'), character(50, '`'),
    Key{36, 0xff0d, Qt::Key_Return},  Key{36, 0xff8d, Qt::Key_Enter},   Key{48, 0xff09, Qt::Key_Tab},
    Key{49, 0x20, Qt::Key_Space},     Key{51, 0xff08, Qt::Key_Backspace}, Key{53, 0xff1b, Qt::Key_Escape},
    Key{117, 0xffff, Qt::Key_Delete}, Key{123, 0xff51, Qt::Key_Left},   Key{124, 0xff53, Qt::Key_Right},
    Key{125, 0xff54, Qt::Key_Down},   Key{126, 0xff52, Qt::Key_Up},
    Key{122, 0xffbe, Qt::Key_F1},     Key{120, 0xffbf, Qt::Key_F2},     Key{99, 0xffc0, Qt::Key_F3},
    Key{118, 0xffc1, Qt::Key_F4},     Key{96, 0xffc2, Qt::Key_F5},      Key{97, 0xffc3, Qt::Key_F6},
    Key{98, 0xffc4, Qt::Key_F7},      Key{100, 0xffc5, Qt::Key_F8},     Key{101, 0xffc6, Qt::Key_F9},
    Key{109, 0xffc7, Qt::Key_F10},    Key{103, 0xffc8, Qt::Key_F11},    Key{111, 0xffc9, Qt::Key_F12},
};

// Returns the first matching row, or nullptr when none matches. The pointer leads into the
// constant table, so it stays valid for the whole run.
template <typename Match>
const Key* findKey(Match match)
{
    const auto it = std::find_if(kKeys.begin(), kKeys.end(), match);
    return it == kKeys.end() ? nullptr : &*it;
}

} // namespace

// Code 36 has two rows and gives 0xff0d, because the Return row stands before the Enter row;
// swapping them would change the answer.
std::optional<std::uint32_t> keysymOf(std::uint16_t code)
{
    const Key* key = findKey([code](const Key& k) { return k.code == code; });
    return key ? std::optional(key->keysym) : std::nullopt;
}

// Several symbols may lead to one code: 0xff0d and 0xff8d both give 36. An uppercase letter's
// symbol such as 0x41 matches no row.
std::optional<std::uint16_t> codeOfKeysym(std::uint32_t keysym)
{
    const Key* key = findKey([keysym](const Key& k) { return k.keysym == keysym; });
    return key ? std::optional(key->code) : std::nullopt;
}

// Reports a miss with kNoKey instead of an empty optional, so no row may use 0xffff as its code.
std::uint16_t codeOfQtKey(int qtKey)
{
    const Key* key = findKey([qtKey](const Key& k) { return k.qtKey == qtKey; });
    return key ? key->code : kNoKey;
}

} // namespace orvo::storedkeys
