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
// subscribers, stores it, and then runs the field's effect with the previous and the stored value.
template <typename T>
class Published {
public:
    using Effect = std::function<void(const T& previous, const T& current)>;

    explicit Published(ObservableObject& owner, T initial = T{}, Effect effect = {})
        : owner_(owner), value_(std::move(initial)), effect_(std::move(effect)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T newValue)
    {
        owner_.objectWillChange.emit();
        changes_.emit(newValue);
        T previous = std::exchange(value_, std::move(newValue));
        if (effect_)
            effect_(previous, value_);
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
    void setQuietly(T newValue) { value_ = std::move(newValue); }

    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> onChange) { return changes_.subscribe(std::move(onChange)); }

private:
    ObservableObject& owner_;
    T value_;
    Effect effect_;
    Signal<const T&> changes_;
};

} // namespace orvo
