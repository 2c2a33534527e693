import QtQuick

// The About tab fed by the settings window's bridges, loaded by its address when the tab is
// shown: the window loads no other tab's types for its first frame.
AboutBody {
    id: tab
    // The settings window's view (SettingsWindowView), which holds the bridges.
    required property var view

    objectName: "aboutBody"
    version: tab.view.about.values.version
    channel: tab.view.about.values.channel
    iconSource: tab.view.about.values.iconSource
    Component.onCompleted: tab.view.about.appeared()
    onCheckForUpdates: tab.view.about.checkForUpdates()
    onChannelChosen: channel => tab.view.about.setValue("channel", channel)
    onOpenWebsite: tab.view.about.openWebsite()
    onSendFeedback: tab.view.about.sendFeedback()
    onGetSupport: tab.view.about.getSupport()
}
