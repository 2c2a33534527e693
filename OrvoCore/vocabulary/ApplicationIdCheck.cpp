/*
 * Decides whether a text can serve as an application id and says in words why not. The form rules
 * come first, then one pass over the characters, then the length, so the reason given is the first
 * one met. The accepting functions build on that answer, and a refused id reaches the log only in
 * escaped form.
 */
#include "vocabulary/ApplicationIdCheck.h"

#include "platform/Logging.h"

namespace orvo {

namespace {

// Shown in the log: printable ASCII as it is, everything else as \uXXXX, at most 80 characters.
QString escapedForLog(QStringView id)
{
    QString shown;
    for (qsizetype i = 0; i < id.size() && i < 80; ++i) {
        const char16_t c = id[i].unicode();
        if (c >= 0x20 && c < 0x7f && c != u'\\')
            shown += QChar(c);
        else
            shown += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
    }
    if (id.size() > 80)
        shown += QStringLiteral("...");
    return shown;
}

} // namespace

std::optional<QString> applicationIdProblem(QStringView id)
{
    if (id.isEmpty())
        return QStringLiteral("it is empty");
    if (id.front() == u'#')
        return QStringLiteral("it has no identifier before its variant");
    return identifierTextProblem(id);
}

std::optional<QString> identifierTextProblem(QStringView id)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < id.size(); ++i) {
        const QChar c = id[i];
        // A valid pair is one character of four UTF-8 bytes; the extra step skips its low half,
        // which would otherwise be refused as a lone surrogate.
        if (c.isHighSurrogate() && i + 1 < id.size() && id[i + 1].isLowSurrogate()) {
            const char32_t scalar = QChar::surrogateToUcs4(c, id[i + 1]);
            if (QChar::category(scalar) == QChar::Other_Format)
                return QStringLiteral("it holds an invisible formatting character");
            bytes += 4;
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return QStringLiteral("it is no valid UTF-8");
        // What a decoder puts in place of bytes that are no UTF-8.
        if (c == QChar::ReplacementCharacter)
            return QStringLiteral("it is no valid UTF-8");
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return QStringLiteral("it holds a control character");
        // Bidirectional overrides and isolates, zero-width spaces and joiners, the byte-order mark:
        // they make one id look like another, or reorder the text shown around it.
        if (c.category() == QChar::Other_Format)
            return QStringLiteral("it holds an invisible formatting character");
        if (c == u'/')
            return QStringLiteral("it holds a \"/\", and an application id is no path");
        const char16_t u = c.unicode();
        // Counts UTF-8 bytes without converting: "a" takes 1, "é" 2 and "€" 3, so 200 euro signs
        // make 600 bytes and exceed the limit of 512.
        bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
    if (bytes > kMaxApplicationIdBytes)
        return QStringLiteral("it is %1 bytes long, more than %2").arg(bytes).arg(kMaxApplicationIdBytes);
    return std::nullopt;
}

bool acceptApplicationId(QStringView id, const char* source)
{
    const auto problem = applicationIdProblem(id);
    if (!problem)
        return true;
    qCWarning(log::appState(), "%s: refused the application id \"%s\": %s", source, qUtf8Printable(escapedForLog(id)),
              qUtf8Printable(*problem));
    return false;
}

std::vector<QString> acceptedApplicationIds(std::vector<QString> ids, const char* source, bool quiet)
{
    // Quiet mode asks for the problem directly, since acceptApplicationId would log each refusal.
    std::erase_if(ids, [&](const QString& id) { return quiet ? applicationIdProblem(id).has_value() : !acceptApplicationId(id, source); });
    return ids;
}

} // namespace orvo
