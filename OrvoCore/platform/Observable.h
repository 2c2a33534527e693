#pragma once

#include "platform/Signal.h"

#include <functional>
#include <utility>

namespace orvo {

// The owner side of observable state: one will-change signal per object.
class ObservableObject {
public:
    Signal<> objectWillChange;

protected:
    ObservableObject() = default;
    ~ObservableObject() = default;
};

// One observable field. A write signals the owner's will-change, hands the new value to the field's
// subscribers, stores it, runs the field's effect with the previous and the stored value, and last
// tells the after-change subscribers.
template <typename T>
class Published {
public:
    using Effect = std::function<void(const T& previous, const T& current)>;

    // Repairs a value before it is stored, however it is stored.
    using Check = T (*)(T);

    explicit Published(ObservableObject& owner, T initial = T{}, Effect effect = {})
        : owner_(owner), value_(std::move(initial)), effect_(std::move(effect)) {}
    Published(ObservableObject& owner, T initial, Check check, Effect effect = {})
        : owner_(owner), value_(std::move(initial)), effect_(std::move(effect)), check_(check) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T newValue)
    {
        if (check_)
            newValue = check_(std::move(newValue));
        owner_.objectWillChange.emit();
        changes_.emit(newValue);
        T previous = std::exchange(value_, std::move(newValue));
        if (effect_)
            effect_(previous, value_);
        didChange_.emit(value_);
    }
    Published& operator=(T newValue)
    {
        set(std::move(newValue));
        return *this;
    }

    // Read, change and write back as one write.
    template <typename F>
    void modify(F&& change)
    {
        T copy = value_;
        std::forward<F>(change)(copy);
        set(std::move(copy));
    }

    // Stores without signalling or effects: for building an object before anyone can observe it.
    void setQuietly(T newValue) { value_ = check_ ? check_(std::move(newValue)) : std::move(newValue); }

    // Called with the new value before it is stored: reading the field there still gives the old one.
    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> onChange) { return changes_.subscribe(std::move(onChange)); }
    // Called after the value is stored and the effect has run, so a subscriber that reads this field,
    // or anything the effect updated, sees the state the write led to. Interface bridges use this one.
    [[nodiscard]] Subscription subscribeAfterChange(std::function<void(const T&)> onDidChange)
    {
        return didChange_.subscribe(std::move(onDidChange));
    }

private:
    ObservableObject& owner_;
    T value_;
    Effect effect_;
    Check check_ = nullptr;
    Signal<const T&> changes_;
    Signal<const T&> didChange_;
};

} // namespace orvo
