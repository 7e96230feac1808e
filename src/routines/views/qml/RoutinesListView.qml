pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Nemba.Ui
import Nemba.Routines

// The routines of every bot (or of the focused one), a section per bot.
Item {
    id: root
    objectName: "routinesList"

    required property RoutinesSurfaceModel surface
    property bool active: true
    readonly property RoutinesListModel list: listModel

    RoutinesListModel {
        id: listModel
        surface: root.surface
        active: root.active
    }

    Shortcut {
        sequences: ["F5"]
        enabled: root.active
        onActivated: listModel.refresh()
    }

    RoutinesEmptyState {
        objectName: "routinesEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: listModel.content === "noBots" || listModel.content === "empty"
        title: listModel.content === "noBots" ? "No bots yet" : "No routines yet"
        description: listModel.content === "noBots" ? "Routines belong to a bot. Connect one first." : listModel.emptyDescription
    }

    BusyIndicator {
        objectName: "routinesLoading"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 24 * Theme.scale
        height: 120 * Theme.scale
        running: visible
        visible: listModel.content === "loading"
        Accessible.name: "Loading routines"
    }

    ListView {
        id: rows
        objectName: "routinesRows"
        anchors.fill: parent
        anchors.topMargin: 12 * Theme.scale
        visible: listModel.content === "sections"
        model: listModel
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        readonly property real columnWidth: Math.min(width - 48 * Theme.scale, 720 * Theme.scale)

        delegate: DelegateChooser {
            role: "kind"
            DelegateChoice {
                roleValue: "header"
                Item {
                    id: headerCell
                    required property string title
                    required property string badge
                    width: rows.width
                    height: headerRow.implicitHeight + 18 * Theme.scale
                    RowLayout {
                        id: headerRow
                        x: (rows.width - rows.columnWidth) / 2 + 4
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 6 * Theme.scale
                        spacing: 8
                        Text {
                            text: headerCell.title
                            textFormat: Text.PlainText
                            font: Theme.fontAt(Theme.scale, "subheadline", Font.DemiBold)
                            color: Theme.secondaryTextColor
                        }
                        BotTypeBadge {
                            visible: headerCell.badge.length > 0
                            title: headerCell.badge
                        }
                    }
                }
            }
            DelegateChoice {
                roleValue: "loading"
                RoutinesListCell {
                    columnWidth: rows.columnWidth
                    RowLayout {
                        spacing: 8
                        SmallSpinner {}
                        Text {
                            text: "Loading…"
                            textFormat: Text.PlainText
                            font: Theme.body
                            color: Theme.secondaryTextColor
                        }
                    }
                }
            }
            DelegateChoice {
                roleValue: "failed"
                RoutinesListCell {
                    id: failedCell
                    required property string text
                    columnWidth: rows.columnWidth
                    Text {
                        text: failedCell.text
                        textFormat: Text.PlainText
                        font: Theme.body
                        color: Theme.secondaryTextColor
                        wrapMode: Text.Wrap
                        width: rows.columnWidth - 24
                    }
                }
            }
            DelegateChoice {
                roleValue: "routine"
                RoutinesListCell {
                    id: routineCell
                    required property string botID
                    required property string routineID
                    required property string title
                    required property bool isEnabled
                    required property string summary
                    required property string pillText
                    required property string pillTone
                    columnWidth: rows.columnWidth
                    AbstractButton {
                        id: rowButton
                        objectName: "routine-" + routineCell.routineID
                        width: rows.columnWidth - 24
                        implicitHeight: content.implicitHeight
                        hoverEnabled: true
                        Accessible.name: routineCell.title
                        onClicked: root.surface.select(routineCell.botID, routineCell.routineID)
                        contentItem: RowLayout {
                            id: content
                            spacing: 10
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true
                                ClickableText {
                                    text: routineCell.title
                                    tone: routineCell.isEnabled ? "primary" : "secondary"
                                    hovering: rowButton.hovered
                                    font: Theme.fontAt(Theme.scale, "body", Font.Medium)
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                                Text {
                                    text: routineCell.summary
                                    textFormat: Text.PlainText
                                    font: Theme.caption
                                    color: Theme.secondaryTextColor
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                            }
                            RoutineStatusPill {
                                text: routineCell.pillText
                                tone: routineCell.pillTone
                            }
                            Icon {
                                name: "chevron.right"
                                size: 12 * Theme.scale
                                color: Theme.secondaryTextColor
                                opacity: 0.7
                            }
                        }
                        background: Item {}
                    }
                }
            }
        }
    }
}
