#pragma once

#include <QString>

#include <ostream>

// Failed comparisons print Qt strings as text, not as a dump of 2-byte objects. Found by argument
// lookup, so every test that includes this (the precompiled header does) prints them alike.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
