import QtQuick
import Nemba.Ui

// The place of a picture that cannot be shown: the failure symbol, centred
// across the column, at least 44 high.
Item {
    implicitHeight: Math.max(44, symbol.height)

    Icon {
        id: symbol
        objectName: "imageFailureSymbol"
        anchors.centerIn: parent
        name: "photo.badge.exclamationmark"
        color: Theme.secondaryTextColor
        size: 28
    }
}
