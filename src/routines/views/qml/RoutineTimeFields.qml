import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// A time of day as hour and minute fields, in the locale's clock (with AM and
// PM where it counts twelve hours).
RowLayout {
    id: root

    property int hour: 9
    property int minute: 0
    property bool uses12HourClock: false

    signal edited(int hour, int minute)

    spacing: 4

    SpinBox {
        objectName: "routine-hour"
        from: root.uses12HourClock ? 1 : 0
        to: root.uses12HourClock ? 12 : 23
        editable: true
        value: root.uses12HourClock ? ((root.hour + 11) % 12) + 1 : root.hour
        onValueModified: root.edited(root.uses12HourClock ? (value % 12) + (root.hour >= 12 ? 12 : 0) : value, root.minute)
        Layout.maximumWidth: 80
        Accessible.name: "Hour"
    }
    Text {
        text: ":"
        color: Theme.textColor
        font: Theme.body
    }
    SpinBox {
        objectName: "routine-minute"
        from: 0
        to: 59
        editable: true
        value: root.minute
        textFromValue: (value, locale) => (value < 10 ? "0" : "") + value
        valueFromText: (text, locale) => parseInt(text, 10)
        onValueModified: root.edited(root.hour, value)
        Layout.maximumWidth: 80
        Accessible.name: "Minute"
    }
    ComboBox {
        objectName: "routine-meridiem"
        visible: root.uses12HourClock
        model: [Qt.locale().amText, Qt.locale().pmText]
        currentIndex: root.hour >= 12 ? 1 : 0
        onActivated: index => root.edited((root.hour % 12) + (index === 1 ? 12 : 0), root.minute)
        Accessible.name: "AM or PM"
    }
}
