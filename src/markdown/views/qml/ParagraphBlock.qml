import QtQuick
import Nemba.Ui
import Nemba.Markdown

// A paragraph or heading block: the text with its context menu. A reply
// makes one of these every frame or two while it streams: what it needs only
// once asked for (its menu) is made then.
ParagraphView {
    id: paragraph

    required property string blockId
    required contents
    property bool heading: false

    objectName: "paragraph-" + blockId
    lineSpacing: -1
    dark: Theme.dark
    selectionColor: Theme.selectedTextFill
    Accessible.role: heading ? Accessible.Heading : Accessible.StaticText
    Accessible.name: paragraph.accessibleLabel

    onContextMenuRequested: (x, y) => {
        const menu = Qt.createComponent("ParagraphMenu.qml").createObject(paragraph, { paragraph: paragraph });
        menu.popup(x, y);
    }
}
