#pragma once

#include "platform/Json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvo {

// The operations of a cloud key-value store that settings portability needs: bytes and arrays by
// key, setting bytes for a key, and bringing the local copy up to date.
class CloudKeyValueStoring {
public:
    virtual ~CloudKeyValueStoring() = default;
    virtual std::optional<QByteArray> data(const QString& key) = 0;
    // An array of plain values (strings, numbers, ...); absent when the key holds none.
    virtual std::optional<Json> array(const QString& key) = 0;
    // False when the value could not be kept (the folder is gone, the disk is full).
    virtual bool set(const std::optional<QByteArray>& value, const QString& key) = 0;
    virtual bool synchronize() = 0;
};

} // namespace orvo
