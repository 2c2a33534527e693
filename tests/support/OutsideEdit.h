#pragma once

// Changing a stored file the way another program does (a script, a text editor, a sync tool): it
// reads the file, edits it, and puts the result in place through a rename, without Orvo's lock.
#include "platform/Json.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace orvo::test {

inline void replaceThroughRename(const QString& path, const QByteArray& bytes)
{
    const QString staged = path + QStringLiteral(".outside-edit");
    {
        QFile file(staged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << staged.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    ASSERT_EQ(std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()), 0);
}

// The JSON document stored as data under key in a defaults file.
inline Json storedDocument(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const Json values = parseJson(file.readAll());
    const auto it = values.find(key.toStdString());
    if (it == values.end())
        return {};
    return parseJson(QByteArray::fromBase64(QByteArray::fromStdString(it->at("$data").get<std::string>())));
}

// Decodes the document stored as data under key, lets change() edit it, and writes it back.
inline void editStoredDocument(const QString& path, const QString& key, const std::function<void(Json&)>& change)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    Json values = parseJson(file.readAll());
    file.close();
    Json document = storedDocument(path, key);
    change(document);
    values[key.toStdString()] = Json::object({{"$data", dumpJson(document).toBase64().toStdString()}});
    replaceThroughRename(path, dumpJson(values));
}

} // namespace orvo::test
