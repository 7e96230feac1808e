import QtQuick
import QtQuick.Controls

// What the window tells the person unasked (a damaged file set aside, chats
// that could not be saved, an edit a bot refused), one notice at a time. The
// dialog is made only while there is a notice to show.
Item {
    id: root

    // The coordinator's UserNotices.
    required property QtObject notices

    Loader {
        anchors.fill: parent
        active: !!root.notices && root.notices.hasNotice
        sourceComponent: Dialog {
            id: alert
            objectName: "userNotice"
            title: root.notices.title
            anchors.centerIn: parent
            width: Math.min(440, root.width - 48)
            modal: true
            standardButtons: Dialog.Ok
            Component.onCompleted: alert.open()
            Label {
                objectName: "userNoticeText"
                width: alert.availableWidth
                text: root.notices.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            onClosed: {
                root.notices.dismiss();
                if (root.notices.hasNotice)
                    Qt.callLater(alert.open);
            }
        }
    }
}
