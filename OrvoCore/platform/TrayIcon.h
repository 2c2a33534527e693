#pragma once

#include "platform/Signal.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace orvo {

// The application's item in the desktop's status area (its tray). Main thread only.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;

    // False while the desktop shows no status area: there is no button to click or anchor to. A
    // status area can come later or go and come back (a panel restart): buttonChanged tells.
    virtual bool hasButton() const = 0;
    // A template image is drawn in the panel's text colour by whoever draws it; ours are drawn ready.
    virtual void setImage(const QImage& image) = 0;
    // What sets the image apart from the plain icon (a scene's badge), alone on a clear image of the
    // same size, for trays that draw the plain icon themselves; null when there is nothing.
    virtual void setOverlay(const QImage& overlay) { (void)overlay; }
    virtual void setToolTip(const QString& text) = 0;
    // Where the button is on screen, when the desktop tells.
    virtual std::optional<QRect> buttonGeometry() const = 0;
    // The colour the desktop shows behind the button, where it can be read; the image is drawn to
    // stand out from it. backgroundChanged tells when it is first known or has changed.
    virtual std::optional<QColor> backgroundColor() const { return std::nullopt; }
    // The colour the desktop's tray asks its icons to be drawn in, where it says; it wins over what
    // the background suggests. backgroundChanged tells of its changes too.
    virtual std::optional<QColor> foregroundColor() const { return std::nullopt; }
    // What lies around the button may have changed (its popover opens): read it again.
    virtual void readSurroundings() {}
    // Whether the desktop shows the button by now, so that what opens from it can be placed: the
    // tray has embedded it (and says where), or the status area has taken the item. `placed` tells
    // when it becomes so.
    virtual bool isPlaced() const { return hasButton(); }

    // One entry of the button's context menu; an entry without a title is a separator. The title
    // is shown as it stands (no mnemonics). A checkable entry shows whether it is on.
    struct MenuEntry {
        QString title;
        std::function<void()> action;
        std::optional<bool> checked = std::nullopt;
        QImage icon = {};
    };
    // A title on one line: outside text (scene names) must not break the menu's line.
    static QString oneLineTitle(QString title)
    {
        for (QChar& c : title)
            if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = QLatin1Char(' ');
        return title;
    }
    // The context menu, built anew each time it opens.
    virtual void setMenu(std::function<std::vector<MenuEntry>()> entries) { (void)entries; }
    // What the menu's entries show may have changed; trays that keep a copy of the menu are told.
    virtual void menuChanged() {}

    // The user clicked the button (or a client activated the item).
    Signal<> activated;
    Signal<> backgroundChanged;
    Signal<> buttonChanged;
    Signal<> placed;
};

} // namespace orvo
