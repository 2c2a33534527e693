/*
 * Counts language-change notifications from construction on and passes each to the callback, if
 * there is one.
 */
#include "presentation/OrvoPresentationLanguageRevision.h"

#include "platform/NotificationCenter.h"
#include "settings/AppNotifications.h"

namespace orvo {

OrvoPresentationLanguageRevision::OrvoPresentationLanguageRevision(std::function<void()> changed)
{
    observer_ = NotificationCenter::defaultCenter().addObserver(AppNotifications::appLanguageDidChange,
                                                                [this, changed = std::move(changed)](const Notification&) {
                                                                    // Raised before the callback runs, so a binding that
                                                                    // reads value() from there already gets the new
                                                                    // count.
                                                                    ++value_;
                                                                    if (changed)
                                                                        changed();
                                                                });
}

} // namespace orvo
