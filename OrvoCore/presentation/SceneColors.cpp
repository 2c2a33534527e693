/*
 * Turns a stored colour name into a fixed RGB value through one lookup table, with a fallback for
 * names the table lacks.
 */
#include "presentation/SceneColors.h"

#include <map>

namespace orvo {

QColor sceneColor(const QString& name)
{
    // Built once, on the first call; later calls only search it.
    static const std::map<QString, QColor> colors{
        {QStringLiteral("blue"), QColor(0x00, 0x7a, 0xff)},   {QStringLiteral("indigo"), QColor(0x58, 0x56, 0xd6)},
        {QStringLiteral("purple"), QColor(0xaf, 0x52, 0xde)}, {QStringLiteral("teal"), QColor(0x30, 0xb0, 0xc7)},
        {QStringLiteral("orange"), QColor(0xff, 0x95, 0x00)}, {QStringLiteral("gray"), QColor(0x8e, 0x8e, 0x93)},
        {QStringLiteral("cyan"), QColor(0x32, 0xad, 0xe6)},   {QStringLiteral("mint"), QColor(0x00, 0xc7, 0xbe)},
        {QStringLiteral("pink"), QColor(0xff, 0x2d, 0x55)},   {QStringLiteral("green"), QColor(0x34, 0xc7, 0x59)},
        {QStringLiteral("yellow"), QColor(0xff, 0xcc, 0x00)}, {QStringLiteral("red"), QColor(0xff, 0x3b, 0x30)},
    };
    const auto it = colors.find(name);
    // The "blue" row must stay in the table: without it, at() throws for an unknown name such as
    // "Blue".
    return it != colors.end() ? it->second : colors.at(QStringLiteral("blue"));
}

} // namespace orvo
