import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nemba.Ui

// A one-off moment: a button with the chosen date and time, opening a month
// grid (days before today disabled) and the time fields. Never before `earliest`.
Button {
    id: root

    property date moment
    property date earliest
    property bool uses12HourClock: false

    signal picked(date moment)

    objectName: "routine-at"
    text: root.moment.toLocaleString(Qt.locale(), Locale.ShortFormat)
    Accessible.name: "At"
    onClicked: popup.open()

    function withDay(year: int, month: int, day: int): date {
        return new Date(year, month, day, root.moment.getHours(), root.moment.getMinutes());
    }
    function withTime(hour: int, minute: int): date {
        return new Date(root.moment.getFullYear(), root.moment.getMonth(), root.moment.getDate(), hour, minute);
    }

    Popup {
        id: popup
        y: root.height
        padding: 10
        property int month: root.moment.getMonth()
        property int year: root.moment.getFullYear()
        onOpened: {
            month = root.moment.getMonth();
            year = root.moment.getFullYear();
        }

        ColumnLayout {
            spacing: 6
            RowLayout {
                Button {
                    text: "‹"
                    flat: true
                    onClicked: {
                        if (popup.month === 0) { popup.month = 11; popup.year -= 1; } else { popup.month -= 1; }
                    }
                    Accessible.name: "Previous month"
                }
                Text {
                    text: new Date(popup.year, popup.month, 1).toLocaleDateString(Qt.locale(), "MMMM yyyy")
                    color: Theme.textColor
                    font: Theme.body
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                Button {
                    text: "›"
                    flat: true
                    onClicked: {
                        if (popup.month === 11) { popup.month = 0; popup.year += 1; } else { popup.month += 1; }
                    }
                    Accessible.name: "Next month"
                }
            }
            DayOfWeekRow {
                locale: grid.locale
                Layout.fillWidth: true
            }
            MonthGrid {
                id: grid
                objectName: "routine-at-grid"
                month: popup.month
                year: popup.year
                Layout.fillWidth: true
                // The grid gives each day's cell context properties ("model",
                // "pressed"): a cell with required properties would have none.
                delegate: Text {
                    readonly property bool past: new Date(model.year, model.month, model.day, 23, 59, 59) < root.earliest
                    text: model.day
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font: Theme.body
                    opacity: model.month === grid.month ? (past ? 0.3 : 1) : 0
                    color: model.day === root.moment.getDate() && model.month === root.moment.getMonth()
                           && model.year === root.moment.getFullYear() ? Theme.accentColor : Theme.textColor
                }
                onClicked: day => {
                    if (day.getMonth() !== grid.month)
                        return;
                    const chosen = root.withDay(day.getFullYear(), day.getMonth(), day.getDate());
                    if (new Date(day.getFullYear(), day.getMonth(), day.getDate(), 23, 59, 59) >= root.earliest)
                        root.picked(chosen < root.earliest ? root.earliest : chosen);
                }
            }
            RoutineTimeFields {
                hour: root.moment.getHours()
                minute: root.moment.getMinutes()
                uses12HourClock: root.uses12HourClock
                onEdited: (hour, minute) => root.picked(root.withTime(hour, minute))
            }
        }
    }
}
