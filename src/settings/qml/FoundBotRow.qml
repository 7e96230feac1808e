pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// A local bot found on this computer: a check mark when it can be chosen, its
// name, a spinner while it is being added, and its badges.
SelectableRow {
    id: root

    property string name
    // Empty for the built-in kind: no kind badge.
    property string kindName
    property bool isDefault: false
    property bool isExperimental: false
    property bool isAdding: false
    property bool isSelected: false
    property bool canToggle: false

    signal toggled()

    enabled: root.canToggle
    respondsToHover: root.canToggle
    Accessible.role: root.canToggle ? Accessible.CheckBox : Accessible.StaticText
    Accessible.checked: root.isSelected
    Accessible.name: root.name
    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 8 * Theme.scale
    onClicked: root.toggled()

    contentItem: RowLayout {
        id: content
        spacing: 10 * Theme.scale

        Item {
            visible: root.canToggle
            implicitWidth: 18 * Theme.scale
            implicitHeight: 18 * Theme.scale
            Rectangle {
                objectName: "foundCheck"
                anchors.centerIn: parent
                width: 16 * Theme.scale
                height: width
                radius: width / 2
                color: root.isSelected ? Theme.accentColor : "transparent"
                border.width: root.isSelected ? 0 : 1.5
                border.color: Theme.secondaryTextColor
                Icon {
                    anchors.centerIn: parent
                    visible: root.isSelected
                    name: "checkmark"
                    size: 10 * Theme.scale
                    color: Theme.accent === "orange" || Theme.accent === "green" ? "black" : "white"
                }
            }
        }
        Text {
            text: root.name
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.textColor
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        BusyIndicator {
            visible: root.isAdding
            running: visible
            Layout.preferredWidth: 16 * Theme.scale
            Layout.preferredHeight: 16 * Theme.scale
        }
        BotTypeBadge {
            visible: root.kindName.length > 0
            title: root.kindName
        }
        BotTypeBadge {
            visible: root.isDefault
            title: "Default"
        }
        BotTypeBadge {
            visible: root.isExperimental
            title: "Experimental"
        }
    }
}
