import QtQuick

// The Activity History tab fed by the settings window's bridges, loaded by its address when the tab is
// shown: the window loads no other tab's types for its first frame.
ActivityHistoryBody {
    id: tab
    // The settings window's view (SettingsWindowView), which holds the bridges.
    required property var view

    objectName: "activityHistoryBody"
    weeklySummary: tab.view.activityHistory.values.weeklySummary
    // The filters are values under their own keys, the ones filterEdited writes.
    filters: tab.view.activityHistory.values
    hasActiveFilters: tab.view.activityHistory.values.hasActiveFilters
    hasRecordedEvents: tab.view.activityHistory.values.hasRecordedEvents
    rows: tab.view.activityHistory.rows
    metricOptions: tab.view.activityHistory.metricOptions
    sectionOptions: tab.view.activityHistory.sectionOptions
    rangeOptions: tab.view.activityHistory.rangeOptions
    outcomeOptions: tab.view.activityHistory.outcomeOptions
    // Each opening of the tab starts from its initial filters.
    Component.onCompleted: tab.view.activityHistory.appeared()
    Component.onDestruction: tab.view.activityHistory.disappeared()
    onFilterEdited: (key, value) => tab.view.activityHistory.setValue(key, value)
    onSummaryMetricPicked: metric => tab.view.activityHistory.selectSummaryMetric(metric)
    onClearFiltersRequested: tab.view.activityHistory.clearFilters()
    onRowToggled: id => tab.view.activityHistory.toggleExpanded(id)
}
