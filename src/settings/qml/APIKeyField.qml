pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// A secret typed into a masked field, with an eye button that shows it in clear
// and hides it again. The caller owns the text: bind `key` and handle `edited`.
LabeledRow {
    id: root

    property string key
    property bool isRevealed: false

    signal edited(string key)

    RowLayout {
        spacing: 8 * Theme.scale
        Layout.preferredWidth: 280 * Theme.scale

        TextField {
            objectName: "apiKeyEntry"
            text: root.key
            placeholderText: root.label
            echoMode: root.isRevealed ? TextInput.Normal : TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
            horizontalAlignment: TextInput.AlignRight
            Accessible.name: root.label
            Layout.fillWidth: true
            onTextEdited: root.edited(text)
        }

        AbstractButton {
            id: eye
            objectName: "apiKeyReveal"
            hoverEnabled: true
            implicitWidth: 18 * Theme.scale
            implicitHeight: 18 * Theme.scale
            Accessible.name: (root.isRevealed ? "Hide " : "Show ") + root.label
            ToolTip.visible: hovered
            ToolTip.text: Accessible.name
            onClicked: root.isRevealed = !root.isRevealed
            contentItem: Icon {
                name: root.isRevealed ? "eye.fill" : "eye"
                size: 16 * Theme.scale
                color: Theme.textColor
                opacity: eye.hovered ? 1 : 0.72
            }
        }
    }
}
