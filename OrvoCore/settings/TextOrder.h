#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>

namespace orvo {

// Text order of the portable profile: by Unicode scalar values, the same on every installation.
// UTF-16 code-unit order differs from it only where a surrogate meets a unit above U+DFFF, so those
// units are moved into scalar order before comparing.
inline int compareText(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        if (x >= 0xD800 && y >= 0xD800) {
            x = x >= 0xE000 ? char16_t(x - 0x800) : char16_t(x + 0x2000);
            y = y >= 0xE000 ? char16_t(y - 0x800) : char16_t(y + 0x2000);
        }
        return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool textLess(const QString& a, const QString& b) { return compareText(a, b) < 0; }

struct TextLess {
    bool operator()(const QString& a, const QString& b) const { return textLess(a, b); }
};

} // namespace orvo
