#pragma once

#include "platform/StringTables.h"

#include <QString>

#include <optional>
#include <vector>

namespace orvo {

// History events keep the message and details written when they were recorded, in the interface
// language of that moment. These functions show such a stored text in the current language.

// The stored text in the current language: itself when it is a key of the string tables; else,
// through the reverse catalog of every language's table, the translation of the entry whose text it
// is (an exact text first, then the most specific pattern); else through the fixed English sentence
// patterns; else unchanged. A text of only white space comes back unchanged.
QString localizedHistoryText(const QString& text);

// Every pair of the string tables of the eleven interface languages, read once on first use, with
// the pattern of each translation that holds object placeholders.
class ActivityHistoryLocalizationCatalog {
public:
    struct Entry {
        QString key;
        QString value;
    };

    // The text in the bundle's language, or none when no entry matches. A pattern match is
    // formatted only into a translation that takes as many names as the pattern gave; among
    // several pattern matches the one with the most fixed characters wins (then the earlier).
    static std::optional<QString> localizedText(const QString& text, const LanguageBundle& bundle);
    static const std::vector<Entry>& entries();
    // Builds the catalog again from the tables in force (after tests replace them).
    static void rebuildForTesting();
};

} // namespace orvo
