#pragma once

#include "presentation/OrvoPresentationActionSink.h"

#include <functional>
#include <memory>

namespace orvo {

// A read-only two-way binding: reading gives the value it was made with, every write becomes one
// action sent to the sink at once (no comparison, no debouncing). The view shows the old value
// until its owner renders again from new state.
template <typename Value>
class OrvoPresentationBinding {
public:
    struct Binding {
        std::function<Value()> get;
        std::function<void(const Value&)> set;
    };

    static OrvoPresentationBinding fixed(Value value, std::function<OrvoPresentationAction(const Value&)> action,
                                         std::shared_ptr<OrvoPresentationActionSink> sink)
    {
        auto stored = std::make_shared<const Value>(std::move(value));
        OrvoPresentationBinding result;
        result.binding.get = [stored] { return *stored; };
        result.binding.set = [action = std::move(action), sink = std::move(sink)](const Value& newValue) {
            if (sink)
                sink->send(action(newValue));
        };
        return result;
    }

    Binding binding;
};

} // namespace orvo
