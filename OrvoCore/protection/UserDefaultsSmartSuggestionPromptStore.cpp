/*
 * Keeps the prompt dates as one JSON dictionary in the user defaults. Nothing is cached: a lookup
 * reads the dictionary anew, and a write reads it, changes one entry and stores the whole again,
 * which is why calls must not overlap.
 */
#include "protection/UserDefaultsSmartSuggestionPromptStore.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"

namespace orvo {

namespace {

// The stored dictionary, or an empty one when it is missing or holds anything but numbers.
Json readDictionary(const UserDefaults& defaults)
{
    const auto stored = defaults.value(QString::fromLatin1(UserDefaultsSmartSuggestionPromptStore::key));
    if (!stored || !stored->is_object())
        return Json::object();
    // One value of another type discards the whole dictionary, so lastPromptDate can convert
    // whatever entry it finds to a double without checking its type.
    for (const auto& [name, value] : stored->items())
        if (!value.is_number())
            return Json::object();
    return *stored;
}

} // namespace

UserDefaultsSmartSuggestionPromptStore::UserDefaultsSmartSuggestionPromptStore(std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults))
{
}

UserDefaultsSmartSuggestionPromptStore& UserDefaultsSmartSuggestionPromptStore::shared()
{
    // Built without defaults, so the standard store is resolved through defaults() at each call.
    static UserDefaultsSmartSuggestionPromptStore store;
    return store;
}

std::shared_ptr<UserDefaults> UserDefaultsSmartSuggestionPromptStore::defaults() const
{
    return defaults_ ? defaults_ : UserDefaults::standard();
}

std::optional<Date> UserDefaultsSmartSuggestionPromptStore::lastPromptDate(const QString& promptKey) const
{
    const Json dictionary = readDictionary(*defaults());
    const auto entry = dictionary.find(promptKey.toStdString());
    if (entry == dictionary.end())
        return std::nullopt;
    return Date::fromUnixSeconds(entry->get<double>());
}

void UserDefaultsSmartSuggestionPromptStore::setLastPromptDate(Date date, const QString& promptKey)
{
    const auto store = defaults();
    Json dictionary = readDictionary(*store);
    // Replaces an earlier date under the same key and leaves the other entries as they were read.
    dictionary[promptKey.toStdString()] = date.unixSeconds();
    store->setValue(QString::fromLatin1(key), dictionary);
}

} // namespace orvo
