pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Nemba.Ui
import Nemba.ChatUi

// The composer's model button and its searchable popover of models and
// reasoning efforts. Commits only write the owner's selection.
Item {
    id: root

    required property ModelSelectorState selector
    readonly property real metricScale: Theme.scale

    implicitWidth: Math.min(160 * metricScale, label.implicitWidth)
    implicitHeight: 36 * metricScale

    Button {
        id: button
        objectName: "model-selector"
        anchors.fill: parent
        flat: true
        background: null
        Accessible.name: qsTr("Model and reasoning")
        Accessible.description: root.selector.accessibilityValue
        contentItem: Row {
            id: label
            spacing: 3
            Text {
                width: Math.min(implicitWidth, 160 * root.metricScale - chevron.width - 3)
                anchors.verticalCenter: parent.verticalCenter
                text: root.selector.buttonTitle
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font: Theme.callout
                color: button.hovered ? Theme.textColor : Theme.secondaryTextColor
            }
            Icon {
                id: chevron
                objectName: "modelSelectorChevrons"
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.up.chevron.down"
                size: 10 * root.metricScale
                color: Theme.secondaryTextColor
            }
        }
        onClicked: popoverLoader.toggle()
    }

    // The popover, made when first opened.
    Loader {
        id: popoverLoader
        function toggle(): void {
            if (!popoverLoader.item)
                popoverLoader.setSource(Qt.resolvedUrl("ComposerModelPopover.qml"), {selector: root.selector, anchor: root});
            const popover = popoverLoader.item;
            popover.visible ? popover.close() : popover.open();
        }
    }
}
